import { describe, expect, it } from 'vitest';
import { treeProject, workspaceRow } from '../../../test/records';
import type { WorkspacePerson } from '../../lib/types/access';
import type { ConnectionStatus, WorkspaceShare } from '../../lib/types/app';
import type { Pull, PullStatus } from '../../lib/types/pulls';
import type { Note, Task } from '../../lib/types/review';
import type { ActivityEntry, Tree } from '../../lib/types/structure';
import {
  almostFull, caughtUpText, connectionChip, connectionDetails, creatorChecklist, downloadedSize, editorChecklist,
  inProgress, needsEmptyText, needsYou, offeredShares,
  recentProjects, removedText, shareFilesText, showCreatorChecklist, showEditorChecklist, transfersCard,
  type HomeData, type HomeMap, type ShownInput,
} from './home';

const person = (email: string, role: 'owner' | 'editor' = 'editor'): WorkspacePerson => ({
  userId: 1, email, role, devices: [], creator: role === 'owner', roleId: null, scopes: [], has: [],
});

const share = (more: Partial<WorkspaceShare> = {}): WorkspaceShare => ({
  docId: 'share:1', folderName: 'Footage', folderPath: '/f', projectFolder: false, files: 3, bytes: 3000, pending: 0,
  catalog: [], haveFiles: 0, haveBytes: 0, haveIndex: [], ownerEmail: 'owner@example.com', deviceName: 'PC',
  updatedAt: 0, mine: false, localId: null, project: null, ...more,
});

const entry = (more: Partial<ActivityEntry> = {}): ActivityEntry => ({
  at: 100, kind: 'shared', text: 'x', who: 'You', mine: true, workspace: 1, project: null, ...more,
});

const data = (more: Partial<HomeData> = {}): HomeData => ({
  shares: [], access: { owner: true, people: [person('me@example.com', 'owner')] }, feed: [], notes: [], tasks: [], ...more,
});

const pull = (status: PullStatus, more: Partial<Pull> = {}): Pull => ({
  id: 1, ticket: '', dest: '/d', paths: null, status, createdAt: 0, updatedAt: 0, files: null, bytes: null,
  alreadyLocal: null, payloadBytes: null, secs: null, route: null, verifiedOk: null, error: null, attempts: 0,
  nextTryAt: 0, note: null, label: null, workspaceId: 1, docId: null, ...more,
});

const tree = (...projects: ReturnType<typeof treeProject>[]): Tree => ({ series: [], projects });

const owned = workspaceRow(1, 'Channel');
const editing = workspaceRow(2, 'Their channel', 'editor');

describe('the creator checklist', () => {
  const base = { workspace: owned, data: data(), tree: tree(treeProject('p1', 'Ep 1')), invited: false, firstPull: false, recoveryPending: false };
  const done = (input: Partial<typeof base>) => creatorChecklist({ ...base, ...input }).map((i) => i.done);

  it.each([
    ['a new user without a workspace', { workspace: undefined, data: undefined, tree: undefined }, [false, false, false, false, false, true]],
    ['a fresh workspace with a recovery key to save', { recoveryPending: true }, [true, false, false, false, false, false]],
    ['a folder of its own shared', { data: data({ shares: [share({ mine: true })] }) }, [true, true, false, false, false, true]],
    ["another PC's folder is not the user's footage", { data: data({ shares: [share()] }) }, [true, false, false, false, false, true]],
    ['an invite sent from this PC, nobody joined', { invited: true }, [true, false, true, false, false, true]],
    ['an editor joined', { data: data({ access: { owner: true, people: [person('me@example.com', 'owner'), person('ed@example.com')] } }) }, [true, false, true, true, false, true]],
    ["the editor's verified download in the feed", { data: data({ feed: [entry({ kind: 'pulled', mine: false, who: 'ed@example.com' })] }) }, [true, false, false, false, true, true]],
    ["this PC's own download counts for nothing", { data: data({ feed: [entry({ kind: 'pulled', mine: true })] }) }, [true, false, false, false, false, true]],
    ['the first download remembered on this PC', { firstPull: true }, [true, false, false, false, true, true]],
  ])('%s', (_, input, expected) => {
    expect(done(input)).toEqual(expected);
  });

  it('starts at the first open project, else the asset library', () => {
    const items = creatorChecklist({ ...base, tree: tree(treeProject('p0', 'Old', { completed: true }), treeProject('p1', 'Ep 1')) });
    expect(items[1].action).toEqual({ kind: 'select', sel: { kind: 'project', workspace: 1, id: 'p1' } });
    expect(items[2].action).toEqual({ kind: 'select', sel: { kind: 'project', workspace: 1, id: 'p1' }, drawer: 'access' });
    const bare = creatorChecklist({ ...base, tree: tree() });
    expect(bare[1].action).toEqual({ kind: 'select', sel: { kind: 'library', workspace: 1 } });
    expect(bare[2].action).toEqual({ kind: 'select', sel: { kind: 'workspace', workspace: 1 } });
  });
});

