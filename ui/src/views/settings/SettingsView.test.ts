// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell } from '../../../test/fake-shell';
import { button, render, settled, type } from '../../../test/mount';
import { obsStatus, twitchStatus } from '../../../test/obs-records';
import { prefsStatus } from '../../../test/prefs-records';
import { shareRow, treeProject, workspaceRow } from '../../../test/records';
import { acceptDialog, dialogState, settleDialog } from '../../lib/dialog.svelte';
import { closeMenu, menuState } from '../../lib/menu.svelte';
import { setShell } from '../../lib/shell';
import { appStore } from '../../lib/store.svelte';
import ShareCard from './ShareCard.svelte';
import SettingsView from './SettingsView.svelte';
import { SECTIONS } from './sections';
import ReviewCopiesPanel from './ReviewCopiesPanel.svelte';
import SharedFoldersPanel from './SharedFoldersPanel.svelte';

const info = { version: '0.4.8', dataDir: '/home/cleo/.local/share/montaro', autostart: false, explorer: true, profile: null };
const answers = (more: Record<string, unknown> = {}) => ({
  app_info: info,
  downloads_folder: { path: '/home/cleo/Montaro', free: 4_000_000_000 },
  account_status: { serverUrl: 'https://montaro.example', signedIn: true, email: 'cleo@example.com', deviceName: 'Studio' },
  list_shares: [],
  storage: [],
  review_cache_info: 0,
  ffmpeg_settings: { installed: true },
  obs_status: obsStatus(),
  obs_streams: [],
  twitch_status: twitchStatus(),
  prefs_status: prefsStatus(),
  ...more,
});

const current = (root: HTMLElement) => root.querySelector('nav[aria-label="Settings sections"] [aria-current=page]')?.textContent;
const alerts = (root: HTMLElement) => [...root.querySelectorAll('[role=alert]')].map((a) => a.textContent?.trim());

beforeEach(() => localStorage.clear());
afterEach(() => {
  vi.useRealTimers();
  settleDialog(false);
  closeMenu();
});

