// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { fail, fakeShell, settle } from '../../test/fake-shell';
import { treeProject, treeSeries, workspaceRow } from '../../test/records';
import {
  deleteItemFlow, deleteWorkspaceFlow, downloadFiles, ensureDownloadsFolder, groupDownloads, joinWithAnd, offloadFiles,
  removeMemberFlow, resolveMoveNote, setCompleted, shortList, stopSharingNote,
} from './actions';
import { dialogBody, dialogState, settleDialog } from './dialog.svelte';
import { peopleCache } from './people.svelte';
import { setShell } from './shell';
import { appStore } from './store.svelte';

// Waits for the flow to open its dialog and answers it; the dialog as it was shown.
async function answer(reply: unknown) {
  for (let i = 0; i < 20 && !dialogState.open; i++) await settle();
  if (!dialogState.open) throw new Error('no dialog opened');
  const shown = { title: dialogState.title, body: dialogBody(), ok: dialogState.ok, danger: dialogState.danger, choices: dialogState.choices, value: dialogState.value };
  settleDialog(reply);
  return shown;
}

const TREE = {
  series: [treeSeries('s1', 'Season', [treeProject('p1', 'Ep 1'), treeProject('p2', 'Ep 2')])],
  projects: [treeProject('p3', 'Loose')],
};

function core(extra: Record<string, unknown> = {}) {
  const fake = fakeShell({
    account_status: { signedIn: true, email: 'jane@example.com' },
    list_workspaces: [workspaceRow(1, 'Mine')],
    workspace_tree: TREE,
    delete_preview: { projects: [], folders: [], otherPcFolders: [] },
    ...extra,
  });
  setShell(fake.shell);
  return fake;
}

const names = (fake: ReturnType<typeof fakeShell>) => fake.calls.map((c) => c.name);
const callsOf = (fake: ReturnType<typeof fakeShell>, name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);

beforeEach(() => {
  settleDialog(false);
  Object.assign(appStore, { view: 'home', sel: { kind: 'all' }, error: '', list: [workspaceRow(1, 'Mine')], trees: { 1: TREE } });
  peopleCache.byEmail = {};
});

describe('joining texts', () => {
  it.each([
    [[], ''],
    [['x'], 'x'],
    [['x', 'y'], 'x and y'],
    [['a', 'b', 'c', 'd'], 'a, b, c and d'],
  ])('joinWithAnd %j', (texts, joined) => expect(joinWithAnd(texts)).toBe(joined));

  it.each([
    [[], ''],
    [['Stills'], ' This PC stops sharing 1 folder (Stills); the files stay on your disk.'],
    [['A', 'B', 'C'], ' This PC stops sharing 3 folders (A, B and C); the files stay on your disk.'],
  ])('stopSharingNote %j', (folders, note) => expect(stopSharingNote(folders)).toBe(note));

  it.each([
    [['a'], 'a'],
    [['1', '2', '3', '4', '5'], '1, 2, 3, 4, 5'],
    [['1', '2', '3', '4', '5', '6', '7'], '1, 2, 3, 4, 5…'],
  ])('shortList %j', (list, text) => expect(shortList(list)).toBe(text));

  it.each([
    [undefined, ''],
    [{ projects: 0, stuck: [] }, ''],
    [{ projects: 1, stuck: [] }, " 1 Resolve project in Montaro's library now uses the new place."],
    [{ projects: 2, stuck: ['Cut A', 'Cut B'] },
      " 2 Resolve projects in Montaro's library now use the new place. Not updated: Cut A, Cut B. Clips from the old place show as offline there: in Resolve, select them in the Media Pool, right-click, Relink Selected Clips."],
    [{ projects: 0, stuck: ['Cut A'] },
      ' Not updated: Cut A. Clips from the old place show as offline there: in Resolve, select them in the Media Pool, right-click, Relink Selected Clips.'],
  ])('resolveMoveNote %j', (resolve, text) => expect(resolveMoveNote(resolve)).toBe(text));

  it('groups downloads by folder in the order they first appear', () => {
    expect(groupDownloads([
      { docId: 'b', path: 'x' }, { docId: 'a', path: 'y' }, { docId: 'b', path: null }, { docId: 'b', path: 'z' },
      { docId: 'a', path: 'w' },
    ])).toEqual([{ docId: 'b', paths: null }, { docId: 'a', paths: ['y', 'w'] }]);
  });
});

