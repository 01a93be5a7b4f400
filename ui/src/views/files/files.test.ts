import { describe, expect, it } from 'vitest';
import type { Asset } from '../../lib/types/assets';
import type { Pull } from '../../lib/types/pulls';
import type { ShareHolder } from '../../lib/types/storage';
import { checkLines, openedText } from './details';
import {
  activeDownloads, displayTags, downloadable, durationText, fileState, formatText, holdersOf, matches, offloadable,
  openAction, positionText, searchTerms, sortAssets, tagChips, toggleTerm, typeChips, typeLabel, withoutVersions,
} from './files';
import { editDistance, editorChips, normaliseTag, suggestions, tagsInText, tagTargets } from './tags';

let n = 0;
const file = (path: string, more: Partial<Asset> = {}): Asset => ({
  docId: 'd1', folderName: 'Cards', path, name: path.split('/').pop()!, size: 100, modifiedMs: 0, blake3: `h${++n}`,
  kind: 'video', tags: ['video'], autoTag: 'video', here: false, thumb: false, mine: false, ownerEmail: 'amy@example.com',
  ...more,
});

const pull = (more: Partial<Pull>): Pull => ({
  id: 1, ticket: '', dest: '', paths: null, status: 'queued', createdAt: 0, updatedAt: 0, files: null, bytes: null,
  alreadyLocal: null, payloadBytes: null, secs: null, route: null, verifiedOk: null, error: null, attempts: 0,
  nextTryAt: 0, note: null, label: null, workspaceId: 7, docId: 'd1', ...more,
});

const names = (assets: Asset[]) => assets.map((a) => a.name);

describe('file facts', () => {
  it('labels types and shows the type tag first, untagged in place of none', () => {
    expect(typeLabel(file('a.mov'))).toBe('Video');
    expect(typeLabel(file('a.wav', { kind: 'audio' }))).toBe('Sound');
    expect(typeLabel(file('a.png', { kind: 'image' }))).toBe('Picture');
    expect(typeLabel(file('a.bin', { kind: 'other' }))).toBe('File');
    const lut = file('a.cube', { artifact: { typeId: 'lut', typeLabel: 'LUT', install: 'none', dest: '', hint: '' } });
    expect(typeLabel(lut)).toBe('LUT');
    expect(displayTags(file('a.mov', { tags: ['drone', 'video'] }))).toEqual(['video', 'drone']);
    expect(displayTags(file('a.mov'))).toEqual(['video', 'untagged']);
    // A type tag the file no longer carries is not shown.
    expect(displayTags(file('a.mov', { tags: ['drone'] }))).toEqual(['drone']);
  });

  it('tells here, coming and away apart, and which files download or offload', () => {
    const downloads = activeDownloads([
      pull({ paths: null, docId: 'whole' }),
      pull({ paths: ['b.mov'] }),
      pull({ paths: ['c.mov'], status: 'failed' }),
      pull({ paths: ['d.mov'], workspaceId: 8 }),
    ], 7);
    const cases: [Asset, string, boolean, boolean][] = [
      [file('a.mov', { here: true }), 'here', false, true],
      [file('a.mov', { here: true, mine: true }), 'here', false, false],
      [file('a.mov', { here: true, usedBy: 'Cut.drp' }), 'here', false, false],
      [file('x.mov', { docId: 'whole' }), 'coming', false, false],
      [file('b.mov'), 'coming', false, false],
      [file('c.mov'), 'away', true, false],
      [file('d.mov'), 'away', true, false],
      [file('e.mov', { mine: true }), 'away', false, false],
    ];
    for (const [asset, state, down, off] of cases) {
      const got = fileState(asset, downloads);
      expect([asset.path, got, downloadable(asset, got), offloadable(asset)]).toEqual([asset.path, state, down, off]);
    }
  });

  it('opens project files in Resolve and only the types it can open elsewhere', () => {
    expect(openAction(file('Cut.DRP', { here: true, kind: 'other' }))).toBe('resolve');
    expect(openAction(file('a.mov', { here: true }))).toBe('open');
    expect(openAction(file('notes.SRT', { here: true, kind: 'other' }))).toBe('open');
    expect(openAction(file('tool.exe', { here: true, kind: 'other' }))).toBeNull();
    expect(openAction(file('a.mov'))).toBeNull();
  });

  it('keeps version packs out of a project only', () => {
    const list = [file('a.mov'), file('Trailer.MONTARO-RESOLVE')];
    expect(withoutVersions(list, 'p1').versions).toBe(1);
    expect(withoutVersions(list, null).assets).toHaveLength(2);
    expect(withoutVersions(list, 'artifacts').assets).toHaveLength(2);
  });

  it('writes durations, positions and formats', () => {
    expect([durationText(0), durationText(undefined), durationText(59.6), durationText(61), durationText(3725)])
      .toEqual(['', '', '1:00', '1:01', '1:02:05']);
    expect([positionText(NaN), positionText(0), positionText(75.9)]).toEqual(['0:00', '0:00', '1:15']);
    expect(formatText(file('a.mov'), { d: 1, w: 1920, h: 1080 })).toBe('1920×1080');
    expect(formatText(file('a.mov'), { d: 0, w: 0, h: 0 })).toBe('Video');
    expect(formatText(file('a.wav', { kind: 'audio' }), { d: 3, w: 0, h: 0 })).toBe('Sound');
  });
});

