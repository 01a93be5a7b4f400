// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fail, fakeShell } from '../../test/fake-shell';
import { render, settled } from '../../test/mount';
import { setShell } from '../lib/shell';
import TitleBar from './TitleBar.svelte';

const NEWER = { version: '0.5.0', current: '0.4.8', notes: null };
const TITLE = 'Version 0.5.0 is out (you have 0.4.8). Click to install it; Montaro restarts by itself.';

const updateButton = (root: HTMLElement) => root.querySelector<HTMLButtonElement>('button[aria-label="Update available"]');
const message = (root: HTMLElement) => root.querySelector('.update-message')?.textContent ?? null;
const calls = (fake: ReturnType<typeof fakeShell>, name: string) => fake.calls.filter((c) => c.name === name).length;

function mountWith(answers: Record<string, unknown>) {
  const fake = fakeShell(answers);
  setShell(fake.shell);
  return { fake, root: render(TitleBar) };
}

describe('the update button', () => {
  it('shows nothing while no update is known, and appears by itself on update-changed', async () => {
    const { fake, root } = mountWith({ update_status: null });
    await settled();
    expect(updateButton(root)).toBeNull();
    expect(message(root)).toBeNull();

    fake.answers.update_status = NEWER;
    fake.emit('update-changed');
    await settled();
    const shown = updateButton(root)!;
    expect(shown.textContent?.trim()).toBe('Update');
    expect(shown.title).toBe(TITLE);
    expect(shown.disabled).toBe(false);
    // a press on it never moves the window
    shown.dispatchEvent(new MouseEvent('mousedown', { bubbles: true, button: 0, detail: 1 }));
    expect(fake.windowOps).toEqual([]);

    // a failed question keeps what is shown
    fake.answers.update_status = fail('the update state is locked');
    fake.emit('update-changed');
    await settled();
    expect(updateButton(root)?.title).toBe(TITLE);
    expect(calls(fake, 'update_status')).toBe(3);
  });

  it('asks for a check whenever the window gains focus, its failures ignored', async () => {
    const { fake, root } = mountWith({ update_status: null, check_updates_soon: fail('the checker has stopped') });
    await settled();
    expect(calls(fake, 'check_updates_soon')).toBe(0);
    window.dispatchEvent(new FocusEvent('focus'));
    window.dispatchEvent(new FocusEvent('focus'));
    await settled();
    expect(calls(fake, 'check_updates_soon')).toBe(2);
    expect(root.querySelector('[role=alert]')).toBeNull();
    expect(updateButton(root)).toBeNull();
  });

  it('installs: "Updating…" while it runs, then the answer beside it, and goes on the update-changed that follows', async () => {
    let answer: (text: string) => void = () => {};
    const { fake, root } = mountWith({ update_status: NEWER, install_update: () => new Promise((resolve) => (answer = resolve)) });
    await settled();
    updateButton(root)!.click();
    await settled();
    expect(updateButton(root)!.textContent?.trim()).toBe('Updating…');
    expect(updateButton(root)!.disabled).toBe(true);
    answer('Montaro is up to date.');
    await settled();
    expect(message(root)).toBe('Montaro is up to date.');
    expect(updateButton(root)!.textContent?.trim()).toBe('Update');

    fake.answers.update_status = null;
    fake.emit('update-changed');
    await settled();
    expect(updateButton(root)).toBeNull();
    expect(message(root)).toBe('Montaro is up to date.');
  });

  it('shows a failed install beside the button, which is enabled again, and clears it on the next press', async () => {
    const { fake, root } = mountWith({ update_status: NEWER, install_update: fail("The download's signature does not match. Nothing was installed.") });
    await settled();
    updateButton(root)!.click();
    await settled();
    expect(message(root)).toBe("The download's signature does not match. Nothing was installed.");
    expect(updateButton(root)!.disabled).toBe(false);
    expect(updateButton(root)!.textContent?.trim()).toBe('Update');

    fake.answers.install_update = () => new Promise(() => {});
    updateButton(root)!.click();
    await settled();
    expect(message(root)).toBeNull();
    expect(calls(fake, 'install_update')).toBe(2);
  });

  it('stops hearing events and focus when the title bar goes', async () => {
    const fake = fakeShell({ update_status: null });
    setShell(fake.shell);
    const { mount, unmount } = await import('svelte');
    const bar = mount(TitleBar, { target: document.body });
    await settled();
    expect(fake.listening('update-changed')).toBe(1);
    await unmount(bar);
    await settled();
    window.dispatchEvent(new FocusEvent('focus'));
    await settled();
    expect(fake.listening('update-changed')).toBe(0);
    expect(calls(fake, 'check_updates_soon')).toBe(0);
  });
});
