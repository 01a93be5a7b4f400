import { describe, expect, it } from 'vitest';
import { chosenFiles, findFiles, groupFiles, pageGroups, pickerFiles, tickGroup, tickState, totalSize, type PickerFile } from './picker';

const files = (...paths: string[]): PickerFile[] => pickerFiles(paths.map((path) => ({ path, size: 1 })), []);
const paths = (list: readonly PickerFile[]) => list.map((file) => file.path);
const many = (folder: string, n: number) => Array.from({ length: n }, (_, i) => `${folder}/${i}.mov`);

describe('the picker list', () => {
  it('marks the files this PC holds by their catalog position and names them after the last "/"', () => {
    const list = pickerFiles([{ path: 'a.mov', size: 5 }, { path: 'Day 1/cam/b.mov', size: 7 }, { path: 'c.mov', size: 9 }], [1, 2, 7]);
    expect(list).toEqual([
      { path: 'a.mov', name: 'a.mov', size: 5, here: false },
      { path: 'Day 1/cam/b.mov', name: 'b.mov', size: 7, here: true },
      { path: 'c.mov', name: 'c.mov', size: 9, here: true },
    ]);
    expect(pickerFiles(null, null)).toEqual([]);
  });

  const all = files('Day 1/Cam A/take 1.MOV', 'Day 1/Cam B/take 1.mov', 'Day 2/Cam A/take 2.mov', 'notes.txt');
  it.each([
    ['', paths(all)],
    ['   ', paths(all)],
    ['cam a/', ['Day 1/Cam A/take 1.MOV', 'Day 2/Cam A/take 2.mov']],
    // terms are parts of the path, not words: "a" is in "take" too
    ['cam a', paths(all).slice(0, 3)],
    ['  TAKE\t1  day ', ['Day 1/Cam A/take 1.MOV', 'Day 1/Cam B/take 1.mov']],
    // every term must be in the path, anywhere, across the "/" too
    ['1/cam', ['Day 1/Cam A/take 1.MOV', 'Day 1/Cam B/take 1.mov']],
    ['take nothing', []],
  ])('finds %j', (text, expected) => {
    expect(paths(findFiles(all, text))).toEqual(expected);
  });

  it('groups by sub-folder, the top first and numbers in number order, files in catalog order', () => {
    const groups = groupFiles(files('Day 10/a', 'Day 2/b', 'top 2', 'Day 2/a', 'day 1/x/y', 'Day 1/c', 'top 1'));
    expect(groups.map((g) => [g.folder, g.files.map((f) => f.name)])).toEqual([
      ['', ['top 2', 'top 1']],
      ['Day 1', ['c']],
      ['day 1/x', ['y']],
      ['Day 2', ['b', 'a']],
      ['Day 10', ['a']],
    ]);
  });

  it.each([
    // group sizes, shown count → files shown per group, files left out
    [[1000], 300, [300], 700],
    [[1000], 600, [600], 400],
    [[10, 5], 300, [10, 5], 0],
    // each header costs one: 299 files use up the 300
    [[299, 5], 300, [299], 5],
    [[298, 5], 300, [298, 1], 4],
    [[200, 200, 50], 300, [200, 99], 151],
    [[200, 200, 50], 600, [200, 200, 50], 0],
    [[], 300, [], 0],
  ])('pages groups of %j with %i shown', (sizes, count, shown, more) => {
    const groups = groupFiles(files(...sizes.flatMap((n, i) => many(`g${i}`, n))));
    const page = pageGroups(groups, count);
    expect(page.groups.map((g) => g.shown.length)).toEqual(shown);
    expect(page.groups.map((g) => g.files.length)).toEqual(sizes.slice(0, shown.length));
    expect(page.more).toBe(more);
  });
});

describe('the picker ticks', () => {
  const group = files('d/a', 'd/b', 'd/c');
  it.each([
    [[], 'none', ['d/a', 'd/b', 'd/c']],
    [['d/b'], 'some', ['d/a', 'd/b', 'd/c']],
    [['d/a', 'other'], 'some', ['d/a', 'd/b', 'd/c', 'other']],
    [['d/a', 'd/b', 'd/c', 'other'], 'all', ['other']],
  ])('with %j ticked the group is %s, and its box leaves %j', (ticked, state, after) => {
    expect(tickState(group, new Set(ticked))).toBe(state);
    expect([...tickGroup(new Set(ticked), group)].sort()).toEqual(after);
  });

  it('ticks a whole group of 1,000, also the files not shown', () => {
    const big = groupFiles(files(...many('cards', 1000)))[0];
    expect(pageGroups([big], 300).groups[0].shown).toHaveLength(300);
    const ticked = tickGroup(new Set(), big.files);
    expect(ticked.size).toBe(1000);
    expect(tickState(big.files, ticked)).toBe('all');
    expect(tickGroup(ticked, big.files).size).toBe(0);
  });

  it('splits the ticked files into those to download and those to offload', () => {
    const list = pickerFiles([{ path: 'a', size: 1 }, { path: 'b', size: 2 }, { path: 'c', size: 4 }, { path: 'd', size: 8 }], [1, 3]);
    const { away, here } = chosenFiles(list, new Set(['a', 'b', 'd', 'gone']));
    expect([paths(away), totalSize(away)]).toEqual([['a'], 1]);
    expect([paths(here), totalSize(here)]).toEqual([['b', 'd'], 10]);
  });
});