describe('SettingsView', () => {
  it.each([
    [null, 'General'],
    ['recording', 'Integrations'],
    ['storage', 'Storage'],
    ['nonsense', 'General'],
  ])('opens %j as %s', async (stored, label) => {
    if (stored !== null) localStorage.setItem('settings-section', stored);
    setShell(fakeShell(answers()).shell);
    const root = render(SettingsView);
    await settled();
    expect(current(root)).toBe(label);
  });

  it('walks every section: the later ones say so in one quiet line, the version shows on each', async () => {
    const fake = fakeShell(answers());
    setShell(fake.shell);
    const root = render(SettingsView);
    await settled();
    const later: Record<string, string> = {};
    for (const section of SECTIONS) {
      button(root, section.label).click();
      await settled();
      expect(current(root)).toBe(section.label);
      expect(root.querySelector('.version')?.textContent).toBe('Montaro 0.4.8');
      expect(alerts(root)).toEqual([]);
      if (section.later) later[section.label] = [...root.querySelectorAll('.content .panel')].map((p) => p.textContent).join('|');
    }
    expect(later).toEqual({
      Transcripts: 'TranscriptsTranscripts come in a later version of Montaro.',
    });
    expect(localStorage.getItem('settings-section')).toBe('advanced');
    expect(root.textContent).toContain('Data folder: /home/cleo/.local/share/montaro');
    expect(root.textContent).toContain('Montaro server: https://montaro.example');
    // the later sections ask the core for nothing of theirs
    expect(new Set(fake.calls.map((c) => c.name))).toEqual(new Set(['app_info', 'downloads_folder', 'account_status', 'list_shares', 'storage',
      'review_cache_info', 'ffmpeg_settings', 'obs_status', 'obs_streams', 'twitch_status', 'prefs_status']));
  });

  it('changes where downloads go, and does nothing when the chooser is cancelled', async () => {
    let folder: string | null = null;
    const fake = fakeShell(answers({
      downloads_folder: () => ({ path: folder, free: null }),
      pick_folder: () => '/mnt/footage/Montaro',
      set_downloads_folder: (args: Record<string, unknown>) => void (folder = String(args.path)),
    }));
    setShell(fake.shell);
    const root = render(SettingsView);
    await settled();
    expect(root.textContent).toContain('Not set: only needed when you download from others. Montaro asks the first time.');
    button(root, 'Choose a folder…').click();
    await settled();
    expect(fake.calls.filter((c) => c.name === 'set_downloads_folder').map((c) => c.args)).toEqual([{ path: '/mnt/footage/Montaro' }]);
    expect(root.querySelector('.path')?.textContent).toBe('/mnt/footage/Montaro');
    // the core knows no free space for this folder
    expect(root.textContent).not.toContain('free on that drive');
    expect(root.querySelector('[role=status]')?.textContent).toBe(
      "Saved. New downloads go here. To move what's already downloaded, use Change folder… on the project's Folders tab.");

    fake.answers.pick_folder = null;
    button(root, 'Change…').click();
    await settled();
    expect(fake.calls.filter((c) => c.name === 'set_downloads_folder')).toHaveLength(1);
    expect(root.querySelector('[role=status]')).toBeNull();
  });

  it('puts a refused switch back and shows why', async () => {
    const fake = fakeShell(answers({ set_autostart: fail('Start at log-in is off for development profiles.') }));
    setShell(fake.shell);
    const root = render(SettingsView);
    await settled();
    const box = root.querySelector<HTMLInputElement>('.tog input')!;
    box.click();
    await settled();
    expect(box.checked).toBe(false);
    expect(alerts(root)).toEqual(['Start at log-in is off for development profiles.']);

    fake.answers.set_autostart = (args: Record<string, unknown>) => args.enabled;
    box.click();
    await settled();
    expect(box.checked).toBe(true);
    expect(alerts(root)).toEqual([]);
  });

  it('copies the support report and says so for two seconds', async () => {
    vi.useFakeTimers();
    const writeText = vi.fn(async () => {});
    Object.defineProperty(navigator, 'clipboard', { value: { writeText }, configurable: true });
    setShell(fakeShell(answers({ support_report: 'Montaro 0.4.8 report' })).shell);
    const root = render(SettingsView);
    await vi.runOnlyPendingTimersAsync();
    button(root, 'Copy report for support').click();
    await vi.advanceTimersByTimeAsync(0);
    flushSync();
    expect(writeText).toHaveBeenCalledWith('Montaro 0.4.8 report');
    expect(button(root, 'Report copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1999);
    flushSync();
    expect(button(root, 'Report copied')).toBeTruthy();
    await vi.advanceTimersByTimeAsync(1);
    flushSync();
    expect(button(root, 'Copy report for support')).toBeTruthy();
  });

  it('lets a development profile use another server, never the same or an empty one', async () => {
    localStorage.setItem('settings-section', 'advanced');
    const fake = fakeShell(answers({ app_info: { ...info, profile: 'dev' } }));
    setShell(fake.shell);
    const root = render(SettingsView);
    await settled();
    const input = root.querySelector<HTMLInputElement>('#server-url')!;
    expect(input.value).toBe('https://montaro.example');
    const use = button(root, 'Use this server');
    expect(use.disabled).toBe(true);
    type(input, '   ');
    expect(use.disabled).toBe(true);
    type(input, ' http://127.0.0.1:9000 ');
    expect(use.disabled).toBe(false);
    use.click();
    await settled();
    expect(fake.calls.filter((c) => c.name === 'set_server_url').map((c) => c.args)).toEqual([{ url: 'http://127.0.0.1:9000' }]);
    expect(root.querySelector('[role=status]')?.textContent).toBe('Saved. Sign in to this server.');
    type(input, 'http://127.0.0.1:9000');
    expect(use.disabled).toBe(true);
  });

  it('shows each failed question in the one error box and keeps the rest', async () => {
    setShell(fakeShell(answers({ downloads_folder: fail('the settings table is locked') })).shell);
    const root = render(SettingsView);
    await settled();
    expect(alerts(root)).toEqual(['the settings table is locked']);
    expect(root.textContent).toContain('Startup');
    expect(root.textContent).not.toContain('Where downloads go');
  });
});

describe('SharedFoldersPanel', () => {
  beforeEach(() => {
    appStore.list = [workspaceRow(7, 'Cleo Cooks')];
    appStore.trees = { 7: { series: [], projects: [treeProject('p1', 'Pasta night')] } };
  });

  it('loads, follows shares-changed and keeps the last list when a load fails', async () => {
    const fake = fakeShell({ list_shares: () => new Promise(() => {}) });
    setShell(fake.shell);
    let root = render(SharedFoldersPanel);
    await settled();
    expect(root.textContent).toContain('Loading…');

    fake.answers.list_shares = [];
    root = render(SharedFoldersPanel);
    await settled();
    expect(root.textContent).toContain('None yet. Add one from a project, the asset library or the artifacts.');

    fake.answers.list_shares = [
      shareRow({ id: 2, folder: '/f/Zebra', bytes: 1_500_000 }),
      shareRow({ id: 3, folder: '/f/Auto', auto: true, workspaceId: 9 }),
      shareRow({ id: 4, folder: '/f/apple' }),
    ];
    fake.emit('shares-changed');
    await settled();
    const heads = [...root.querySelectorAll('.entry .head')].map((h) => h.textContent);
    expect(heads).toEqual([
      "Files you add to the project folderA workspace you're no longer in, or one that was deleted",
      'appleCleo Cooks › Pasta night',
      'ZebraCleo Cooks › Pasta night',
    ]);
    expect(root.textContent).toContain('3 folders, 1.50 MB. Stopping a share never touches your files.');

    fake.answers.list_shares = fail('the share table is locked');
    fake.emit('shares-changed');
    await settled();
    expect(root.querySelectorAll('.entry')).toHaveLength(3);
    expect(root.querySelector('p.error')?.textContent).toBe('the share table is locked');
  });
});

describe('ShareCard', () => {
  it.each([
    ['a published share', {}, ['All 3 files checked 2 min ago'], []],
    ['one still being written', { pending: ['a.mov'], lastReusedFiles: 2, publishedAgoSecs: 5400 },
      ['5 files checked 2 h ago (2 unchanged since the time before)'],
      ["1 file is still being checked or written. It's added by itself: a.mov"]],
    ['four still being written', { pending: ['a', 'b', 'c', 'd'], publishedAgoSecs: null }, [],
      ["4 files are still being checked or written. They're added by themselves: a, b, c…"]],
  ])('tells %s', (_, over, muted, warnings) => {
    setShell(fakeShell().shell);
    const root = render(ShareCard, { local: shareRow(over) });
    expect([...root.querySelectorAll('p.muted')].map((p) => p.textContent)).toEqual(muted);
    expect([...root.querySelectorAll('p.warnc')].map((p) => p.textContent)).toEqual(warnings);
  });

  it('marks its state and its errors', () => {
    setShell(fakeShell().shell);
    const root = render(ShareCard, { local: shareRow({ status: 'failed', error: 'The folder is gone.', announceError: 'offline' }) });
    expect(root.querySelector('.badge.bad')?.textContent).toBe('Failed');
    expect([...root.querySelectorAll('p.error')].map((p) => p.textContent)).toEqual([
      'The folder is gone.', 'Not visible to the workspace yet: offline',
    ]);
    expect(root.querySelector('.mono')?.getAttribute('title')).toBe('/home/cleo/Footage/Kitchen');
  });

  it('opens its history afresh each time, and says when nothing changed', async () => {
    let history: unknown[] = [];
    const fake = fakeShell({ share_history: () => history });
    setShell(fake.shell);
    const root = render(ShareCard, { local: shareRow() });
    button(root, 'History').click();
    await settled();
    expect(root.querySelector('.history')?.textContent).toContain('No file has changed since it was first shared.');
    button(root, 'Hide history').click();
    await settled();
    expect(root.querySelector('.history')).toBeNull();
    history = [
      { path: 'a.mov', blake3: '1', size: 10, modifiedMs: 0, firstSeen: 100, lastSeen: 100, current: false },
      { path: 'a.mov', blake3: '2', size: 20, modifiedMs: 0, firstSeen: 200, lastSeen: 300, current: true },
    ];
    button(root, 'History').click();
    await settled();
    expect(fake.calls.filter((c) => c.name === 'share_history').map((c) => c.args)).toEqual([{ id: 1 }, { id: 1 }]);
    expect(root.querySelector('.history .group')?.textContent).toContain('a.mov · 2 versions');
    expect([...root.querySelectorAll('.version')].map((v) => v.textContent?.endsWith(' · current'))).toEqual([false, true]);
  });

  it('offers its actions in a menu when compact, and stops only when confirmed', async () => {
    const fake = fakeShell({ remove_share: fail('the share is being moved') });
    setShell(fake.shell);
    const root = render(ShareCard, { local: shareRow({ status: 'indexing', missing: true }), compact: true });
    expect(root.textContent).not.toContain('Stop sharing');
    button(root, 'More for /home/cleo/Footage/Kitchen').click();
    const items = menuState.items.map((item) => ('label' in item ? [item.label, !!item.disabled, !!item.danger] : '-'));
    expect(items).toEqual([
      ['Open in File Manager', true, false], ['History', false, false], ['Re-check all files', true, false], '-',
      ['Stop sharing…', false, true],
    ]);
    const stop = menuState.items.at(-1)!;
    if ('action' in stop) stop.action();
    await settled();
    expect(dialogState).toMatchObject({ open: true, title: 'Stop sharing this folder?', ok: 'Stop sharing', danger: true });
    settleDialog(false);
    await settled();
    expect(fake.calls.some((c) => c.name === 'remove_share')).toBe(false);
    if ('action' in stop) stop.action();
    await settled();
    acceptDialog();
    await settled();
    expect(fake.calls.filter((c) => c.name === 'remove_share').map((c) => c.args)).toEqual([{ id: 1 }]);
    expect(alerts(root)).toEqual(['the share is being moved']);
  });
});

describe('ReviewCopiesPanel', () => {
  it('shows the track copies and deletes them only when confirmed, a refusal shown', async () => {
    let size = 3_400_000;
    const fake = fakeShell({
      review_cache_info: () => size,
      ffmpeg_settings: { installed: true },
      review_clear_cache: fail('A clip is being made ready for review. Try again when it is done.'),
    });
    setShell(fake.shell);
    const root = render(ReviewCopiesPanel);
    await settled();
    expect(root.textContent).toContain('Track copies on this PC: 3.40 MB.');
    expect(root.textContent).not.toContain("FFmpeg isn't installed");
    button(root, 'Delete them').click();
    await settled();
    expect(dialogState).toMatchObject({ open: true, title: 'Delete the review copies?', ok: 'Delete', danger: true });
    settleDialog(false);
    await settled();
    expect(fake.calls.some((c) => c.name === 'review_clear_cache')).toBe(false);

    button(root, 'Delete them').click();
    await settled();
    acceptDialog();
    await settled();
    expect(root.querySelector('.error')?.textContent).toBe('A clip is being made ready for review. Try again when it is done.');

    fake.answers.review_clear_cache = () => void (size = 0);
    button(root, 'Delete them').click();
    await settled();
    acceptDialog();
    await settled();
    expect(root.textContent).not.toContain('Track copies');
    expect(root.querySelector('.error')).toBeNull();
  });

  it("says FFmpeg is missing, and leaves the size out when it can't be read", async () => {
    setShell(fakeShell({ review_cache_info: fail('no'), ffmpeg_settings: { installed: false } }).shell);
    const root = render(ReviewCopiesPanel);
    await settled();
    expect(root.querySelector('.error')?.textContent).toBe(
      "FFmpeg isn't installed with this copy of Montaro, so clips have no waveforms or thumbnails. Installing Montaro again puts it back.");
    expect(root.textContent).not.toContain('Track copies');
  });
});
