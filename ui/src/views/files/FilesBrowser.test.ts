// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeShell, failWith } from '../../../test/fake-shell';
import { button, render, settled, type } from '../../../test/mount';
import { acceptDialog, dialogState } from '../../lib/dialog.svelte';
import { setShell } from '../../lib/shell';
import { appStore, clearCachedValues } from '../../lib/store.svelte';
import type { Asset } from '../../lib/types/assets';
import FilesBrowser from './FilesBrowser.svelte';

const file = (path: string, more: Partial<Asset> = {}): Asset => ({
  docId: 'd1', folderName: 'Cards', path, name: path.split('/').pop()!, size: 1000, modifiedMs: 0, blake3: `h-${path}`,
  kind: 'video', tags: ['video'], autoTag: 'video', here: true, thumb: false, mine: false, ownerEmail: 'amy@example.com',
  ...more,
});

const props = (more: Record<string, unknown> = {}) => ({
  workspace: 7, project: 'p1', onAdd: null, owner: 'Jane', isOwner: false, busy: false, adding: '', folder: null,
  onOpenFolder: () => {}, ...more,
});

const listing = (assets: Asset[]) => ({ assets, allTags: [], resolveStandIn: false });
const items = (root: HTMLElement) => [...root.querySelectorAll('.item')].map((el) => el.getAttribute('aria-label'));
const click = (el: Element, init: MouseEventInit = {}) => {
  el.dispatchEvent(new MouseEvent('click', { bubbles: true, ...init }));
  flushSync();
};
const item = (root: HTMLElement, name: string) => root.querySelector(`.item[aria-label="${name}"]`)!;