describe('search, sort and chips', () => {
  const list = [
    file('Day 1/A010.mov', { tags: ['video', 'b-roll'], size: 5, modifiedMs: 2 }),
    file('Day 1/A2.mov', { tags: ['video', 'drone', 'b-roll'], size: 5, modifiedMs: 1 }),
    file('Music/Théme.wav', { kind: 'audio', autoTag: 'audio', tags: ['audio'], size: 1, modifiedMs: 3 }),
  ];

  it('matches every word against tag prefixes, the path, the folder and the type', () => {
    const shown = (text: string, type = '') => names(list.filter((a) => matches(a, searchTerms(text), type)));
    expect(shown('b-ro day')).toEqual(['A010.mov', 'A2.mov']);
    expect(shown('B-ROLL drone')).toEqual(['A2.mov']);
    expect(shown('roll')).toEqual([]);
    expect(shown('untagged')).toEqual(['Théme.wav']);
    expect(shown('cards sound')).toEqual(['Théme.wav']);
    expect(shown('', 'LUT')).toEqual([]);
  });

  it('sorts names numerically without case or accents, others fall back to the name', () => {
    expect(names(sortAssets(list, 'name', false))).toEqual(['A2.mov', 'A010.mov', 'Théme.wav']);
    expect(names(sortAssets(list, 'size', false))).toEqual(['Théme.wav', 'A2.mov', 'A010.mov']);
    expect(names(sortAssets(list, 'size', true))).toEqual(['A010.mov', 'A2.mov', 'Théme.wav']);
    expect(names(sortAssets(list, 'modified', false))).toEqual(['A2.mov', 'A010.mov', 'Théme.wav']);
    expect(names(sortAssets(list, 'type', false))).toEqual(['Théme.wav', 'A2.mov', 'A010.mov']);
    expect(names(sortAssets(list, 'nonsense', false))).toEqual(['A2.mov', 'A010.mov', 'Théme.wav']);
  });

  it('orders tag chips: searched first, untagged last, then by count and name', () => {
    const shown = list.filter((a) => a.kind === 'video');
    expect(tagChips(list, shown, ['drone', 'audio']).map((c) => `${c.label}:${c.n}`))
      .toEqual(['drone:1', 'audio:0', 'b-roll:2', 'video:2']);
    expect(tagChips(list, list, []).map((c) => c.label)).toEqual(['b-roll', 'video', 'audio', 'drone', 'untagged']);
    expect(toggleTerm('day  b-roll', 'b-roll')).toBe('day');
    expect(toggleTerm('day', 'drone')).toBe('day drone');
  });

  it('offers type chips only for two artifact types or more', () => {
    const art = (label: string) => file(`${label}.x`, { artifact: { typeId: label, typeLabel: label, install: 'none', dest: '', hint: '' } });
    expect(typeChips([art('LUT'), art('LUT')])).toEqual([]);
    expect(typeChips([art('Macro'), art('LUT'), art('LUT')])).toEqual([{ label: 'LUT', n: 2 }, { label: 'Macro', n: 1 }]);
  });
});

describe('holders', () => {
  const record = (person: string, more: Partial<ShareHolder> = {}): ShareHolder => ({
    docId: 'd1', person, device: `${person} PC`, thisPc: false, sharer: false, all: true, paths: [], countsOnly: false, ...more,
  });

  it('puts the sharer first, this PC next, merging one person across devices', () => {
    const holders = holdersOf(file('a.mov'), [
      record('bob@example.com'),
      record('Jane@example.com', { thisPc: true, all: false, paths: ['a.mov'] }),
      record('AMY@example.com', { device: 'Amy laptop' }),
      record('jane@example.com', { device: 'Jane tower' }),
      record('cat@example.com', { all: false, paths: ['other.mov'] }),
      record('dan@example.com', { docId: 'd2' }),
      record(''),
    ]);
    expect(holders.map((h) => [h.email, h.thisPc, h.sharer, h.devices])).toEqual([
      ['amy@example.com', false, true, ['Amy laptop']],
      ['Jane@example.com', true, false, ['Jane@example.com PC', 'Jane tower']],
      ['bob@example.com', false, false, ['bob@example.com PC']],
    ]);
  });
});

