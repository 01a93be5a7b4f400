// Keyboard shortcuts of the main window and the actions views register for them.

import { setView } from './store.svelte';

type Action = (() => void) | null;

export const shortcutTargets = $state({
  newProject: null as Action,
  rename: null as Action,
  tab: null as ((n: number) => void) | null,
  search: null as Action,
  addFolder: null as Action,
  invite: null as Action,
});

export const palette = $state({ open: false });

export function isTextTarget(target: EventTarget | null): boolean {
  if (!(target instanceof Element)) return false;
  const el = target as HTMLElement;
  return (
    el.tagName === 'INPUT' ||
    el.tagName === 'TEXTAREA' ||
    el.tagName === 'SELECT' ||
    el.isContentEditable ||
    el.closest('[contenteditable=""], [contenteditable="true"]') !== null
  );
}

// Runs the shortcut of this key press; a shortcut without a registered action leaves the key alone.
export function onShortcutKey(event: KeyboardEvent): void {
  if (event.defaultPrevented) return;
  const ctrl = event.ctrlKey || event.metaKey;
  const key = event.key.toLowerCase();
  const take = (run: () => void) => {
    event.preventDefault();
    run();
  };
  if (ctrl && key === 'k') return take(() => (palette.open = !palette.open));
  if (palette.open) return;
  if (ctrl && key === ',') return take(() => setView('settings'));
  if (ctrl && key === 'n' && !event.shiftKey) {
    const action = shortcutTargets.newProject;
    if (action) take(action);
    return;
  }
  if (ctrl && key === 'f') {
    const action = shortcutTargets.search;
    if (action) take(action);
    return;
  }
  if (ctrl && /^[1-6]$/.test(key)) {
    const action = shortcutTargets.tab;
    if (action) take(() => action(Number(key)));
    return;
  }
  if (event.key === 'F2' && !ctrl && !isTextTarget(event.target)) {
    const action = shortcutTargets.rename;
    if (action) take(action);
  }
}
