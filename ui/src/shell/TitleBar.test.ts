// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { button, render, settled } from '../../test/mount';
import { setShell } from '../lib/shell';
import TitleBar from './TitleBar.svelte';

describe('TitleBar', () => {
  let fake: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    fake = fakeShell();
    setShell(fake.shell);
  });

  it('window buttons minimise, toggle maximise and close through the shell', async () => {
    const root = render(TitleBar);
    button(root, 'Minimise').click();
    button(root, 'Maximise').click();
    button(root, 'Close').click();
    await settled();
    expect(fake.windowOps).toEqual(['minimise', 'toggleMaximise', 'close']);
  });

  // A browser tab in front of the loopback host is no window of Montaro's: its buttons would do
  // nothing. A host that can't say keeps them, as before it could be asked.
  it.each([
    ['a window', async () => ({ buttons: true, tray: false }), ['Minimise', 'Maximise', 'Close']],
    ['a browser tab', async () => ({ buttons: false, tray: false }), []],
    ['a host that cannot say', async () => Promise.reject(new Error('unknown shell operation')), ['Minimise', 'Maximise', 'Close']],
  ])('offers the window buttons only in %s', async (_, frame, shown) => {
    fake.shell.frame = frame;
    const root = render(TitleBar);
    await settled();
    expect([...root.querySelectorAll('button.win')].map((b) => b.getAttribute('aria-label'))).toEqual(shown);
  });

  it('moves the window from a drag region, toggles on a double press, ignores the buttons', async () => {
    const root = render(TitleBar);
    const title = root.querySelector('.title')!;
    title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 2 }));
    title.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 2, detail: 1 }));
    button(root, 'Close').dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    root.querySelector('.mark')!.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    await settled();
    expect(fake.windowOps).toEqual(['startDragging', 'toggleMaximise']);
  });

  it('shows the window title and follows the maximised state', async () => {
    let maximised = true;
    fake.shell.isMaximised = async () => maximised;
    fake.shell.title = async () => 'Montaro (dev)';
    const root = render(TitleBar);
    await settled();
    expect(root.querySelector('.title')!.textContent).toBe('Montaro (dev)');
    expect(button(root, 'Restore').title).toBe('Restore');
    button(root, 'Restore').click();
    await settled();
    expect(fake.windowOps).toEqual(['toggleMaximise']);
    maximised = false;
    fake.emit('shell:window.resized', { window: 'main', width: 800, height: 600, maximised });
    await settled();
    expect(button(root, 'Maximise').title).toBe('Maximise');
  });

  it("follows the shell's resize notices of its own window only", async () => {
    fake.shell.isMaximised = async () => true;
    const root = render(TitleBar);
    await settled();
    expect(fake.listening('shell:window.resized')).toBe(1);
    const notices = [
      { notice: { window: 'main', width: 800, height: 600, maximised: false }, shown: 'Maximise' },
      { notice: { window: 'other', width: 1920, height: 1080, maximised: true }, shown: 'Maximise' },
      { notice: { window: 'main', width: 1920, height: 1080, maximised: true }, shown: 'Restore' },
      { notice: { window: 'main', width: 1920, height: 1080 }, shown: 'Maximise' },
    ];
    for (const { notice, shown } of notices) {
      fake.emit('shell:window.resized', notice);
      await settled();
      expect(button(root, shown).title).toBe(shown);
    }
  });
});