describe('completing and deleting items', () => {
  it('marks an item complete and reloads; a failure lands in the store', async () => {
    const fake = core();
    await setCompleted(1, 'project', 'p3', true);
    expect(callsOf(fake, 'change_item')).toEqual([{ workspace: 1, item: 'project:p3', change: { completed: true } }]);
    expect(names(fake)).toContain('list_workspaces');
    core({ change_item: fail('Only the workspace\'s creator can change it.') });
    await setCompleted(1, 'series', 's1', false);
    expect(appStore.error).toBe("Only the workspace's creator can change it.");
  });

  it('only explains when a folder in it is shared from another PC', async () => {
    const fake = core({ delete_preview: { projects: [], folders: [], otherPcFolders: ["Bob's stills", 'Raw'] } });
    const flow = deleteItemFlow(1, 'project', 'p3', 'Loose');
    const shown = await answer(true);
    await flow;
    expect(shown.title).toBe("Loose can't be deleted yet");
    expect(shown.body).toBe("Folders in it are shared from another PC: Bob's stills and Raw. On that PC, stop sharing them or move them to the asset library, then try again.");
    expect(shown.ok).toBe('OK');
    expect(names(fake)).not.toContain('delete_item');
  });

  it('deletes a project after confirming, and selects its workspace when it was shown', async () => {
    const fake = core({ delete_preview: { projects: [], folders: ['Stills'], otherPcFolders: [] } });
    Object.assign(appStore, { view: 'workspaces', sel: { kind: 'project', workspace: 1, id: 'p3' } });
    const flow = deleteItemFlow(1, 'project', 'p3', 'Loose');
    const shown = await answer(true);
    await flow;
    expect(shown).toMatchObject({
      title: 'Delete the project Loose?',
      body: "This deletes it, with its notes, tags and history in Montaro. This PC stops sharing 1 folder (Stills); the files stay on your disk. Editors keep anything they already downloaded. This can't be undone.",
      ok: 'Delete',
      danger: true,
    });
    expect(callsOf(fake, 'delete_preview')).toEqual([{ workspace: 1, item: 'project:p3', withProjects: true }]);
    expect(callsOf(fake, 'delete_item')).toEqual([{ workspace: 1, item: 'project:p3', withProjects: true }]);
    expect(appStore.sel).toEqual({ kind: 'workspace', workspace: 1 });
  });

  it.each([
    {
      name: 'one project, kept',
      projects: ['Ep 1'],
      reply: 'keep',
      keep: 'Delete only the series, and keep its project outside any series',
      all: 'Delete the series and its 1 project',
      body: "Ep 1 moves out of the series and stays as it is. Editors who could see it only through this series lose access. Editors keep anything they already downloaded. This can't be undone.",
      withProjects: false,
      selected: { kind: 'project', workspace: 1, id: 'p1' },
    },
    {
      name: 'three projects, all deleted',
      projects: ['Ep 1', 'Ep 2', 'Ep 3'],
      reply: 'all',
      keep: 'Delete only the series, and keep its 3 projects outside any series',
      all: 'Delete the series and its 3 projects',
      body: "This deletes Ep 1, Ep 2 and Ep 3, with their notes, tags and history in Montaro. This PC stops sharing 1 folder (Stills); the files stay on your disk. Editors keep anything they already downloaded. This can't be undone.",
      withProjects: true,
      selected: { kind: 'workspace', workspace: 1 },
    },
  ])('deletes a series with $name', async ({ projects, reply, keep, all, body, withProjects, selected }) => {
    const fake = core({ delete_preview: { projects, folders: ['Stills'], otherPcFolders: [] } });
    Object.assign(appStore, { view: 'workspaces', sel: { kind: 'project', workspace: 1, id: 'p1' } });
    const flow = deleteItemFlow(1, 'series', 's1', 'Season');
    for (let i = 0; i < 20 && !dialogState.open; i++) await settle();
    expect(dialogState.title).toBe('Delete the series Season?');
    expect(dialogState.choices?.map((c) => c.label)).toEqual([keep, all]);
    expect(dialogState.value).toBe('keep');
    dialogState.value = reply;
    expect(dialogBody()).toBe(body);
    settleDialog(reply);
    await flow;
    expect(callsOf(fake, 'delete_item')).toEqual([{ workspace: 1, item: 'series:s1', withProjects }]);
    expect(appStore.sel).toEqual(selected);
  });

  it('deletes nothing when the series dialog is cancelled', async () => {
    const fake = core({ delete_preview: { projects: ['Ep 1'], folders: [], otherPcFolders: [] } });
    const flow = deleteItemFlow(1, 'series', 's1', 'Season');
    await answer(false);
    await flow;
    expect(names(fake)).not.toContain('delete_item');
    expect(appStore.error).toBe('');
  });

  it('puts a failed delete into the store', async () => {
    core({ delete_item: fail('That project is gone.') });
    const flow = deleteItemFlow(1, 'project', 'p3', 'Loose');
    await answer(true);
    await flow;
    expect(appStore.error).toBe('That project is gone.');
  });

  it('deletes a workspace and leaves it when it was selected', async () => {
    const fake = core({ workspace_local_folders: ['Stills', 'Raw'] });
    Object.assign(appStore, { view: 'workspaces', sel: { kind: 'library', workspace: 1 } });
    const flow = deleteWorkspaceFlow(1, 'Mine');
    const shown = await answer(true);
    await flow;
    expect(shown).toMatchObject({
      title: 'Delete the workspace Mine?',
      body: "This deletes Mine for everyone: its series, projects, notes, board, tags, history and who can see what. Editors lose access to it. This PC stops sharing 2 folders (Stills and Raw); the files stay on your disk. Files on every PC stay where they are, and editors keep anything they already downloaded. This can't be undone.",
      ok: 'Delete workspace',
      danger: true,
    });
    expect(callsOf(fake, 'delete_workspace')).toEqual([{ workspace: 1 }]);
    expect(appStore.sel).toEqual({ kind: 'all' });
  });
});

