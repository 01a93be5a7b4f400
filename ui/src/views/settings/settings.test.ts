// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { shareRow, treeProject, treeSeries, workspaceRow } from '../../../test/records';
import { formatDateTime } from '../../lib/format';
import type { FileVersion } from '../../lib/types/shares';
import { canUseServer, freeLine } from './general';
import { rememberedSection, rememberSection, SECTION_KEY, SECTIONS, sectionFor } from './sections';
import {
  folderName, historyGroups, placeLabel, shareEntries, sharesSummary, shareTitle, stopSharingQuestion, versionLine,
} from './shares';


describe('the remembered section', () => {
  beforeEach(() => localStorage.clear());
  afterEach(() => vi.restoreAllMocks());

  it('keeps the order and labels of the sections', () => {
    expect(SECTIONS.map((s) => s.label)).toEqual([
      'General', 'Sharing', 'DaVinci Resolve', 'Integrations', 'Transcripts', 'Review', 'Storage', 'Advanced',
    ]);
    // only the sections of parts this version lacks stand in with a line
    expect(SECTIONS.filter((s) => !s.later).map((s) => s.key)).toEqual(['general', 'sharing', 'resolve', 'integrations', 'review', 'storage', 'advanced']);
  });

  it.each([
    ['recording', 'integrations'],
    ['storage', 'storage'],
    ['review', 'review'],
    ['Storage', 'general'],
    ['', 'general'],
    ['__proto__', 'general'],
    ['toString', 'general'],
    [null, 'general'],
  ] as const)('reads %j as %s', (stored, key) => {
    expect(sectionFor(stored)).toBe(key);
  });

  it('writes every change and survives storage that refuses', () => {
    rememberSection('sharing');
    expect(localStorage.getItem(SECTION_KEY)).toBe('sharing');
    expect(rememberedSection()).toBe('sharing');
    vi.spyOn(Storage.prototype, 'getItem').mockImplementation(() => {
      throw new Error('SecurityError');
    });
    vi.spyOn(Storage.prototype, 'setItem').mockImplementation(() => {
      throw new Error('QuotaExceededError');
    });
    expect(rememberedSection()).toBe('general');
    expect(() => rememberSection('advanced')).not.toThrow();
  });
});

describe('the general and advanced values', () => {
  it('tells the free space only when the core knows it', () => {
    expect(freeLine({ free: 2_500_000_000 })).toBe('2.50 GB free on that drive');
    expect(freeLine({ free: 0 })).toBe('0 B free on that drive');
    expect(freeLine({ free: null })).toBe('');
    expect(freeLine({})).toBe('');
  });

  it.each([
    ['', 'http://a', false],
    ['   ', 'http://a', false],
    ['http://a', 'http://a', false],
    [' http://a ', 'http://a', false],
    ['http://b', 'http://a', true],
  ])('"Use this server" for %j with %j in use: %s', (typed, inUse, enabled) => {
    expect(canUseServer(typed, inUse)).toBe(enabled);
  });
});

describe('the shares in words', () => {
  const places = {
    list: [workspaceRow(7, 'Cleo Cooks')],
    trees: { 7: { series: [treeSeries('s1', 'Weeknights', [treeProject('p1', 'Pasta night')])], projects: [treeProject('p2', 'Soup')] } },
  };

  it.each([
    ['/home/cleo/Footage/Kitchen', 'Kitchen'],
    ['/home/cleo/Footage/Kitchen/', 'Kitchen'],
    ['D:\\Footage\\Day 1', 'Day 1'],
    ['/', '/'],
    ['Kitchen', 'Kitchen'],
  ])('names %j by %j', (folder, name) => {
    expect(folderName(folder)).toBe(name);
  });

  it('titles an automatic share by what it holds', () => {
    expect(shareTitle(shareRow({ auto: true }))).toBe('Files you add to the project folder');
    expect(shareTitle(shareRow())).toBe('Kitchen');
  });

  it.each([
    ['no workspace', { workspaceId: null }, 'Not in a workspace (shared by ticket)'],
    ['a workspace not in the list', { workspaceId: 9 }, "A workspace you're no longer in, or one that was deleted"],
    ['the artifacts', { project: 'artifacts' }, 'Cleo Cooks › Artifacts'],
    ['the asset library', { project: null }, 'Cleo Cooks › Asset library'],
    ['a project in a series', { project: 'p1' }, 'Cleo Cooks › Weeknights › Pasta night'],
    ['a project outside any series', { project: 'p2' }, 'Cleo Cooks › Soup'],
    ['a deleted project', { project: 'p9' }, 'Cleo Cooks › a project that was deleted'],
  ])('labels the place of %s', (_, over, label) => {
    expect(placeLabel(shareRow(over), places)).toBe(label);
  });

  it('sorts by place, then by folder name, and sums the sizes', () => {
    const shares = [
      shareRow({ id: 1, folder: '/f/Zebra', project: 'p2' }),
      shareRow({ id: 2, folder: '/f/apple', project: 'p2', bytes: 2_000_000 }),
      shareRow({ id: 3, folder: '/f/B-roll', project: 'artifacts' }),
      shareRow({ id: 4, folder: '/f/Loose', workspaceId: null }),
    ];
    expect(shareEntries(shares, places).map((e) => [e.share.id, e.place])).toEqual([
      [3, 'Cleo Cooks › Artifacts'], [2, 'Cleo Cooks › Soup'], [1, 'Cleo Cooks › Soup'], [4, 'Not in a workspace (shared by ticket)'],
    ]);
    expect(sharesSummary(shares)).toBe('4 folders, 2.00 MB. Stopping a share never touches your files.');
    expect(sharesSummary([shareRow({ bytes: 5 })])).toBe('1 folder, 5 B. Stopping a share never touches your files.');
  });

  const version = (path: string, more: Partial<FileVersion> = {}): FileVersion => ({
    path, blake3: 'ab', size: 1500, modifiedMs: 0, firstSeen: 1_700_000_000, lastSeen: 1_700_000_000, current: false, ...more,
  });

  it('groups versions by path in the order the paths first come', () => {
    const entries = [version('b.mov'), version('a.mov'), version('b.mov', { blake3: 'cd', current: true })];
    expect(historyGroups(entries).map((g) => [g.path, g.versions.length])).toEqual([['b.mov', 2], ['a.mov', 1]]);
    expect(historyGroups([])).toEqual([]);
  });

  it('gives a version seen once no " to " part', () => {
    const [first, last] = [formatDateTime(1_700_000_000), formatDateTime(1_700_003_600)];
    expect(versionLine(version('a'))).toBe(`1.50 KB · ${first}`);
    expect(versionLine(version('a', { lastSeen: 1_700_003_600 }))).toBe(`1.50 KB · ${first} to ${last}`);
  });

  it('asks before it stops, naming the folder', () => {
    expect(stopSharingQuestion(shareRow())).toEqual({
      title: 'Stop sharing this folder?',
      body: '/home/cleo/Footage/Kitchen\n\nNobody else can download from it any more. Your files stay where they are.',
    });
    expect(stopSharingQuestion(shareRow({ auto: true })).title).toBe('Stop sharing the files you add here?');
  });
});
