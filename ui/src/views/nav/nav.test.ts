// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { fail, fakeShell } from '../../../test/fake-shell';
import { treeProject, treeSeries, workspaceRow } from '../../../test/records';
import { setShell } from '../../lib/shell';
import { appStore } from '../../lib/store.svelte';
import { commitEditor, loadCounts, loadOrder, nav, openEditor, placeItem } from './nav.svelte';

const TREE = { series: [treeSeries('s1', 'Season', [treeProject('p1', 'Ep 1'), treeProject('p2', 'Ep 2')])], projects: [] };

beforeEach(() => {
  Object.assign(appStore, { list: [workspaceRow(1, 'Mine')], trees: { 1: TREE }, error: '', open: {}, sel: { kind: 'all' } });
  Object.assign(nav, { order: {}, editor: null, editorError: '', editorBusy: false, counts: null });
});

describe('the sidebar state', () => {
  it('keeps the local order when storing it fails, and shows why', async () => {
    const fake = fakeShell({ set_ui_order: fail('That order is too long.') });
    setShell(fake.shell);
    await placeItem('s:s1', 'p2', 'p1', 'before');
    expect(nav.order['s:s1']).toEqual(['p2', 'p1']);
    expect(appStore.error).toBe('That order is too long.');
  });

  it('keeps what it had when the order or the counts cannot be read', async () => {
    nav.order = { ws: ['1'] };
    nav.counts = { download: 1, send: 0, stopped: 0, unsent: 0 };
    setShell(fakeShell({ ui_order: fail('database is locked'), transfer_counts: fail('no') }).shell);
    await loadOrder();
    await loadCounts();
    expect(nav.order).toEqual({ ws: ['1'] });
    expect(nav.counts).toEqual({ download: 1, send: 0, stopped: 0, unsent: 0 });
  });

  it('opens a new project editor inside its series, expanded, and commits it once', async () => {
    let answer!: (id: string) => void;
    const fake = fakeShell({
      create_project: () => new Promise((resolve) => (answer = resolve)),
      account_status: { signedIn: true, email: 'jane@example.com' },
      list_workspaces: [workspaceRow(1, 'Mine')],
      workspace_tree: TREE,
    });
    setShell(fake.shell);
    openEditor({ mode: 'project', workspace: 1, series: 's1' });
    expect(appStore.open).toEqual({ 1: true, 's:s1': true });
    nav.editor!.value = '  Ep 3 ';
    const first = commitEditor();
    const second = commitEditor();
    await Promise.resolve();
    answer('p3');
    await Promise.all([first, second]);
    expect(fake.calls.filter((c) => c.name === 'create_project').map((c) => c.args)).toEqual([{ workspace: 1, name: 'Ep 3', series: 's1' }]);
    expect(nav.editor).toBeNull();
    expect(appStore.sel).toEqual({ kind: 'project', workspace: 1, id: 'p3' });
    expect(appStore.view).toBe('workspaces');
  });

  it('closes a blank editor on commit without calling the core', async () => {
    const fake = fakeShell();
    setShell(fake.shell);
    openEditor({ mode: 'series', workspace: 1 });
    nav.editor!.value = '   ';
    await commitEditor();
    expect(nav.editor).toBeNull();
    expect(fake.calls).toEqual([]);
  });
});
