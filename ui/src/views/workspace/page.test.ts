import { describe, expect, it } from 'vitest';
import type { Selection } from '../../lib/store.svelte';
import type { WorkspaceShare } from '../../lib/types/app';
import type { WorkspacePerson } from '../../lib/types/access';
import type { ProjectVersions, VersionRow } from '../../lib/types/resolve';
import type { ActivityEntry } from '../../lib/types/structure';
import { treeProject, treeSeries } from '../../../test/records';
import {
  alsoSharedText,
  downloadAllQuestion, editorsCell, filesText, folderNameOf, lastChange, pageTitle, parentFolder, placeOf, placeShares,
  projectRows, queuedText, workspaceProjects, scopeKeyOf, scopePhrase, sharesToDownload, shownDrawer, tabsFor, versionSummary,
} from './page';

const share = (docId: string, more: Partial<WorkspaceShare> = {}): WorkspaceShare => ({
  docId, folderName: docId, folderPath: `/f/${docId}`, projectFolder: false, files: 2, bytes: 2000, pending: 0, catalog: [],
  haveFiles: 0, haveBytes: 0, haveIndex: [], ownerEmail: 'ann@example.com', deviceName: 'PC', updatedAt: 0, mine: false,
  localId: null, project: null, ...more,
});

const person = (email: string, has: string[], role: 'owner' | 'editor' = 'editor'): WorkspacePerson => ({
  userId: email.length, email, role, devices: [], creator: role === 'owner', roleId: null, scopes: has,
  has: has as WorkspacePerson['has'],
});

const entry = (project: string | null, who: string, mine = false, at = 1000): ActivityEntry => ({
  at, kind: 'share', text: '', who, mine, workspace: 1, project,
});

const tree = {
  series: [treeSeries('s1', 'Shows', [treeProject('p1', 'Episode 1')])],
  projects: [treeProject('p2', 'Trailer')],
};

describe('selection keys', () => {
  it.each<[Selection, string | null, string | null, string]>([
    [{ kind: 'all' }, null, null, 'Workspaces'],
    [{ kind: 'add' }, null, null, 'New or join a workspace'],
    [{ kind: 'workspace', workspace: 1 }, 'ws', null, 'Studio'],
    [{ kind: 'library', workspace: 1 }, 'library', null, 'Asset library'],
    [{ kind: 'artifacts', workspace: 1 }, 'artifacts', 'artifacts', 'Artifacts'],
    [{ kind: 'series', workspace: 1, id: 's1' }, 'series:s1', null, 'Shows'],
    [{ kind: 'project', workspace: 1, id: 'p1' }, 'project:p1', 'p1', 'Episode 1'],
    [{ kind: 'project', workspace: 1, id: 'p2' }, 'project:p2', 'p2', 'Trailer'],
  ])('%j', (sel, key, place, title) => {
    expect(scopeKeyOf(sel)).toBe(key);
    if (sel.kind !== 'all' && sel.kind !== 'add') expect(placeOf(sel)).toBe(place);
    expect(pageTitle(sel, 'Studio', tree)).toBe(title);
  });

  it.each([
    ['ws', 'Studio', 'the whole of Studio'],
    ['ws', undefined, 'the whole of the workspace'],
    ['library', 'Studio', 'the asset library'],
    ['artifacts', 'Studio', 'the artifacts'],
    ['series:s1', 'Studio', 'the series Shows'],
    ['series:gone', 'Studio', 'the series (removed)'],
    ['project:p1', 'Studio', 'the project Episode 1'],
    ['project:gone', 'Studio', 'the project (removed)'],
  ])('scopePhrase(%s)', (key, name, phrase) => {
    expect(scopePhrase(key, name, tree)).toBe(phrase);
  });
});

describe('shares of a place', () => {
  const shares = [share('lib'), share('art', { project: 'artifacts' }), share('p1', { project: 'p1' }), share('p2', { project: 'p2' })];
  it.each<[Selection, string[]]>([
    [{ kind: 'library', workspace: 1 }, ['lib']],
    [{ kind: 'artifacts', workspace: 1 }, ['art']],
    [{ kind: 'project', workspace: 1, id: 'p2' }, ['p2']],
    [{ kind: 'workspace', workspace: 1 }, []],
    [{ kind: 'series', workspace: 1, id: 's1' }, []],
  ])('%j', (sel, ids) => {
    expect(placeShares(shares, sel).map((s) => s.docId)).toEqual(ids);
  });

  it('fetches only the shares of others that are not fully here', () => {
    const list = [
      share('mine', { mine: true }),
      share('empty', { files: 0, bytes: 0 }),
      share('full', { haveFiles: 2 }),
      share('part', { haveFiles: 1, bytes: 5000 }),
      share('none', { bytes: 7000 }),
    ];
    expect(sharesToDownload(list).map((s) => s.docId)).toEqual(['part', 'none']);
  });

  it('sums files and sizes of a project, or says it has none', () => {
    expect(filesText([])).toBe('No files yet');
    expect(filesText([share('a', { files: 1, bytes: 1500 })])).toBe('1 file · 1.50 KB');
    expect(filesText([share('a', { files: 1, bytes: 1500 }), share('b', { files: 2, bytes: 500 })])).toBe('3 files · 2.00 KB');
  });
});

