// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell, failWith } from '../../../test/fake-shell';
import { button, render, settled, type } from '../../../test/mount';
import ErrorBox from '../../lib/ErrorBox.svelte';
import { CommandError, setShell } from '../../lib/shell';
import { appStore } from '../../lib/store.svelte';
import DownloadsFolderStep from './DownloadsFolderStep.svelte';
import TwoFactorPanel from './TwoFactorPanel.svelte';
import TwoFactorPrompt from './TwoFactorPrompt.svelte';

const SETUP = { secret: 'ABCD EFGH', qrSvg: '<svg xmlns="http://www.w3.org/2000/svg"/>' };

describe('TwoFactorPrompt', () => {
  beforeEach(() => {
    appStore.backupCodes = null;
  });

  it('asks for set-up until it is on, then shows the new codes once', async () => {
    const fake = fakeShell({ totp_status: { on: false, backupsLeft: 0 }, totp_start: SETUP, totp_confirm: ['a-1', 'b-2'] });
    setShell(fake.shell);
    const root = render(TwoFactorPrompt);
    await settled();
    expect(root.querySelector('h2')!.textContent).toBe('Set up two-factor sign-in');
    document.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    (root.querySelector('.dlg-scrim') as HTMLElement).click();
    await settled();
    expect(root.querySelector('h2')!.textContent).toBe('Set up two-factor sign-in');

    button(root, 'Set it up').click();
    await settled();
    expect(fake.calls.at(-1)).toEqual({ name: 'totp_start', args: { code: null } });
    type(root.querySelector<HTMLInputElement>('input[aria-label="Code from your authenticator app"]')!, '123456');
    button(root, 'Turn on').click();
    await settled();
    expect(fake.calls.at(-1)).toEqual({ name: 'totp_confirm', args: { code: '123456' } });
    expect(root.querySelector('h2')!.textContent).toBe('Two-factor sign-in is on');
    expect([...root.querySelectorAll('code')].map((c) => c.textContent)).toEqual(['a-1', 'b-2']);
    button(root, "I've saved them").click();
    await settled();
    expect(appStore.backupCodes).toBeNull();
    expect(root.querySelector('.dlg-scrim')).toBeNull();
  });

  it('shows nothing before the first good answer and stops asking once on', async () => {
    vi.useFakeTimers();
    try {
      let answer: unknown = () => { throw 'offline'; };
      const fake = fakeShell({ totp_status: (args: Record<string, unknown>) => (typeof answer === 'function' ? (answer as (a: unknown) => unknown)(args) : answer) });
      setShell(fake.shell);
      const root = render(TwoFactorPrompt);
      await vi.advanceTimersByTimeAsync(0);
      expect(root.querySelector('.dlg-scrim')).toBeNull();
      answer = { on: true, backupsLeft: 8 };
      await vi.advanceTimersByTimeAsync(60_000);
      await vi.advanceTimersByTimeAsync(180_000);
      expect(fake.calls.filter((c) => c.name === 'totp_status')).toHaveLength(2);
      expect(root.querySelector('.dlg-scrim')).toBeNull();
    } finally {
      vi.useRealTimers();
    }
  });
});

describe('TwoFactorPanel', () => {
  it('needs six characters for a replacement and words "totp_required"', async () => {
    const fake = fakeShell({ totp_status: { on: true, backupsLeft: 3 }, totp_start: failWith('totp_required', 'service.totp_required') });
    setShell(fake.shell);
    const root = render(TwoFactorPanel);
    await settled();
    expect(root.textContent).toContain('3 backup code(s) left.');
    button(root, 'New phone or new backup codes…').click();
    await settled();
    const field = root.querySelector<HTMLInputElement>('input[aria-label="Code from the old phone, or a backup code"]')!;
    type(field, 'abc');
    expect(button(root, 'Continue').disabled).toBe(true);
    type(field, ' abc-123 ');
    button(root, 'Continue').click();
    await settled();
    expect(fake.calls.at(-1)).toEqual({ name: 'totp_start', args: { code: 'abc-123' } });
    expect(root.textContent).toContain('Type a code from your old phone, or a backup code.');
  });
});

describe('DownloadsFolderStep', () => {
  it('offers each drive by its mount point and sets a Montaro folder there', async () => {
    const fake = fakeShell({
      list_drives: [
        { root: '/', label: '', total: 500e9, free: 120e9 },
        { root: '/media/footage', label: 'Footage', total: 4e12, free: 3.2e12 },
      ],
      downloads_folder: { path: null, free: 0 },
    });
    setShell(fake.shell);
    const root = render(DownloadsFolderStep);
    await settled();
    const drives = [...root.querySelectorAll('button.drive')];
    expect(drives.map((d) => d.querySelector('b')!.textContent)).toEqual(['Use Local disk (/)', 'Use Footage (/media/footage)']);
    expect(drives[1].getAttribute('title')).toBe('Downloads go to /media/footage/Montaro');
    expect(drives[1].textContent).toContain('3.20 TB free of 4.00 TB');
    fake.answers.downloads_folder = { path: '/media/footage/Montaro', free: 1 };
    (drives[1] as HTMLButtonElement).click();
    await settled();
    expect(fake.calls.find((c) => c.name === 'set_downloads_folder')!.args).toEqual({ path: '/media/footage/Montaro' });
    expect(root.textContent).toContain('Downloads go to /media/footage/Montaro');
  });
});

describe('ErrorBox', () => {
  it('offers the raw text behind "Copy details" only when it differs', async () => {
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    const root = render(ErrorBox, { error: new CommandError('Error: error sending request for url', 'service.unreachable') });
    expect(root.textContent).toContain("Montaro's server can't be reached.");
    button(root, 'Copy details').click();
    await settled();
    expect(writeText).toHaveBeenCalledWith('error sending request for url');
    expect(button(root, 'Copied')).toBeTruthy();
    const plain = render(ErrorBox, { error: 'Nothing matched here' });
    expect(plain.querySelector('button')).toBeNull();
    expect(render(ErrorBox, { error: '' }).querySelector('[role=alert]')).toBeNull();
  });
});