describe('the editor checklist', () => {
  const base = { list: [editing], map: { 2: data() } as HomeMap, downloadsSet: false, pulls: [] as Pull[] };
  const items = (input: Partial<typeof base>) => editorChecklist({ ...base, ...input });

  it.each([
    ['joined, nothing shared yet', {}, [true, false, false, false]],
    ['a downloads folder chosen', { downloadsSet: true }, [true, true, false, false]],
    ['an empty folder shared is not footage', { map: { 2: data({ shares: [share({ files: 0 })] }) } }, [true, false, false, false]],
    ['footage shared', { map: { 2: data({ shares: [share()] }) } }, [true, false, true, false]],
    ['some of it here', { map: { 2: data({ shares: [share({ haveFiles: 1 })] }) } }, [true, false, true, true]],
    ['a finished download', { pulls: [pull('done')] }, [true, false, false, true]],
  ])('%s', (_, input, expected) => {
    expect(items(input).map((i) => i.done)).toEqual(expected);
  });

  it("names the creator and waits on step 3 until something is shared", () => {
    const [, , third, fourth] = items({ downloadsSet: true });
    expect(third.label).toBe('Owner shares footage with you');
    expect(third.action).toEqual({ kind: 'waiting' });
    expect(fourth.action).toEqual({ kind: 'waiting' });
    const nameless = editorChecklist({ ...base, list: [{ ...editing, owner_email: '' }] });
    expect(nameless[2].label).toBe('Your creator shares footage');
    const ready = items({ map: { 2: data({ shares: [share({ docId: 'share:9' })] }) } });
    expect(ready[3].action).toMatchObject({ kind: 'download', workspace: editing, share: { docId: 'share:9' } });
  });
});

describe('what a folder to download offers', () => {
  const two = [share({ docId: 'share:a' }), share({ docId: 'share:b', project: 'p1' })];
  it.each<[string, Partial<HomeData>, Pull[], string[]]>([
    ['both, rights not known', {}, [], ['share:a', 'share:b']],
    ['not the one already downloading', {}, [pull('running', { workspaceId: 2, docId: 'share:a' })], ['share:b']],
    ['not the one queued', {}, [pull('queued', { workspaceId: 2, docId: 'share:b' })], ['share:a']],
    ['not where the role lacks Download', { rights: { library: 1, 'project:p1': 3 } }, [], ['share:b']],
    ['neither without access', { rights: { library: 0, 'project:p1': 0 } }, [], []],
  ])('%s', (_, more, pulls, docIds) => {
    expect(offeredShares(editing, data({ shares: two, ...more }), pulls).map((s) => s.docId)).toEqual(docIds);
  });

  it('the checklist starts one that can start', () => {
    const items = editorChecklist({
      list: [editing], downloadsSet: true, pulls: [pull('running', { workspaceId: 2, docId: 'share:a' })],
      map: { 2: data({ shares: two }) },
    });
    expect(items[3].action).toMatchObject({ kind: 'download', share: { docId: 'share:b' } });
  });

  it.each([
    [[], 'All caught up: everything shared with you is on this PC.'],
    [[pull('done', { workspaceId: 2 })], 'All caught up: everything shared with you is on this PC.'],
    [[pull('running', { workspaceId: 3 })], 'All caught up: everything shared with you is on this PC.'],
    [[pull('running', { workspaceId: 2 })], 'Nearly there: the rest of what is shared with you is on its way. Transfers shows how far it is.'],
  ])('nothing left to start, with downloads %j', (pulls, text) => expect(caughtUpText(editing, pulls as Pull[])).toBe(text));
});

describe('which checklist shows', () => {
  const shown = (more: Partial<ShownInput>): ShownInput => ({
    signedIn: true, offline: false, list: [], map: {}, dismissed: () => false, ...more,
  });
  const creator = (input: ShownInput) =>
    showCreatorChecklist(input, creatorChecklist({ workspace: input.list.find((w) => w.role === 'owner'), data: input.map[1], tree: undefined, invited: false, firstPull: false, recoveryPending: false }));
  const editor = (input: ShownInput) =>
    showEditorChecklist(input, editorChecklist({ list: input.list, map: input.map, downloadsSet: false, pulls: [] }));

  it.each([
    ['a new user', shown({}), true, false],
    ['a new user while offline', shown({ offline: true }), false, false],
    ['signed out', shown({ signedIn: false }), false, false],
    ["an owner whose workspace's answers are not in yet", shown({ list: [owned] }), false, false],
    ['an owner', shown({ list: [owned], map: { 1: data() } }), true, false],
    ['an owner who hid it', shown({ list: [owned], map: { 1: data() }, dismissed: (id) => id === 1 }), false, false],
    ['an editor only', shown({ list: [editing], map: { 2: data() } }), false, true],
    ['an editor who hid it', shown({ list: [editing], map: { 2: data() }, dismissed: (id) => id === null }), false, false],
    ['an owner who also edits', shown({ list: [editing, owned], map: { 1: data(), 2: data() } }), true, false],
  ])('%s', (_, input, creatorShown, editorShown) => {
    expect([creator(input), editor(input)]).toEqual([creatorShown, editorShown]);
  });
});

