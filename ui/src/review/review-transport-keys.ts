// The review window's keys that drive the player, the view and the playhead.

import { isTextTarget } from '../lib/shortcuts.svelte';
import { speedOfKey } from './player-speed';

export type TransportKey =
  | { run: 'playPause' }
  | { run: 'speed'; value: number }
  | { run: 'speedStep'; step: number }
  | { run: 'frame'; direction: 1 | -1 }
  | { run: 'second'; direction: 1 | -1 }
  | { run: 'stretch'; direction: 1 | -1 }
  | { run: 'zoom'; step: 1 | -1 }
  | { run: 'toggleAll' }
  | { run: 'toPointer' }
  | { run: 'home' }
  | { run: 'end' };

type KeyFields = Pick<KeyboardEvent, 'key' | 'shiftKey' | 'ctrlKey' | 'altKey' | 'metaKey' | 'target'>;

// What a key press asks of the transport; null for a key that isn't the transport's, or while typing.
export function transportKey(event: KeyFields): TransportKey | null {
  if (isTextTarget(event.target)) return null;
  const { key, shiftKey: shift, ctrlKey: ctrl, altKey: alt, metaKey: meta } = event;
  const plain = !ctrl && !alt && !meta;
  const arrow = key === 'ArrowRight' ? 1 : key === 'ArrowLeft' ? -1 : 0;
  if (arrow !== 0 && !alt && !meta) {
    if (ctrl) return shift ? null : { run: 'stretch', direction: arrow };
    return shift ? { run: 'second', direction: arrow } : { run: 'frame', direction: arrow };
  }
  // zoom in zoom out: with or without Ctrl, never with Alt
  if (!alt && !meta && (key === '=' || key === '+')) return { run: 'zoom', step: -1 };
  if (!alt && !meta && (key === '-' || key === '_' || key === '−')) return { run: 'zoom', step: 1 };
  if (!plain) return null;
  if (key === 'ArrowDown' && !shift) return { run: 'stretch', direction: 1 };
  if (key === 'ArrowUp' && !shift) return { run: 'stretch', direction: -1 };
  if (key === 'Home') return { run: 'home' };
  if (key === 'End') return { run: 'end' };
  if (key === ' ' && !shift) return { run: 'playPause' };
  const lower = key.toLowerCase();
  if (lower === 'z' && shift) return { run: 'toggleAll' };
  if (lower === 'l') return { run: 'speedStep', step: shift ? 1 : 0.25 };
  if (lower === 'j') return { run: 'speedStep', step: shift ? -1 : -0.25 };
  if (shift) return null;
  if (lower === 'k') return { run: 'speed', value: 1 };
  if (lower === 'c') return { run: 'toPointer' };
  const speed = speedOfKey(key);
  return speed === null ? null : { run: 'speed', value: speed };
}