describe('tags', () => {
  it('normalises typed text and splits on commas', () => {
    expect(normaliseTag('  B-Roll,,Day   One ')).toBe('b-roll day one');
    expect(tagsInText('Day One, sunny,, day one ,')).toEqual(['day one', 'sunny']);
  });

  it('measures edit distance, giving up beyond two in length', () => {
    expect([editDistance('b-rol', 'b-roll'), editDistance('drnoe', 'drone'), editDistance('ab', 'abcde')]).toEqual([1, 2, 9]);
  });

  it('ranks suggestions and offers a new tag last', () => {
    const all = [
      { tag: 'old b-rolls', n: 50 }, { tag: 'b-roll', n: 12 }, { tag: 'a-roll', n: 1 }, { tag: 'b-rolls', n: 20 },
      { tag: 'drone', n: 3 }, { tag: 'untagged', n: 9 }, { tag: 'roller', n: 4 },
    ];
    // prefix, then close spelling, then anywhere inside; by use within each
    expect(suggestions('B-rol', all, new Set()).map((s) => s.label)).toEqual(
      ['b-rolls used 20×', 'b-roll used 12×', 'a-roll used 1×', 'old b-rolls used 50×', 'Add “b-rol” as a new tag']);
    expect(suggestions('drone', all, new Set()).map((s) => s.label)).toEqual(['drone used 3×']);
    expect(suggestions('drone', all, new Set(['drone'])).map((s) => s.label)).toEqual([]);
    expect(suggestions('dron', all, new Set()).map((s) => s.tag)).toEqual(['drone', 'dron']);
    expect(suggestions('UNTAGGED', all, new Set())).toEqual([]);
    expect(suggestions('  ', all, new Set())).toEqual([]);
    const many = Array.from({ length: 9 }, (_, i) => ({ tag: `take${i}`, n: i }));
    expect(suggestions('take', many, new Set())).toHaveLength(7);
  });

  it('makes the chips of several files: partial, removable and automatic', () => {
    const a = file('a.mov', { tags: ['video', 'drone'] });
    const b = file('b.mov', { tags: ['video'] });
    const c = file('c.wav', { kind: 'audio', autoTag: 'audio', tags: ['audio', 'video'] });
    expect(editorChips([a, b, c])).toEqual([
      { tag: 'audio', n: 1, removable: false, auto: true },
      { tag: 'video', n: 3, removable: true, auto: false },
      { tag: 'drone', n: 1, removable: true, auto: false },
      { tag: 'untagged', n: 1, removable: false, auto: false },
    ]);
    expect(editorChips([b])).toEqual([
      { tag: 'video', n: 1, removable: false, auto: true },
      { tag: 'untagged', n: 1, removable: false, auto: false },
    ]);
  });

  it('sends each content once, and only to the files the change touches', () => {
    const twin = file('b.mov', { blake3: 'same' });
    const files = [file('a.mov', { blake3: 'same' }), twin, file('c.mov', { tags: ['video', 'drone'] })];
    expect(tagTargets(files, 'drone', true)).toEqual([{ asset: 'same', name: 'a.mov' }]);
    expect(tagTargets(files, 'drone', false).map((t) => t.name)).toEqual(['c.mov']);
  });
});

describe('the Resolve project panel and opening it', () => {
  const check = {
    clips: 40, here: 30, mine: false, noAccess: [], outside: [] as string[],
    toDownload: [{ docId: 'a', folderName: 'A', paths: ['1', '2'], bytes: 2_000_000 }, { docId: 'b', folderName: 'B', paths: Array(8).fill('x'), bytes: 8_000_000 }],
  };

  it('sums the clips to download and words what stays offline', () => {
    expect(checkLines(check)).toMatchObject({ summary: '40 clips · 30 on this PC · 10 to download (10.0 MB)', toDownload: true, notes: [] });
    expect(checkLines({ ...check, clips: 1, here: 1, toDownload: [] }).summary).toBe('1 clip · 1 on this PC');
    const outside = Array.from({ length: 8 }, (_, i) => `/mnt/${i}.mov`);
    const mine = checkLines({ ...check, mine: true, outside, noAccess: [{ folderName: 'Old', clips: 1, editors: ['Bob', 'Cat'] }] });
    expect(mine.notes).toEqual([
      "8 clips are outside your shared folders, so your editor won't get them. Share their folder, or they'll be offline:",
      '1 clip is in "Old", another project\'s folder that Bob, Cat can\'t see. Give them access to it, or those clips will be offline for them.',
    ]);
    expect([mine.paths.length, mine.more]).toEqual([6, 2]);
    expect(checkLines({ ...check, mine: true }).notes).toEqual(['Every clip is in a shared folder your editors can see: they can open it with nothing offline.']);
  });

  it('says what opening did, in demo mode too', () => {
    const opened = { file: '/tmp/Cut.drp', launched: true, remappedPaths: 3, offline: ['x'] };
    expect(openedText(opened, true)).toBe('Opening it in Resolve. 1 clip is outside the shared folders and will be offline.');
    expect(openedText({ ...opened, offline: [] }, false)).toBe(
      'Opening it in Resolve: a copy for this PC, with 3 paths changed to your folders. Resolve asks for a name when it imports it.');
    expect(openedText({ ...opened, launched: false, offline: [] }, true)).toBe("Demo: Resolve wasn't started. It would open /tmp/Cut.drp.");
    expect(openedText({ ...opened, launched: false, offline: ['a', 'b'] }, false)).toBe(
      "Demo: Resolve wasn't started. The copy for this PC is /tmp/Cut.drp. 2 clips are outside the shared folders and will be offline.");
  });
});
