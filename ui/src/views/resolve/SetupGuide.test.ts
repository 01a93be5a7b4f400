// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { button, render } from '../../../test/mount';
import SetupGuide from './SetupGuide.svelte';

const ROOT = '/home/me/Montaro Resolve library';

function open(props: { kind?: 'setup' | 'open'; folder?: string; project?: string } = {}) {
  const onclose = vi.fn();
  const root = render(SetupGuide, { root: ROOT, onclose, ...props });
  const card = root.querySelector<HTMLElement>('[role=dialog]')!;
  return { root, card, onclose };
}

const heading = (root: HTMLElement) => root.querySelector('h2')!.textContent;
const labels = (root: HTMLElement) => [...root.querySelectorAll('.foot button')].map((b) => b.textContent);

function press(target: HTMLElement, key: string) {
  const event = new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true });
  target.dispatchEvent(event);
  flushSync();
  return event;
}

function click(el: Element) {
  (el as HTMLElement).click();
  flushSync();
}

beforeEach(() => localStorage.clear());
afterEach(() => vi.useRealTimers());

describe('SetupGuide', () => {
  it('takes the focus and walks the setup steps with Back, Next and Done', () => {
    const { root, card, onclose } = open();
    expect(document.activeElement).toBe(card);
    expect(heading(root)).toBe("Set up Montaro's Resolve library · step 1 of 5");
    expect(labels(root)).toEqual(['Next']);
    expect(root.querySelectorAll('.dots span')).toHaveLength(5);
    expect(root.querySelector('.dots span.lit')).toBe(root.querySelector('.dots span:first-child'));
    expect(root.querySelector('img')!.getAttribute('alt')).toBe("DaVinci Resolve's Project Manager: Open Resolve's Project Manager");
    expect(root.querySelector('input[type=checkbox]')).toBeNull();

    for (let i = 0; i < 4; i++) click(button(root, 'Next'));
    expect(heading(root)).toBe("Set up Montaro's Resolve library · step 5 of 5");
    expect(labels(root)).toEqual(['Back', 'Done']);
    expect(root.querySelectorAll('.dots span')[4].classList.contains('lit')).toBe(true);
    click(button(root, 'Back'));
    expect(heading(root)).toBe("Set up Montaro's Resolve library · step 4 of 5");
    expect(labels(root)).toEqual(['Back', 'Next']);
    expect(onclose).not.toHaveBeenCalled();

    click(button(root, 'Next'));
    click(button(root, 'Done'));
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('resolve-open-guide')).toBeNull();
  });

  it('draws the rings of the step over its picture, in percentages', () => {
    const { root } = open();
    click(button(root, 'Next'));
    click(button(root, 'Next'));
    const rings = [...root.querySelectorAll<HTMLElement>('.shot .ring')];
    expect(rings).toHaveLength(2);
    expect(parseFloat(rings[1].style.left)).toBeCloseTo((564 / 1240) * 100, 6);
    expect(parseFloat(rings[1].style.top)).toBeCloseTo((229 / 638) * 100, 6);
    expect(rings[1].style.width.endsWith('%')).toBe(true);
    expect(root.querySelector('img')!.getAttribute('src')).toMatch(/setup-dialog/);
  });

  it('moves with the arrow keys within the steps and closes on Escape', () => {
    const { root, card, onclose } = open({ kind: 'open', folder: 'Northwind Studio', project: 'Autumn Launch' });
    expect(heading(root)).toBe('Open it in Resolve · step 1 of 4');
    press(card, 'ArrowLeft');
    expect(heading(root)).toBe('Open it in Resolve · step 1 of 4');
    for (let i = 0; i < 5; i++) press(card, 'ArrowRight');
    expect(heading(root)).toBe('Open it in Resolve · step 4 of 4');
    expect(root.querySelector('.text')!.textContent).toBe('Double-click “Autumn Launch”. It opens in Resolve.');
    press(card, 'ArrowLeft');
    expect(root.querySelector('.text')!.textContent).toBe('Double-click the “Northwind Studio” folder.');
    expect(onclose).not.toHaveBeenCalled();
    expect(press(card, 'Escape').defaultPrevented).toBe(true);
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('resolve-open-guide')).toBeNull();
  });

  it('closes on a press beside the card, not on one inside it', () => {
    const { root, card, onclose } = open();
    card.querySelector('img')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onclose).not.toHaveBeenCalled();
    root.querySelector('.dlg-scrim')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }));
    expect(onclose).toHaveBeenCalledTimes(1);
  });

  // Every way out of the open guide keeps the tick.
  it.each([
    ['Escape', (root: HTMLElement, card: HTMLElement) => press(card, 'Escape')],
    ['a press beside the card', (root: HTMLElement) => root.querySelector('.dlg-scrim')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true }))],
    ['Done', (root: HTMLElement, card: HTMLElement) => {
      for (let i = 0; i < 3; i++) press(card, 'ArrowRight');
      click(button(root, 'Done'));
    }],
  ])('stores "Don\'t show this again" when the open guide closes by %s', (_, leave) => {
    const { root, card, onclose } = open({ kind: 'open', folder: 'F', project: 'P' });
    const tick = root.querySelector<HTMLInputElement>('input[type=checkbox]')!;
    expect(tick.closest('label')!.textContent!.trim()).toBe("Don't show this again");
    click(tick);
    leave(root, card);
    expect(onclose).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('resolve-open-guide')).toBe('off');
  });

  it('shows the library folder on step 4 only, with "Copy" reading "Copied" for 2 s', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const { root, card } = open();
    expect(root.querySelector('.folder')).toBeNull();
    for (let i = 0; i < 3; i++) press(card, 'ArrowRight');
    expect(root.querySelector('.folder code')!.textContent).toBe(ROOT);

    click(button(root, 'Copy'));
    await vi.advanceTimersByTimeAsync(0);
    expect(writeText).toHaveBeenCalledWith(ROOT);
    expect(button(root, 'Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1500);
    click(button(root, 'Copied')); // a second copy starts the 2 s again
    await vi.advanceTimersByTimeAsync(1999);
    expect(button(root, 'Copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    expect(button(root, 'Copy')).toBeTruthy();

    press(card, 'ArrowRight');
    expect(root.querySelector('.folder')).toBeNull();
  });

  it('keeps "Copy" when the clipboard refuses', async () => {
    Object.defineProperty(navigator, 'clipboard', { value: { writeText: vi.fn(async () => Promise.reject(new Error('denied'))) }, configurable: true });
    const { root, card } = open();
    for (let i = 0; i < 3; i++) press(card, 'ArrowRight');
    click(button(root, 'Copy'));
    await Promise.resolve();
    await Promise.resolve();
    flushSync();
    expect(button(root, 'Copy')).toBeTruthy();
  });
});