describe('version count', () => {
  const version = (kind: 'folder' | 'drp', name: string) => ({ kind, name }) as VersionRow;
  const reply = (ready: boolean, versions: VersionRow[]) => ({ versions, library: { ready } }) as unknown as ProjectVersions;
  it.each<[ProjectVersions | null, number, string | null]>([
    [null, 0, null],
    [reply(true, []), 0, null],
    [reply(true, [version('drp', 'cut.drp'), version('folder', 'Ep 1 v3 PC.montaro-resolve'), version('folder', 'Ep 1 v2')]), 2, 'Ep 1 v3 PC'],
    [reply(false, [version('drp', 'Cut.DRP'), version('folder', 'Ep 1 v3.montaro-resolve')]), 2, 'Cut'],
    [reply(true, [version('drp', 'Cut.Montaro-Resolve'), version('drp', 'old.drp')]), 2, 'Cut'],
  ])('%#', (versions, count, latest) => {
    expect(versionSummary(versions)).toEqual({ count, latest });
  });
});

describe('project list', () => {
  const people = [
    person('owner@example.com', ['ws'], 'owner'),
    ...['a', 'b', 'c', 'd', 'e', 'f', 'g'].map((n) => person(`${n}@example.com`, ['project:p1'])),
    person('h@example.com', ['project:p2']),
  ];

  it('shows five avatars of seven people and the rest as a count', () => {
    const cell = editorsCell(people, 'p1');
    expect(cell.shown).toEqual(['a', 'b', 'c', 'd', 'e'].map((n) => `${n}@example.com`));
    expect(cell.more).toBe(2);
    expect(cell.label).toBe('Can see it: A, B, C, D, E, F, G');
    expect(editorsCell(people, 'p2')).toEqual({ shown: ['h@example.com'], more: 0, label: 'Can see it: H' });
    expect(editorsCell(people, 'nobody')).toEqual({ shown: [], more: 0, label: '' });
  });

  it('names the newest change of each project', () => {
    const now = 10_000_000;
    const feed = [entry(null, 'x@example.com'), entry('p1', 'You', true, now / 1000 - 120), entry('p1', 'zed@example.com (Laptop)')];
    expect(lastChange(feed, 'p1', 'me@example.com', now)).toEqual({ email: 'me@example.com', text: 'You · 2 min ago' });
    expect(lastChange([entry('p2', 'zed@example.com (Laptop)', false, now / 1000)], 'p2', 'me@example.com', now)).toEqual({
      email: 'zed@example.com (Laptop)', text: 'Zed · just now',
    });
    expect(lastChange(feed, 'p9', 'me@example.com', now)).toBeNull();
  });

  it.each(['pulled', 'checked', 'queued', 'waiting', 'failed', 'refused'])('does not count a %s entry as a change', (kind) => {
    const now = 10_000_000;
    const feed = [{ ...entry('p1', 'ed@example.com', false, now / 1000), kind }, entry('p1', 'You', true, now / 1000 - 120)];
    expect(lastChange(feed, 'p1', 'me@example.com', now)).toEqual({ email: 'me@example.com', text: 'You · 2 min ago' });
    expect(lastChange(feed.slice(0, 1), 'p1', 'me@example.com', now)).toBeNull();
  });

  it('leaves out the projects of a completed series unless asked for', () => {
    const done = { ...treeSeries('s2', 'Old show', [treeProject('p3', 'Pilot')]), completed: true };
    const withDone = { series: [...tree.series, done], projects: tree.projects };
    expect(workspaceProjects(withDone, false).map((p) => [p.id, p.seriesName])).toEqual([['p1', 'Shows'], ['p2', undefined]]);
    expect(workspaceProjects(withDone, true).map((p) => p.id)).toEqual(['p1', 'p3', 'p2']);
  });

  it('leaves out completed projects and names series only when asked', () => {
    const projects = [
      { ...treeProject('p1', 'Episode 1', { series: 's1' }), seriesName: 'Shows' },
      treeProject('p2', 'Trailer', { completed: true }),
    ];
    const options = { shares: [share('x', { project: 'p1', files: 3, bytes: 3000 })], feed: [], people: [], selfEmail: '' };
    const rows = projectRows(projects, { ...options, showSeries: true, showCompleted: false });
    expect(rows.map((r) => [r.name, r.series, r.files])).toEqual([['Episode 1', 'Shows', '3 files · 3.00 KB']]);
    const all = projectRows(projects, { ...options, showSeries: false, showCompleted: true });
    expect(all.map((r) => [r.name, r.series, r.completed, r.files])).toEqual([
      ['Episode 1', '', false, '3 files · 3.00 KB'],
      ['Trailer', '', true, 'No files yet'],
    ]);
  });
});