describe('removing a member', () => {
  it.each([
    [true, true, ['remove_member']],
    [false, false, []],
  ])('confirmed %s answers %s', async (reply, removed, calls) => {
    const fake = core();
    const flow = removeMemberFlow(1, 'Mine', { userId: 7, email: 'bob.stone@example.com (Edit PC)' });
    const shown = await answer(reply);
    expect(await flow).toBe(removed);
    expect(shown.title).toBe('Remove Bob from Mine?');
    expect(shown.body).toBe("Bob loses access to everything in Mine, and your PC gives the workspace a new key, so they can't read what's written from now on. They keep anything they already downloaded. You can invite them again later.");
    expect(names(fake).filter((n) => n === 'remove_member')).toEqual(calls);
    if (removed) expect(callsOf(fake, 'remove_member')).toEqual([{ workspace: 1, userId: 7 }]);
  });

  it('lets a failure reach the caller', async () => {
    core({ remove_member: fail('The service refused.') });
    const flow = removeMemberFlow(1, 'Mine', { userId: 7, email: 'bob@example.com' });
    await answer(true);
    await expect(flow).rejects.toBe('The service refused.');
  });
});

describe('downloads', () => {
  it('asks nothing when a downloads folder is set', async () => {
    const fake = core({ downloads_folder: { path: '/media/footage/Montaro', free: 1 } });
    expect(await ensureDownloadsFolder()).toBe(true);
    expect(dialogState.open).toBe(false);
    expect(names(fake)).toEqual(['downloads_folder']);
  });

  it.each([
    ['cancelled', false, null, false],
    ['picker closed', true, null, false],
    ['folder chosen', true, '/media/footage/Montaro', true],
  ])('without a folder: %s', async (_, reply, picked, ready) => {
    let folder: string | null = null;
    const fake = core({
      downloads_folder: () => ({ path: folder, free: 0 }),
      pick_folder: picked,
      set_downloads_folder: (args: Record<string, unknown>) => {
        folder = args.path as string;
        return null;
      },
    });
    const flow = ensureDownloadsFolder();
    const shown = await answer(reply);
    expect(await flow).toBe(ready);
    expect(shown.title).toBe('Where should downloads go?');
    expect(shown.body).toBe('Choose one folder for everything you download with Montaro, for example ~/Montaro or a folder on your footage drive. Each workspace and project gets its own folder inside it. You can change it later in Transfers.');
    expect(shown.ok).toBe('Choose a folder…');
    expect(callsOf(fake, 'set_downloads_folder')).toEqual(picked ? [{ path: picked }] : []);
  });

  it.each([
    {
      name: 'two paths of one folder and another whole folder',
      items: [{ docId: 'd1', path: 'a.mov' }, { docId: 'd2', path: null }, { docId: 'd1', path: 'b.mov' }],
      pulls: [['d1', ['a.mov', 'b.mov']], ['d2', null]],
      text: "Downloading 2 folders into this project's folder. Each file is checked with SHA-256 when it arrives.",
    },
    {
      name: 'three paths of one folder',
      items: [{ docId: 'd1', path: 'a' }, { docId: 'd1', path: 'b' }, { docId: 'd1', path: 'c' }],
      pulls: [['d1', ['a', 'b', 'c']]],
      text: "Downloading 3 files into this project's folder. Each file is checked with SHA-256 when it arrives.",
    },
    {
      name: 'one file',
      items: [{ docId: 'd1', path: 'a' }],
      pulls: [['d1', ['a']]],
      text: "Downloading 1 file into this project's folder. Each file is checked with SHA-256 when it arrives.",
    },
  ])('downloads $name', async ({ items, pulls, text }) => {
    const fake = core({
      downloads_folder: { path: '/dl', free: 0 },
      download_target: (args: Record<string, unknown>) => `/dl/Mine/${args.docId}`,
      start_pull: 1,
    });
    expect(await downloadFiles(1, items)).toBe(text);
    expect(callsOf(fake, 'start_pull')).toEqual(pulls.map(([docId, paths]) => ({
      ticket: null, dest: `/dl/Mine/${docId}`, paths, workspace: 1, docId,
    })));
  });

  it('starts nothing without items or without a downloads folder', async () => {
    const fake = core({ downloads_folder: { path: null, free: 0 } });
    expect(await downloadFiles(1, [])).toBe('');
    const flow = downloadFiles(1, [{ docId: 'd1', path: null }]);
    await answer(false);
    expect(await flow).toBe('');
    expect(names(fake)).not.toContain('start_pull');
  });

  it('keeps the downloads already queued when one fails', async () => {
    const fake = core({
      downloads_folder: { path: '/dl', free: 0 },
      download_target: (args: Record<string, unknown>) => {
        if (args.docId === 'd2') throw 'That folder is no longer shared.';
        return '/dl/x';
      },
      start_pull: 1,
    });
    await expect(downloadFiles(1, [{ docId: 'd1', path: null }, { docId: 'd2', path: null }])).rejects.toBe('That folder is no longer shared.');
    expect(callsOf(fake, 'start_pull').map((a) => a.docId)).toEqual(['d1']);
    expect(names(fake)).not.toContain('forget_pull');
  });
});