describe('"Needs you"', () => {
  const note = (i: number, more: Partial<Note> = {}): Note => ({
    id: `note:${i}`, project: 'p1', docId: 'share:1', path: `clip${i}.mp4`, name: `clip${i}.mp4`, blake3: '', atMs: null,
    text: `note ${i}`, color: 'Blue', kind: 'note', done: false, doneBy: null, author: 'ed@example.com (Edit PC)',
    createdMs: 1_700_000_000_000 + i * 1000, url: null, ...more,
  });
  const task = (more: Partial<Task> = {}): Task => ({
    id: 'task:1', project: null, title: 'Cut the intro', status: 'todo', assignee: 'Me@Example.com', note: null, order: 0,
    author: 'ed@example.com', createdMs: 1_700_000_100_000, ...more,
  });
  const input = (d: HomeData, pulls: Pull[] = []) => ({
    email: 'me@example.com', list: [owned], map: { 1: d }, trees: { 1: tree(treeProject('p1', 'Ep 1')) }, pulls,
  });

  it('keeps the newest eight of nine', () => {
    const entries = needsYou(input(data({ notes: Array.from({ length: 9 }, (_, i) => note(i)) })));
    expect(entries.map((e) => e.text)).toEqual([8, 7, 6, 5, 4, 3, 2, 1].map((i) => `note ${i}`));
  });

  it('leaves out done notes, own notes and cards of others or done', () => {
    const d = data({
      notes: [note(1, { done: true }), note(2, { author: 'me@example.com (This PC)' }), note(3, { kind: 'flag' })],
      tasks: [task({ assignee: 'ed@example.com' }), task({ status: 'done' }), task({ id: 'task:2', project: 'p1' })],
    });
    const entries = needsYou(input(d));
    expect(entries.map((e) => [e.kind, e.who, e.text, e.where])).toEqual([
      ['Card', 'Ed', 'Cut the intro', 'Ep 1'],
      ['Flag', 'Ed:', 'note 3', 'clip3.mp4 · Ep 1'],
    ]);
    expect(entries[0].action).toEqual({ kind: 'select', sel: { kind: 'project', workspace: 1, id: 'p1' }, drawer: 'board' });
    expect(entries[1].action).toEqual({
      kind: 'select', sel: { kind: 'project', workspace: 1, id: 'p1' }, focusFile: { docId: 'share:1', path: 'clip3.mp4' },
    });
  });

  it('lists failed downloads by their time in seconds', () => {
    const entries = needsYou(input(data({ notes: [note(1)] }), [
      pull('failed', { label: 'Footage', error: 'the other PC went away', updatedAt: 1_800_000_000 }),
      pull('failed', { updatedAt: 1 }),
      pull('running'),
    ]));
    expect(entries.map((e) => [e.kind, e.text, e.where])).toEqual([
      ['Download', "Footage didn't finish", 'the other PC went away'],
      ['Note', 'note 1', 'clip1.mp4 · Ep 1'],
      ['Download', "A download didn't finish", ''],
    ]);
  });
});

