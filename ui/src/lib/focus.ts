// Keeps the keyboard focus inside a modal element.

const FOCUSABLE = 'button, input, select, textarea, a[href], [tabindex]';

export function focusables(root: HTMLElement): HTMLElement[] {
  return [...root.querySelectorAll<HTMLElement>(FOCUSABLE)].filter((el) => {
    if ((el as HTMLButtonElement).disabled) return false;
    if (el.getAttribute('tabindex') === '-1') return false;
    if (el.hidden || el.closest('[hidden]')) return false;
    const style = getComputedStyle(el);
    return style.display !== 'none' && style.visibility !== 'hidden';
  });
}

export function trapFocus(root: HTMLElement): { destroy(): void } {
  const list = focusables(root);
  const first = list.find((el) => el.tagName === 'INPUT') ?? list[0] ?? root;
  if (first === root && !root.hasAttribute('tabindex')) root.setAttribute('tabindex', '-1');
  first.focus();
  function onKey(event: KeyboardEvent) {
    if (event.key !== 'Tab') return;
    const items = focusables(root);
    event.preventDefault();
    if (items.length === 0) return;
    const at = items.indexOf(document.activeElement as HTMLElement);
    if (event.shiftKey) items[at <= 0 ? items.length - 1 : at - 1].focus();
    else items[at < 0 || at === items.length - 1 ? 0 : at + 1].focus();
  }
  root.addEventListener('keydown', onKey);
  return { destroy: () => root.removeEventListener('keydown', onKey) };
}