describe('tab bar', () => {
  const labels = (tabs: { label: string; count: number | null }[]) =>
    tabs.map((t) => (t.count === null ? t.label : `${t.label} ${t.count}`));
  it.each([
    ['project', { shares: 0, versions: 0, isOwner: false, seeing: null }, ['Files', 'Notes', 'Resolve', 'Folders']],
    ['project', { shares: 2, versions: 3, isOwner: true, seeing: 1 }, ['Files', 'Notes', 'Resolve 3', 'Folders 2', 'People 1']],
    ['project', { shares: 0, versions: 0, isOwner: true, seeing: null }, ['Files', 'Notes', 'Resolve', 'Folders', 'People']],
    ['library', { shares: 1, versions: 9, isOwner: true, seeing: 0 }, ['Files', 'Notes', 'Folders 1', 'People 0']],
    ['artifacts', { shares: 0, versions: 0, isOwner: true, seeing: 0 }, ['Files', 'People 0']],
    ['artifacts', { shares: 1, versions: 0, isOwner: false, seeing: null }, ['Files', 'Folders 1']],
  ] as const)('%s %j', (kind, options, expected) => {
    expect(labels(tabsFor(kind, options))).toEqual(expected);
  });

  it.each([
    [null, 'project', true, null],
    ['resolve', 'project', false, 'resolve'],
    ['resolve', 'library', true, null],
    ['board', 'library', false, 'board'],
    ['notes', 'artifacts', true, null],
    ['folders', 'artifacts', false, 'folders'],
    ['access', 'library', true, 'access'],
    ['settings', 'project', true, 'settings'],
    ['settings', 'project', false, null],
    ['settings', 'library', true, null],
  ] as const)('drawer %s on %s (owner %s)', (drawer, kind, owner, shown) => {
    expect(shownDrawer(drawer, kind, owner)).toBe(shown);
  });
});

describe('"Download all"', () => {
  it.each([
    ['/home/jo/Montaro/Studio/Ep1/A', '/home/jo/Montaro/Studio/Ep1'],
    ['/home/jo/Montaro/Studio/Ep1/A/', '/home/jo/Montaro/Studio/Ep1'],
    ['/A', '/'],
    ['D:\\Montaro\\Ep1\\A', 'D:\\Montaro\\Ep1'],
    ['A', ''],
  ])('parent of %s', (path, parent) => {
    expect(parentFolder(path)).toBe(parent);
  });

  it('names one shared parent, or the project folder for several', () => {
    expect(downloadAllQuestion(['/m/Ep1/A', '/m/Ep1/B'], 3_500_000)).toEqual({
      title: 'Download 2 folders?',
      body: 'Up to 3.50 MB, into /m/Ep1. Files already here are skipped, and every file is verified.',
    });
    expect(downloadAllQuestion(['/m/Ep1/A', '/n/B'], 10).body).toBe(
      "Up to 10 B, into this project's folder on this PC. Files already here are skipped, and every file is verified.",
    );
    expect(downloadAllQuestion(['/m/Ep1/A'], 10).title).toBe('Download 1 folder?');
  });

  it('counts what it queued', () => {
    expect(queuedText(1)).toBe('Queued 1 download. They wait if the other PC is off and continue by themselves.');
    expect(queuedText(3)).toMatch(/^Queued 3 downloads\./);
  });

  it.each([
    ['/home/jo/Footage/Day 1', 'Day 1'],
    ['/home/jo/Footage/Day 1/', 'Day 1'],
    ['/media/card', 'card'],
  ])('folder name of %s', (path, name) => {
    expect(folderNameOf(path)).toBe(name);
  });
});

describe('adding a folder shared elsewhere already', () => {
  const local = (folder: string, workspaceId: number | null, project: string | null, auto = false) => ({ folder, workspaceId, project, auto });
  const name = (workspace: number | null, project: string | null) => `${workspace}/${project ?? 'library'}`;
  it.each([
    ['nowhere else', [], ''],
    ['in this very place (the core refuses that)', [local('/m/Day 1', 7, 'p1')], ''],
    ['another folder of the same name', [local('/n/Day 1', 7, 'p2')], ''],
    ['an automatic share of a project folder', [local('/m/Day 1', 7, 'p2', true)], ''],
    ['another project', [local('/m/Day 1/', 7, 'p2')], 'Day 1 is also shared in 7/p2. An editor who can see both places downloads its files once for each.'],
    ['the library and another workspace', [local('/m/Day 1', 7, null), local('/m/Day 1', 9, 'p1')],
      'Day 1 is also shared in 7/library and 9/p1. An editor who can see both places downloads its files once for each.'],
  ])('%s', (_, shares, text) => expect(alsoSharedText('/m/Day 1', shares, 7, 'p1', name)).toBe(text));
});
