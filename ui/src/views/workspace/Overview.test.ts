// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { fakeShell } from '../../../test/fake-shell';
import { button, render, settled } from '../../../test/mount';
import { treeProject, treeSeries, workspaceRow } from '../../../test/records';
import { acceptDialog, dialogState } from '../../lib/dialog.svelte';
import { setShell } from '../../lib/shell';
import { appStore } from '../../lib/store.svelte';
import type { Share } from '../../lib/types/shares';
import Overview from './Overview.svelte';

const localShare = (id: number, folder: string, workspaceId: number | null): Share =>
  ({ id, folder, workspaceId, project: null, files: id, bytes: 1500 * id }) as Share;

describe('the overview of all workspaces', () => {
  beforeEach(() => {
    appStore.email = 'jane@example.com';
    appStore.list = [workspaceRow(1, 'Studio'), workspaceRow(2, 'Their channel', 'editor')];
    appStore.trees = {
      1: { series: [treeSeries('s1', 'Shows', [treeProject('p1', 'Ep 1'), treeProject('p2', 'Ep 2')])], projects: [] },
      2: { series: [], projects: [treeProject('p3', 'Only one')] },
    };
    appStore.sel = { kind: 'all' };
  });

  const props = (shares: Share[], reloads: string[]) => ({
    localShares: shares,
    busy: false,
    act: async (run: () => Promise<void>) => run(),
    reload: async () => void reloads.push('reload'),
  });

  it('shows a card per workspace and selects what is pressed', () => {
    const root = render(Overview, props([], []));
    const cards = [...root.querySelectorAll('.card')].map((c) => c.textContent!.replace(/\s+/g, ' ').trim());
    expect(cards).toEqual([
      'Studio J Yours · 1 series · 2 projects',
      "Their channel O You're an editor · 0 series · 1 project",
      '+ New or join a workspace',
    ]);
    expect(root.textContent).not.toContain('Folders not in a workspace');
    (root.querySelectorAll('.card')[1] as HTMLButtonElement).click();
    expect(appStore.sel).toEqual({ kind: 'workspace', workspace: 2 });
    expect(appStore.view).toBe('workspaces');
    button(root, '+ New or join a workspace').click();
    expect(appStore.sel).toEqual({ kind: 'add' });
  });

  it('stops sharing a folder outside any workspace only after asking', async () => {
    const fake = fakeShell();
    setShell(fake.shell);
    const reloads: string[] = [];
    const root = render(Overview, props([localShare(1, '/home/jane/Old', null), localShare(2, '/home/jane/In', 1)], reloads));
    expect(root.textContent).toContain('Folders not in a workspace');
    expect(root.textContent).toContain('/home/jane/Old');
    expect(root.textContent).toContain('1 file, 1.50 KB');
    expect(root.textContent).not.toContain('/home/jane/In');

    button(root, 'Stop sharing').click();
    await settled();
    expect(dialogState).toMatchObject({ open: true, title: 'Stop sharing this folder?', ok: 'Stop sharing', danger: true });
    expect(dialogState.body).toBe('/home/jane/Old\n\nYour files stay where they are.');
    acceptDialog();
    await settled();
    expect(fake.calls.filter((c) => c.name === 'remove_share').map((c) => c.args)).toEqual([{ id: 1 }]);
    expect(reloads).toEqual(['reload']);
  });
});
