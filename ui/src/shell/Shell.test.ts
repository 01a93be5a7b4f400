// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { button, render, settled } from '../../test/mount';
import { confirm } from '../lib/dialog.svelte';
import { trapFocus } from '../lib/focus';
import { menuState, openMenu } from '../lib/menu.svelte';
import { setShell } from '../lib/shell';
import { appStore } from '../lib/store.svelte';
import ConfirmDialog from './ConfirmDialog.svelte';
import ContextMenu from './ContextMenu.svelte';
import RootView from './RootView.svelte';

const key = (target: Element, k: string, init: KeyboardEventInit = {}) => {
  target.dispatchEvent(new KeyboardEvent('keydown', { key: k, bubbles: true, cancelable: true, ...init }));
  flushSync();
};

describe('ConfirmDialog', () => {
  it('focuses cancel for a danger, cancels with Enter on it', async () => {
    const root = render(ConfirmDialog);
    const answer = confirm({ title: 'Delete?', ok: 'Delete', danger: true });
    await settled();
    expect(document.activeElement).toBe(button(root, 'Cancel'));
    key(button(root, 'Cancel'), 'Enter');
    button(root, 'Cancel').click();
    await expect(answer).resolves.toBe(false);
  });

  it('confirms with Enter outside the buttons and cancels with Escape', async () => {
    const root = render(ConfirmDialog);
    const ok = confirm({ title: 'Pick', choices: [{ value: 1, label: 'One' }, { value: 2, label: 'Two' }], value: 2 });
    await settled();
    expect(document.activeElement).toBe(button(root, 'OK'));
    key(root.querySelector('input[type=radio]')!, 'Enter');
    await expect(ok).resolves.toBe(2);
    const cancelled = confirm({ title: 'Again' });
    await settled();
    key(root.querySelector('.dlg-card')!, 'Escape');
    await expect(cancelled).resolves.toBe(false);
  });
});

describe('ContextMenu', () => {
  it('opens with nothing highlighted and runs an entry after closing', async () => {
    const root = render(ContextMenu);
    const ran: string[] = [];
    openMenu(new MouseEvent('contextmenu', { clientX: 10, clientY: 10, cancelable: true }), [
      { label: 'Off', action: () => ran.push('off'), disabled: true },
      { sep: true },
      { label: 'Copy', action: () => ran.push(`copy, menu open: ${menuState.open}`) },
    ]);
    await settled();
    const menu = root.querySelector('[role=menu]')!;
    expect(root.querySelector('.current')).toBeNull();
    key(menu, 'ArrowDown');
    expect(root.querySelector('.current')!.textContent).toContain('Copy');
    key(menu, 'Enter');
    expect(ran).toEqual(['copy, menu open: false']);
  });

  it('stops after one turn when every entry is disabled', async () => {
    const root = render(ContextMenu);
    const ran: string[] = [];
    openMenu(new MouseEvent('contextmenu'), [{ label: 'A', action: () => ran.push('a'), disabled: true }]);
    await settled();
    const menu = root.querySelector('[role=menu]')!;
    key(menu, 'ArrowDown');
    key(menu, 'ArrowUp');
    key(menu, 'Enter');
    expect(ran).toEqual([]);
    expect(menuState.open).toBe(true);
    key(menu, 'Escape');
    expect(menuState.open).toBe(false);
  });
});

describe('trapFocus', () => {
  it('starts on the first input and wraps Tab both ways', () => {
    const box = document.createElement('div');
    box.innerHTML = '<button id="a">A</button><input id="b" /><button id="c" disabled>C</button><button id="d">D</button>';
    document.body.appendChild(box);
    const trap = trapFocus(box);
    expect(document.activeElement!.id).toBe('b');
    key(document.activeElement!, 'Tab');
    expect(document.activeElement!.id).toBe('d');
    key(document.activeElement!, 'Tab');
    expect(document.activeElement!.id).toBe('a');
    key(document.activeElement!, 'Tab', { shiftKey: true });
    expect(document.activeElement!.id).toBe('d');
    trap.destroy();
  });
});

describe('RootView', () => {
  beforeEach(() => {
    localStorage.clear();
    Object.assign(appStore, { signedIn: null, view: 'home', list: [], trees: {} });
  });

  it('shows the sign-in view alone while signed out', async () => {
    setShell(fakeShell({ account_status: { signedIn: false, email: null } }).shell);
    const root = render(RootView);
    await settled();
    expect(root.querySelector('#signin-email')).not.toBeNull();
    expect(root.querySelector('.sidebar')).toBeNull();
  });

  // Where the shell has no tray, the notice doesn't send the user looking for one.
  it.each([
    [true, 'It stays in the tray, by the clock, so your editor can download from this PC while the window is closed. To quit, right-click the Montaro icon there and choose Quit.'],
    [false, "It keeps running, so your editor can download from this PC while the window is closed. There's no tray icon here: start Montaro again to bring the window back."],
  ])('explains on first close where Montaro went (tray %s) and hides the window once dismissed', async (tray, body) => {
    const fake = fakeShell({
      account_status: { signedIn: true, email: 'jane@example.com' },
      list_workspaces: [{ id: 1, name: 'Mine', role: 'owner' }],
      workspace_tree: { series: [], projects: [] },
      totp_status: { on: true, backupsLeft: 5 },
    });
    fake.shell.frame = async () => ({ buttons: true, tray });
    setShell(fake.shell);
    const root = render(RootView);
    await settled();
    expect(root.querySelector('.home h1')?.textContent).toBe('Home');
    expect(root.querySelector('.sidebar')).not.toBeNull();
    fake.emit('first-close');
    await settled();
    expect(root.querySelector('#confirm-title')!.textContent).toBe('Montaro keeps running');
    expect(root.querySelector('.dlg-card')!.textContent).toContain(body);
    expect([...root.querySelectorAll('.dlg-actions button')].map((b) => b.textContent)).toEqual(['Got it']);
    button(root, 'Got it').click();
    await settled();
    expect(fake.windowOps).toEqual(['hide']);
  });
});
