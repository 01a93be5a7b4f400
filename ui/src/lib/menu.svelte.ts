// The context menu's items and state.

export type MenuItem =
  | { sep: true }
  | { head: string }
  | {
      label: string;
      action: () => void;
      hint?: string;
      checked?: boolean;
      disabled?: boolean;
      danger?: boolean;
      hidden?: boolean;
    };

export const menuState = $state({ open: false, x: 0, y: 0, items: [] as MenuItem[] });

export const isSeparator = (item: MenuItem): item is { sep: true } => 'sep' in item;
export const isHeading = (item: MenuItem): item is { head: string } => 'head' in item;

// Drops missing and hidden items, then separators that lead, trail or follow another.
export function tidyMenu(items: readonly (MenuItem | null | undefined | false)[]): MenuItem[] {
  const shown = items.filter(
    (item): item is MenuItem => !!item && !(('label' in item) && item.hidden),
  );
  const out: MenuItem[] = [];
  for (const item of shown) {
    if (isSeparator(item) && (out.length === 0 || isSeparator(out[out.length - 1]))) continue;
    out.push(item);
  }
  while (out.length > 0 && isSeparator(out[out.length - 1])) out.pop();
  return out;
}

export function openMenu(event: MouseEvent, items: readonly (MenuItem | null | undefined | false)[]) {
  event.preventDefault();
  event.stopPropagation();
  const tidy = tidyMenu(items);
  if (tidy.length === 0) {
    closeMenu();
    return;
  }
  Object.assign(menuState, { open: true, x: event.clientX, y: event.clientY, items: tidy });
}

export function closeMenu() {
  menuState.open = false;
  menuState.items = [];
}

// The next entry that can be activated from `from` in direction `step`, or -1 after one turn.
export function nextEntry(items: readonly MenuItem[], from: number, step: 1 | -1): number {
  const n = items.length;
  for (let k = 1; k <= n; k++) {
    const i = (((from + step * k) % n) + n) % n;
    const item = items[i];
    if ('label' in item && !item.disabled) return i;
  }
  return -1;
}