describe('the files browser', () => {
  beforeEach(() => {
    clearCachedValues();
    localStorage.clear();
    appStore.focusFile = null;
  });

  it('keeps the newer answer when an older load ends after it', async () => {
    const slow: ((value: unknown) => void)[] = [];
    let calls = 0;
    const fake = fakeShell({
      list_assets: () => (++calls === 1 ? new Promise((resolve) => slow.push(resolve)) : listing([file('new.mov')])),
      list_notes: [],
    });
    setShell(fake.shell);
    const root = render(FilesBrowser, props());
    await settled();
    fake.emit('shares-changed');
    await settled();
    expect(items(root)).toEqual(['new.mov']);
    slow[0](listing([file('old.mov')]));
    await settled();
    expect(items(root)).toEqual(['new.mov']);
  });

  it('says it could not load, retries, and keeps the list through a later failure', async () => {
    const fake = fakeShell({ list_assets: failWith('The service is down.', 'service.server_error'), list_notes: [] });
    setShell(fake.shell);
    const root = render(FilesBrowser, props());
    await settled();
    expect(root.textContent).toContain("Couldn't load the files");
    fake.answers.list_assets = listing([file('a.mov')]);
    click(button(root, 'Retry'));
    await settled();
    expect(items(root)).toEqual(['a.mov']);
    fake.answers.list_assets = failWith('The service is down.', 'service.server_error');
    fake.emit('pulls-changed');
    await settled();
    // The held answer stands in for the failed one.
    expect(items(root)).toEqual(['a.mov']);
  });

  it('selects with plain, shift and ctrl clicks, and leaves nothing current after the last ctrl click', async () => {
    const fake = fakeShell({ list_assets: listing([file('a.mov'), file('b.mov'), file('c.mov'), file('d.mov')]), list_notes: [] });
    setShell(fake.shell);
    const root = render(FilesBrowser, props());
    await settled();
    // Shift without an anchor selects just the file.
    click(item(root, 'b.mov'), { shiftKey: true });
    expect(root.querySelector('[aria-label="File details"] h2')?.textContent).toBe('b.mov');
    click(item(root, 'd.mov'), { shiftKey: true });
    expect(root.querySelector('[aria-label="Selected files"] h2')?.textContent).toBe('3 files selected');
    click(item(root, 'c.mov'), { ctrlKey: true });
    expect(root.querySelector('[aria-label="Selected files"] h2')?.textContent).toBe('2 files selected');
    click(item(root, 'a.mov'));
    click(item(root, 'a.mov'), { ctrlKey: true });
    expect(root.querySelector('.file-pane')).toBeNull();
  });

  it('tags files that share content once, and puts the answer on every copy', async () => {
    const fake = fakeShell({
      list_assets: listing([file('a.mov', { blake3: 'same' }), file('b.mov', { blake3: 'same' }), file('c.mov')]),
      list_notes: [],
      set_tags: (args: Record<string, unknown>) =>
        Object.fromEntries((args.assets as { asset: string }[]).map((a) => [a.asset, ['video', String(args.tag)]])),
    });
    setShell(fake.shell);
    const root = render(FilesBrowser, props());
    await settled();
    click(item(root, 'a.mov'));
    click(item(root, 'c.mov'), { shiftKey: true });
    const input = root.querySelector<HTMLInputElement>('input[placeholder="Tag all 3"]')!;
    type(input, 'Sunny Day');
    input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    await settled();
    const sent = fake.calls.filter((c) => c.name === 'set_tags').map((c) => c.args);
    expect(sent).toEqual([{
      workspace: 7, project: 'p1', tag: 'sunny day', on: true,
      assets: [{ asset: 'same', name: 'a.mov' }, { asset: 'h-c.mov', name: 'c.mov' }],
    }]);
    expect(input.value).toBe('');
  });

  it('makes a requested file current once the list is in', async () => {
    const fake = fakeShell({ list_assets: listing([file('a.mov'), file('Day 2/b.mov')]), list_notes: [] });
    setShell(fake.shell);
    appStore.focusFile = { docId: 'd1', path: 'Day 2/b.mov' };
    const root = render(FilesBrowser, props());
    await settled();
    expect(root.querySelector('[aria-label="File details"] h2')?.textContent).toBe('b.mov');
    expect(appStore.focusFile).toBeNull();
  });

  it("shows the core's answer for actions that aren't built, and searches with Escape to clear", async () => {
    const fake = fakeShell({
      list_assets: listing([file('a.mov'), file('b.wav', { kind: 'audio', tags: ['audio', 'music'], autoTag: 'audio' })]),
      list_notes: failWith("This part of Montaro isn't built yet (review and notes).", 'command.not_built'),
      reveal_asset: failWith('That file is no longer in the folder.', 'command.not_built'),
    });
    setShell(fake.shell);
    const root = render(FilesBrowser, props());
    await settled();
    click(item(root, 'a.mov'));
    expect(root.textContent).toContain("This part of Montaro isn't built yet (review and notes).");
    click(button(root, 'Show in File Manager'));
    await settled();
    expect(root.querySelector('[role=alert]')?.textContent).toContain('That file is no longer in the folder.');
    const search = root.querySelector<HTMLInputElement>('input[type=search]')!;
    type(search, 'music');
    expect(items(root)).toEqual(['b.wav']);
    search.dispatchEvent(new KeyboardEvent('keydown', { key: 'Escape', bubbles: true }));
    flushSync();
    expect(items(root)).toEqual(['a.mov', 'b.wav']);
  });

  it('offers the way to add files in an empty scope', async () => {
    const fake = fakeShell({ list_assets: listing([]), list_notes: [] });
    setShell(fake.shell);
    let added = 0;
    const root = render(FilesBrowser, props({ project: null, onAdd: () => added++, isOwner: true }));
    await settled();
    expect(root.querySelector('h2:not(.title)')?.textContent).toBe('Add b-roll, music or sound effects');
    click(button(root, 'Add folder…'));
    expect(added).toBe(1);
    expect(fake.calls.some((c) => c.name === 'list_notes' && c.args.project === null)).toBe(true);
  });

  it('offers to open a project another PC holds only to look, and drops a stale check', async () => {
    const checks: ((value: unknown) => void)[] = [];
    const fake = fakeShell({
      list_assets: listing([file('Cut.drp', { kind: 'other', tags: [], autoTag: '' }), file('Old.drp', { kind: 'other', tags: [], autoTag: '' })]),
      list_notes: [],
      resolve_check: () => new Promise((resolve) => checks.push(resolve)),
      open_in_resolve: (args: Record<string, unknown>) => {
        if (!args.lookOnly) failWith('Bob has this project now. Open it only to look.', 'resolve.project_held')();
        return { file: '/tmp/Cut.drp', launched: false, remappedPaths: 0, offline: [] };
      },
    });
    setShell(fake.shell);
    const root = render(FilesBrowser, props());
    await settled();
    click(item(root, 'Old.drp'));
    click(item(root, 'Cut.drp'));
    await settled();
    const pane = () => root.querySelector('[aria-label="File details"]')!;
    expect(pane().textContent).toContain('Checking its clips…');
    // The first file's answer comes after the user moved on: it is dropped.
    checks[0]({ clips: 9, here: 9, toDownload: [], outside: [], mine: false, noAccess: [] });
    await settled();
    expect(pane().textContent).toContain('Checking its clips…');
    checks[1]({ clips: 1, here: 1, toDownload: [], outside: [], mine: false, noAccess: [] });
    await settled();
    expect(pane().textContent).toContain('1 clip · 1 on this PC');

    click(button(pane(), 'Open in Resolve'));
    await settled();
    expect(dialogState.open).toBe(true);
    expect(root.querySelector('[role=alert]')).toBeNull();
    acceptDialog();
    await settled();
    expect(fake.calls.filter((c) => c.name === 'open_in_resolve').map((c) => c.args.lookOnly)).toEqual([false, true]);
    expect(pane().textContent).toContain("Demo: Resolve wasn't started. The copy for this PC is /tmp/Cut.drp.");
  });

  it('shows a failed preview over the whole picture, without the marks under it, and stops it', async () => {
    localStorage.setItem('assets-view', 'large');
    const fake = fakeShell({
      list_assets: listing([file('a.mov')]),
      list_notes: [],
      preview_url: () => {
        throw new Error('That file is no longer in the folder.');
      },
    });
    setShell(fake.shell);
    const root = render(FilesBrowser, props());
    await settled();
    const tile = item(root, 'a.mov');
    expect(tile.querySelector('.type')?.textContent).toBe('Video');
    click(button(tile as HTMLElement, 'Preview a.mov'));
    await settled();
    expect(tile.querySelector('.preview-error')?.textContent).toBe('That file is no longer in the folder.');
    expect(tile.querySelector('.type')).toBeNull();
    click(button(tile as HTMLElement, 'Stop the preview'));
    expect(tile.querySelector('.preview-error')).toBeNull();
    expect(tile.querySelector('.type')?.textContent).toBe('Video');
  });
});
