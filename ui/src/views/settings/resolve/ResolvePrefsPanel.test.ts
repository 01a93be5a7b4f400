// @vitest-environment jsdom
import { flushSync, mount, unmount } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell } from '../../../../test/fake-shell';
import { button, render } from '../../../../test/mount';
import { prefsStatus, savedPrefs } from '../../../../test/prefs-records';
import { acceptDialog, dialogBody, dialogState, settleDialog } from '../../../lib/dialog.svelte';
import { formatDateTime } from '../../../lib/format';
import { setShell } from '../../../lib/shell';
import type { PrefsStatus } from '../../../lib/types/prefs';
import ResolvePrefsPanel from './ResolvePrefsPanel.svelte';

const BACKUPS = [
  { id: 'b2', madeAt: 1_767_200_000, reason: 'Before restore', files: 5, resolveVersion: '19.1.4' },
  { id: 'b1', madeAt: 1_767_100_000, reason: 'Before import', files: 4, resolveVersion: '' },
];

const alerts = (root: HTMLElement) => [...root.querySelectorAll('[role=alert]')].map((a) => a.textContent?.trim());
const warnings = (root: HTMLElement) => [...root.querySelectorAll('.warnc')].map((p) => p.textContent);
const success = (root: HTMLElement) => root.querySelector('[role=status]')?.textContent ?? null;
const statusCalls = (fake: ReturnType<typeof fakeShell>) => fake.calls.filter((c) => c.name === 'prefs_status').length;

async function tick() {
  await vi.advanceTimersByTimeAsync(0);
  flushSync();
}

function mountWith(status: PrefsStatus | (() => unknown), more: Record<string, unknown> = {}) {
  vi.useFakeTimers();
  const fake = fakeShell({ prefs_status: status, ...more });
  setShell(fake.shell);
  const root = render(ResolvePrefsPanel);
  return { fake, root };
}

afterEach(() => {
  settleDialog(false);
  vi.useRealTimers();
});