describe('transfer and project rows', () => {
  it.each([
    [[], null],
    [[pull('done'), pull('paused')], null],
    [[pull('running'), pull('queued'), pull('running')], { state: '2 running', stopped: '' }],
    [[pull('queued'), pull('waiting')], { state: '2 waiting', stopped: '' }],
    [[pull('failed')], { state: 'Stopped', stopped: '1 download stopped: open Transfers to try again' }],
    [[pull('waiting'), pull('failed'), pull('failed')], { state: '1 waiting', stopped: '2 downloads stopped: open Transfers to try again' }],
  ])('the transfers card of %j', (pulls, card) => {
    expect(transfersCard(pulls as Pull[])).toEqual(card);
  });

  it('"In progress" writes one file as one', () => {
    expect(inProgress([pull('queued', { label: 'all of Day 1 (1 files)' }), pull('done', { label: 'x' })])).toEqual([
      { id: 1, label: 'All of Day 1 (1 file)', state: 'Starting shortly' },
    ]);
  });

  it.each([
    [0, "You're all caught up. Notes from others, cards for you and stopped downloads show up here."],
    [1, 'Nothing needs you now. Notes from others, cards for you and stopped downloads show up here.'],
  ])('"Needs you" empty with %i in progress', (count, text) => expect(needsEmptyText(count)).toBe(text));

  it.each([
    ['Downloaded Footage: 12.3 MB, every file verified', '12.3 MB'],
    ['Downloaded B-roll: 999 B, every file verified, slower route', '999 B'],
    ['Downloaded Footage, every file verified', null],
  ])('the size in %j', (text, size) => {
    expect(downloadedSize(text)).toBe(size);
  });

  it.each([
    [share({ files: 3, bytes: 1500 }), '3 files, 1.50 KB'],
    [share({ files: 1, bytes: 10 }), '1 file, 10 B'],
    [share({ files: 3, haveFiles: 1 }), '1 of 3 files here'],
  ])('a share to download reads %#', (s, text) => {
    expect(shareFilesText(s)).toBe(text);
  });

  it('sorts open projects by their last activity and counts their files', () => {
    const trees = { 1: tree(treeProject('a', 'A'), treeProject('b', 'B'), treeProject('c', 'C', { completed: true })), 2: tree(treeProject('d', 'D')) };
    const map: HomeMap = {
      1: data({
        shares: [share({ project: 'a', files: 2, bytes: 20 }), share({ project: 'a', files: 1, bytes: 5 })],
        feed: [
          entry({ at: 300, project: 'b', kind: 'pulled', mine: false, who: 'ed@example.com' }),
          entry({ at: 200, project: 'a' }),
          entry({ at: 100, project: 'b', kind: 'pulled', mine: true }),
        ],
      }),
    };
    const rows = recentProjects([owned, editing], trees, map);
    // a download is not a change of the project: B's last change is none, its last download stays
    expect(rows.map((r) => [r.name, r.files, r.bytes, r.last?.at ?? 0, r.lastPull?.at ?? 0])).toEqual([
      ['A', 3, 25, 200, 0],
      ['B', 0, 0, 0, 300],
      ['D', null, 0, 0, 0],
    ]);
  });
});

describe('the connection chip', () => {
  const status = (more: Partial<ConnectionStatus>): ConnectionStatus => ({
    signedIn: true, email: 'me@example.com', serverOk: true, engineStarted: true, reachableFromOutside: true, problems: [],
    lastRoute: null, routeHint: null, relay: 'relay.example.com', relayRestart: false, ...more,
  });

  it.each([
    [{ signedIn: false, serverOk: null }, false, 'Not signed in', true],
    [{ serverOk: false }, false, 'Server not reachable', true],
    [{}, true, 'Server not reachable', true],
    [{}, false, 'Connected', false],
    [{ reachableFromOutside: false }, false, 'Connected · this network only', true],
  ])('%j, offline %s: %s', (more, offline, text, warn) => {
    expect(connectionChip(status(more), offline)).toEqual({ text, warn });
  });

  it('explains the route and a relay change', () => {
    expect(connectionDetails(status({ reachableFromOutside: false, routeHint: 'Open UDP port 4433.', relayRestart: true }))).toEqual([
      'Signed in as me@example.com',
      "Montaro's server is reachable.",
      'Transfers work on this network only for now.',
      'Open UDP port 4433.',
      "When two PCs can't connect directly, transfers go through relay.example.com. Restart Montaro (tray › Quit, then open it) to switch to the relay the server lists now.",
    ]);
    expect(connectionDetails(status({ serverOk: false, engineStarted: false, reachableFromOutside: false })).slice(1)).toEqual([
      "Montaro's server can't be reached.",
      'Transfers are starting…',
      "When two PCs can't connect directly, transfers go through relay.example.com.",
    ]);
  });
});

describe('drives and leftovers', () => {
  const drive = (free: number, montaro: number) => ({ root: '/media/footage', label: '', total: 1000, free, montaro, other: 0, downloadsHere: false });

  it.each([
    [drive(40, 10), true],
    [drive(40, 0), false],
    [drive(50, 10), false],
  ])('%j is almost full: %s', (d, full) => {
    expect(almostFull([d]).length === 1).toBe(full);
  });

  it('names the files that stayed, at most five', () => {
    expect(removedText({ files: 2, bytes: 2000, changed: [] })).toBe('Removed 2 files (2.00 KB).');
    expect(removedText({ files: 1, bytes: 5, changed: ['a', 'b', 'c', 'd', 'e', 'f'] })).toBe(
      'Removed 1 file (5 B). 6 files stayed because they differ from what was downloaded: a, b, c, d, e.',
    );
  });
});
