// @vitest-environment jsdom
import { beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { treeProject, treeSeries, workspaceRow } from '../../test/records';
import { setShell } from './shell';
import {
  allProjects, appStore, cachedCall, connection, clearCachedValues, isEditorOnly, loadWorkspaces, needsDownloadsFolder,
  reloadAndRoute,
} from './store.svelte';

const TREE = {
  series: [treeSeries('s1', 'Season', [treeProject('p1', 'Ep 1')])],
  projects: [treeProject('p2', 'Loose')],
};

function signedIn(extra: Record<string, unknown> = {}) {
  return fakeShell({
    account_status: { signedIn: true, email: 'jane@example.com' },
    list_workspaces: [workspaceRow(1, 'Mine'), workspaceRow(2, 'Theirs', 'editor')],
    workspace_tree: TREE,
    workspace_access: { people: [{ scopes: [] }, { scopes: ['ws'], has: ['library'] }] },
    ...extra,
  });
}

function deferred<T>() {
  let resolve!: (value: T) => void;
  const promise = new Promise<T>((r) => (resolve = r));
  return { promise, resolve };
}

describe('the loader', () => {
  beforeEach(() => {
    localStorage.clear();
    Object.assign(appStore, { signedIn: null, email: '', list: [], trees: {}, libOk: {}, artOk: {}, error: '', sel: { kind: 'all' } });
  });

  it('fills the store, decides library rights and keeps an offline copy', async () => {
    const fake = signedIn();
    setShell(fake.shell);
    await loadWorkspaces();
    expect(appStore.list.map((w) => w.name)).toEqual(['Mine', 'Theirs']);
    expect(appStore.libOk).toEqual({ 1: true, 2: true });
    expect(appStore.artOk).toEqual({ 1: true, 2: false });
    expect(fake.calls.filter((c) => c.name === 'workspace_access')).toEqual([{ name: 'workspace_access', args: { workspace: 2 } }]);
    expect(JSON.parse(localStorage.getItem('tree:jane@example.com')!).list).toHaveLength(2);
  });

  it('removes every offline copy on this PC when signed out', async () => {
    localStorage.setItem('tree:jane@example.com', '{"list":[]}');
    localStorage.setItem('tree:other@example.com', '{"list":[]}');
    localStorage.setItem('sidebar-collapsed', '1');
    setShell(fakeShell({ account_status: { signedIn: false, email: null } }).shell);
    appStore.list = [workspaceRow(1, 'Mine')];
    await loadWorkspaces();
    expect(appStore.signedIn).toBe(false);
    expect(appStore.list).toEqual([]);
    expect(Object.keys(localStorage)).toEqual(['sidebar-collapsed']);
  });

  it('starts from the offline copy when the first load fails, and never empties a shown list', async () => {
    localStorage.setItem('tree:jane@example.com', JSON.stringify({ list: [{ id: 9, name: 'Saved' }], trees: {}, lib: {}, art: {} }));
    setShell(signedIn({ list_workspaces: () => { throw "Montaro can't reach its server."; } }).shell);
    await loadWorkspaces();
    expect(appStore.list.map((w) => w.name)).toEqual(['Saved']);
    expect(appStore.error).toBe("Montaro can't reach its server.");
    appStore.list = [workspaceRow(3, 'Shown')];
    await loadWorkspaces();
    expect(appStore.list.map((w) => w.name)).toEqual(['Shown']);
  });

  it('drops the answer of an older run that arrives after a newer one', async () => {
    const first = deferred<unknown>();
    let calls = 0;
    setShell(signedIn({
      list_workspaces: () => (++calls === 1 ? first.promise : [{ id: 2, name: 'New', role: 'owner' }]),
    }).shell);
    const older = loadWorkspaces();
    await loadWorkspaces();
    first.resolve([{ id: 1, name: 'Old', role: 'owner' }]);
    await older;
    expect(appStore.list.map((w) => w.name)).toEqual(['New']);
  });

  it('routes after sign-in', async () => {
    setShell(signedIn({
      list_workspaces: [{ id: 2, name: 'Theirs', role: 'editor' }],
      downloads_folder: { path: null, free: 0 },
    }).shell);
    await reloadAndRoute();
    expect(isEditorOnly()).toBe(true);
    expect(await needsDownloadsFolder()).toBe(true);
    expect(appStore.view).toBe('downloads');
    setShell(signedIn({ list_workspaces: [] }).shell);
    await reloadAndRoute();
    expect(appStore.view).toBe('start');
  });

  it('shows every workspace again when the selected one is gone', async () => {
    setShell(signedIn().shell);
    appStore.sel = { kind: 'project', workspace: 5, id: 'p9' };
    await loadWorkspaces();
    expect(appStore.sel).toEqual({ kind: 'all' });
    appStore.sel = { kind: 'series', workspace: 1, id: 's1' };
    await loadWorkspaces();
    expect(appStore.sel).toEqual({ kind: 'series', workspace: 1, id: 's1' });
  });

  it('lists projects of series first', () => {
    expect(allProjects(TREE).map((p) => [p.name, p.seriesName])).toEqual([['Ep 1', 'Season'], ['Loose', undefined]]);
  });
});

describe('cachedCall', () => {
  beforeEach(() => {
    clearCachedValues();
    connection.offline = false;
  });

  it('answers a remembered value at once while offline', async () => {
    setShell(fakeShell().shell);
    await cachedCall('k', async () => 1);
    connection.offline = true;
    const never = new Promise<number>(() => {});
    await expect(cachedCall('k', () => never)).resolves.toEqual({ value: 1, stale: true });
  });

  it('answers the remembered value after 2.5 s and remembers the late answer', async () => {
    vi.useFakeTimers();
    try {
      setShell(fakeShell({ connection_status: { signedIn: true, serverOk: true } }).shell);
      await cachedCall('k', async () => 'old');
      const slow = cachedCall('k', () => new Promise((r) => setTimeout(() => r('new'), 3000)));
      await vi.advanceTimersByTimeAsync(2500);
      await expect(slow).resolves.toEqual({ value: 'old', stale: true });
      await vi.advanceTimersByTimeAsync(500);
      connection.offline = true;
      await expect(cachedCall('k', () => new Promise(() => {}))).resolves.toEqual({ value: 'new', stale: true });
    } finally {
      vi.useRealTimers();
    }
  });

  it('fails after 2.5 s offline without a remembered value', async () => {
    vi.useFakeTimers();
    try {
      setShell(fakeShell().shell);
      connection.offline = true;
      const hanging = cachedCall('none', () => new Promise(() => {}));
      const seen = expect(hanging).rejects.toThrow("Montaro's server can't be reached right now.");
      await vi.advanceTimersByTimeAsync(2500);
      await seen;
    } finally {
      vi.useRealTimers();
    }
  });
});
