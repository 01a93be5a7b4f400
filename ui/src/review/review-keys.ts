// The review window's keys that act on the notes pane.

import { isTextTarget } from '../lib/shortcuts.svelte';

export type NotesKey =
  | { run: 'start' }
  | { run: 'editLast' }
  | { run: 'markLast'; flag: boolean }
  | { run: 'jumpNote'; direction: 1 | -1 };

type KeyFields = Pick<KeyboardEvent, 'key' | 'shiftKey' | 'ctrlKey' | 'altKey' | 'metaKey' | 'target'>;

// What a key press asks of the notes pane; null for a key that isn't the pane's, or while typing.
export function notesKey(event: KeyFields): NotesKey | null {
  if (isTextTarget(event.target)) return null;
  const plain = !event.ctrlKey && !event.altKey && !event.metaKey;
  if (!plain) return null;
  if (event.shiftKey && event.key === 'ArrowDown') return { run: 'jumpNote', direction: 1 };
  if (event.shiftKey && event.key === 'ArrowUp') return { run: 'jumpNote', direction: -1 };
  const key = event.key.toLowerCase();
  if (key === 'm') return { run: 'markLast', flag: !event.shiftKey };
  if (event.shiftKey) return null;
  if (key === 't') return { run: 'start' };
  if (key === 'e') return { run: 'editLast' };
  return null;
}