describe('offloading', () => {
  const check = (more: Record<string, unknown>) => ({
    nonce: 'n-1', files: 9, bytes: 9000, confirmedFiles: 0, confirmedBytes: 0, kept: [], answeredBy: [], ...more,
  });

  it.each([
    [check({ answeredBy: ['Bob (Edit PC)', 'Ann'] }), "Nothing can be offloaded: Bob (Edit PC), Ann didn't confirm any of these files. They all stay."],
    [check({}), "Nothing can be offloaded: the PC that shares these files didn't answer. It has to be on and running Montaro. Every file stays."],
  ])('offloads nothing when no file is confirmed', async (answerOfCheck, text) => {
    const fake = core({ offload_check: answerOfCheck });
    const steps: string[] = [];
    expect(await offloadFiles(1, 'p1', null, (t) => steps.push(t))).toBe(text);
    expect(steps).toEqual(['Asking the PCs that share these files whether they have them right now… (up to 90 seconds)']);
    expect(callsOf(fake, 'offload_check')).toEqual([{ workspace: 1, project: 'p1', files: null }]);
    expect(dialogState.open).toBe(false);
    expect(names(fake)).not.toContain('offload_now');
  });

  it('confirms, lists five kept files, and deletes by the check\'s nonce', async () => {
    const kept = ['k1', 'k2', 'k3', 'k4', 'k5', 'k6', 'k7'];
    const fake = core({
      offload_check: check({ confirmedFiles: 3, confirmedBytes: 1_500_000, kept, answeredBy: ['Bob'] }),
      offload_now: { files: 2, bytes: 1_000_000, changed: ['edited.mov'] },
    });
    const files: [string, string][] = [['d1', 'a.mov']];
    const flow = offloadFiles(1, 'artifacts', files);
    const shown = await answer(true);
    expect(await flow).toBe('Offloaded 2 files (1.00 MB). 1 file stayed because your copy differs or is in use: edited.mov.');
    expect(shown).toMatchObject({
      title: 'Offload 3 files (1.50 MB) from this PC?',
      body: 'Bob confirmed them just now. Montaro checks each of your copies with SHA-256 and deletes only exact copies; files you changed or made stay. 7 files stay, because no other PC confirmed them: k1, k2, k3, k4, k5…. Deleted files skip the Trash. You can download them again any time.',
      ok: 'Offload',
      danger: true,
    });
    expect(callsOf(fake, 'offload_check')).toEqual([{ workspace: 1, project: 'artifacts', files }]);
    expect(callsOf(fake, 'offload_now')).toEqual([{ nonce: 'n-1' }]);
  });

  it('words one confirmed and one kept file, and deletes nothing on cancel', async () => {
    const fake = core({ offload_check: check({ confirmedFiles: 1, confirmedBytes: 999, kept: ['solo.wav'], answeredBy: ['Bob'] }) });
    const flow = offloadFiles(1, null, null);
    const shown = await answer(false);
    expect(await flow).toBe('');
    expect(shown.title).toBe('Offload 1 file (999 B) from this PC?');
    expect(shown.body).toBe('Bob confirmed it just now. Montaro checks each of your copies with SHA-256 and deletes only exact copies; files you changed or made stay. 1 file stays, because no other PC confirmed it: solo.wav. Deleted files skip the Trash. You can download them again any time.');
    expect(names(fake)).not.toContain('offload_now');
  });

  it('lets the core\'s refusal reach the caller', async () => {
    core({ offload_check: fail("Freeing space isn't built yet.") });
    await expect(offloadFiles(1, null, null)).rejects.toBe("Freeing space isn't built yet.");
  });
});