describe('ResolvePrefsPanel', () => {
  it('shows nothing past the heading until a status arrives, then polls every 5 s, a failure keeping the last one', async () => {
    let answer: () => unknown = () => new Promise(() => {});
    const { fake, root } = mountWith(() => answer());
    await tick();
    expect(root.querySelector('h2')?.textContent).toBe('Preferences');
    expect(root.querySelector('.columns')).toBeNull();
    expect(root.querySelectorAll('button')).toHaveLength(0);

    answer = () => prefsStatus({ saved: savedPrefs({ labels: ['Keyboard shortcuts', 'Smart bins'] }) });
    await vi.advanceTimersByTimeAsync(5_000);
    flushSync();
    expect(statusCalls(fake)).toBe(2);
    expect(root.querySelector('.folder')?.textContent).toBe('/home/sam/.local/share/Resolve/Preferences');
    expect(root.querySelector('.folder')?.getAttribute('title')).toBe("Resolve's preferences folder");
    expect(root.textContent).toContain('Resolve 19.1.4 · 4 of 6 files');
    expect(root.textContent).toContain(`From Studio, ${formatDateTime(1_767_000_000)} · Resolve 19.1.4`);
    expect(root.textContent).toContain('Keyboard shortcuts, Smart bins');

    answer = fail('the preferences folder could not be read');
    await vi.advanceTimersByTimeAsync(5_000);
    flushSync();
    expect(alerts(root)).toEqual(['the preferences folder could not be read']);
    expect(root.textContent).toContain('Resolve 19.1.4 · 4 of 6 files');

    answer = () => prefsStatus({ found: false });
    await vi.advanceTimersByTimeAsync(5_000);
    flushSync();
    expect(alerts(root)).toEqual([]);
    expect(root.textContent).toContain("Resolve's preferences folder was not found.");
    expect(root.textContent).toContain('Nothing saved yet.');
    expect(button(root, "Save this PC's preferences").disabled).toBe(true);
    expect(button(root, 'Import saved preferences').disabled).toBe(true);
  });

  it.each<[string, Partial<PrefsStatus>, string[], boolean]>([
    ['an unreadable saved copy', { savedError: 'The saved preferences could not be read.' }, ['The saved preferences could not be read.'], false],
    ['Resolve open', { resolveOpen: true, saved: savedPrefs() },
      ['Resolve is open. Close it before importing: it saves its preferences when it quits, which would undo the import.'], false],
    ['stand-in preferences on a normal PC', { saved: savedPrefs({ standIn: true }) },
      ["Saved from the demo's stand-in folder: not importable here. Save this PC's preferences first."], false],
    ['stand-in preferences in a demo', { standIn: true, saved: savedPrefs({ standIn: true }) }, [], true],
    ['another major version and two missing folders', {
      version: '20.0',
      saved: savedPrefs({ paths: [{ path: '/mnt/cache', exists: false }, { path: '/mnt/gallery', exists: false }, { path: '/home', exists: true }] }),
    }, [
      'These were saved from Resolve 19.1.4; this PC has 20.0. Preferences from another major version may not load correctly.',
      "The saved preferences point to folders this PC does not have: /mnt/cache, /mnt/gallery. Resolve will ask, or use its default, until you change it in Resolve's preferences.",
    ], true],
  ])('warns of %s', async (_, over, shown, importable) => {
    const { root } = mountWith(prefsStatus(over));
    await tick();
    expect(warnings(root)).toEqual(shown);
    expect(button(root, 'Import saved preferences').disabled).toBe(!importable);
    expect(root.querySelector('.demo') !== null).toBe(over.standIn === true);
  });

  it('saves this PC\'s preferences, the buttons held while it runs, and asks for the status at once', async () => {
    let done: (count: number) => void = () => {};
    const { fake, root } = mountWith(prefsStatus({ saved: savedPrefs() }), {
      export_prefs: () => new Promise((resolve) => (done = resolve)),
    });
    await tick();
    button(root, "Save this PC's preferences").click();
    await tick();
    expect(button(root, "Save this PC's preferences").disabled).toBe(true);
    expect(button(root, 'Import saved preferences').disabled).toBe(true);
    const before = statusCalls(fake);
    done(4);
    await tick();
    expect(success(root)).toBe('Saved 4 files to your account.');
    expect(statusCalls(fake)).toBe(before + 1);
    expect(button(root, "Save this PC's preferences").disabled).toBe(false);

    fake.answers.export_prefs = fail('The preferences are too large to save.');
    button(root, "Save this PC's preferences").click();
    await tick();
    expect(success(root)).toBeNull();
    expect(alerts(root)).toEqual(['The preferences are too large to save.']);
  });

  it('imports only when confirmed, with the buttons disabled while the dialog is open', async () => {
    const { fake, root } = mountWith(prefsStatus({ saved: savedPrefs() }));
    await tick();
    const importButton = button(root, 'Import saved preferences');
    importButton.click();
    await tick();
    expect(dialogState).toMatchObject({ open: true, title: 'Import your saved Resolve preferences?', ok: 'Import' });
    expect(dialogBody()).toBe("They replace this PC's keyboard shortcuts, layout and preferences. The current ones are backed up first and can be restored.");
    expect(importButton.disabled).toBe(true);
    expect(button(root, "Save this PC's preferences").disabled).toBe(true);
    settleDialog(false);
    await tick();
    expect(fake.calls.some((c) => c.name === 'import_prefs')).toBe(false);
    expect(success(root)).toBeNull();
    expect(importButton.disabled).toBe(false);

    importButton.click();
    await tick();
    acceptDialog();
    await tick();
    expect(fake.calls.filter((c) => c.name === 'import_prefs').map((c) => c.args)).toEqual([{}]);
    expect(success(root)).toBe('Imported. The previous preferences are backed up below. Start Resolve to use them.');

    fake.answers.import_prefs = fail('Close DaVinci Resolve first.');
    importButton.click();
    await tick();
    acceptDialog();
    await tick();
    expect(alerts(root)).toEqual(['Close DaVinci Resolve first.']);
    expect(success(root)).toBeNull();
  });

  it('lists the backups behind a link whose count follows the status, and restores one when confirmed', async () => {
    let status = prefsStatus();
    const { fake, root } = mountWith(() => status);
    await tick();
    expect(root.querySelector('.backups')).toBeNull();
    expect(root.textContent).not.toContain('backups (');

    status = prefsStatus({ backups: BACKUPS.slice(1) });
    await vi.advanceTimersByTimeAsync(5_000);
    flushSync();
    button(root, 'Show backups (1)').click();
    flushSync();
    status = prefsStatus({ backups: BACKUPS });
    await vi.advanceTimersByTimeAsync(5_000);
    flushSync();
    expect([...root.querySelectorAll('.backups li span')].map((s) => s.textContent)).toEqual([
      `${formatDateTime(1_767_200_000)} · Before restore · 5 files · Resolve 19.1.4`,
      `${formatDateTime(1_767_100_000)} · Before import · 4 files`,
    ]);
    const [, older] = root.querySelectorAll<HTMLButtonElement>('.backups li button');
    older.click();
    await tick();
    expect(dialogState).toMatchObject({ open: true, title: 'Restore this backup?', ok: 'Restore' });
    expect(dialogBody()).toBe(`Puts back the preferences backed up on ${formatDateTime(1_767_100_000)}. The current ones are backed up first.`);
    expect(older.disabled).toBe(true);
    acceptDialog();
    await tick();
    expect(fake.calls.filter((c) => c.name === 'restore_prefs').map((c) => c.args)).toEqual([{ backup: 'b1' }]);
    expect(success(root)).toBe('Restored. Start Resolve to use them.');
    button(root, 'Hide backups (2)').click();
    flushSync();
    expect(root.querySelector('.backups')).toBeNull();
  });

  it('holds back every restore while Resolve is open', async () => {
    const { root } = mountWith(prefsStatus({ resolveOpen: true, backups: BACKUPS }));
    await tick();
    button(root, 'Show backups (2)').click();
    flushSync();
    expect([...root.querySelectorAll<HTMLButtonElement>('.backups li button')].map((b) => b.disabled)).toEqual([true, true]);
  });

  it('stops polling when it goes', async () => {
    vi.useFakeTimers();
    const fake = fakeShell({ prefs_status: prefsStatus() });
    setShell(fake.shell);
    const panel = mount(ResolvePrefsPanel, { target: document.body });
    await tick();
    unmount(panel);
    await vi.advanceTimersByTimeAsync(20_000);
    expect(statusCalls(fake)).toBe(1);
  });
});
