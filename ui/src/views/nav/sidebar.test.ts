import { describe, expect, it } from 'vitest';
import { treeProject, treeSeries, workspaceRow } from '../../../test/records';
import {
  dragOutcome, dropPosition, idsForKey, landingKey, orderItems, placeId, transferSummary, type OutcomeContext, type TreeRow,
} from './sidebar';

const DATA = {
  list: [workspaceRow(1, 'Mine'), workspaceRow(2, 'Also mine'), workspaceRow(3, 'Theirs', 'editor')],
  trees: {
    1: { series: [treeSeries('s1', 'Season', [treeProject('p1', 'Ep 1'), treeProject('p2', 'Ep 2')]), treeSeries('s2', 'Shorts', [])], projects: [treeProject('p3', 'Loose')] },
    2: { series: [treeSeries('s3', 'Other', [treeProject('p4', 'Four')])], projects: [] },
    3: { series: [treeSeries('s5', 'Guest', [treeProject('p6', 'Six')])], projects: [treeProject('p7', 'Seven')] },
  },
};

const ctx: OutcomeContext = {
  owns: (w) => DATA.list.some((x) => x.id === w && x.role === 'owner'),
  workspaceName: (w) => DATA.list.find((x) => x.id === w)?.name,
  seriesName: (w, s) => DATA.trees[w as 1 | 2 | 3]?.series.find((x) => x.id === s)?.name,
};

const ws = (id: number): TreeRow => ({ kind: 'workspace', workspace: id, id: String(id), series: null });
const series = (workspace: number, id: string): TreeRow => ({ kind: 'series', workspace, id, series: null });
const project = (workspace: number, id: string, inSeries: string | null = null): TreeRow => ({ kind: 'project', workspace, id, series: inSeries });

describe('list orders', () => {
  const items = ['a', 'b', 'c', 'd'].map((id) => ({ id }));
  it.each([
    ['no stored order', undefined, ['a', 'b', 'c', 'd']],
    ['an empty order', [], ['a', 'b', 'c', 'd']],
    ['a full order', ['d', 'c', 'b', 'a'], ['d', 'c', 'b', 'a']],
    ['new items after the ordered ones, as they came', ['c', 'a'], ['c', 'a', 'b', 'd']],
    ['ids no longer there', ['x', 'b', 'y'], ['b', 'a', 'c', 'd']],
  ])('%s', (_, order, ids) => {
    expect(orderItems(items, order, (i) => i.id).map((i) => i.id)).toEqual(ids);
  });

  it.each([
    ['ws', ['1', '2', '3']],
    ['w:1', ['s1', 's2']],
    ['w:1:p', ['p3']],
    ['s:s3', ['p4']],
    ['s:s2', []],
    ['s:gone', []],
    ['w:9', []],
  ])('the items of %s', (key, ids) => expect(idsForKey(key, DATA)).toEqual(ids));

  it.each([
    ['before the reference', 'd', 'b', 'before', ['a', 'd', 'b', 'c']],
    ['after the reference', 'a', 'c', 'after', ['b', 'c', 'a', 'd']],
    ['after the last', 'a', 'd', 'after', ['b', 'c', 'd', 'a']],
    ['at the end without a reference', 'b', null, 'in', ['a', 'c', 'd', 'b']],
    ['at the end for an unknown reference', 'b', 'zz', 'before', ['a', 'c', 'd', 'b']],
    ['a new id before another', 'n', 'c', 'before', ['a', 'b', 'n', 'c', 'd']],
  ] as const)('places %s', (_, moved, ref, pos, ids) => {
    expect(placeId(['a', 'b', 'c', 'd'], moved, ref, pos)).toEqual(ids);
  });

  it.each([
    ['project', 'series', true, 'in'],
    ['project', 'workspace', false, 'in'],
    ['series', 'workspace', true, 'in'],
    ['workspace', 'workspace', true, 'before'],
    ['workspace', 'workspace', false, 'after'],
    ['series', 'series', false, 'after'],
    ['project', 'project', true, 'before'],
    ['series', 'project', false, 'after'],
  ] as const)('%s over a %s row (upper half %s) drops %s', (dragged, target, upper, pos) => {
    expect(dropPosition(dragged, target, upper)).toBe(pos);
  });
});

describe('drag outcomes', () => {
  it.each([
    // workspaces
    ['a workspace on another', ws(1), ws(2), true, 'Rearrange (this PC only)', { type: 'order', key: 'ws', ref: '2' }],
    ['a workspace on itself', ws(1), ws(1), false, '', undefined],
    ['a workspace on a series', ws(1), series(2, 's3'), false, 'Drop it on another workspace to rearrange', undefined],
    ['a workspace on a project', ws(1), project(1, 'p3'), false, 'Drop it on another workspace to rearrange', undefined],
    // series
    ['a series on a project', series(1, 's1'), project(2, 'p4', 's3'), false, 'Drop it on a series or a workspace', undefined],
    ['a series on its workspace', series(1, 's1'), ws(1), false, '', undefined],
    ['a series on itself', series(1, 's1'), series(1, 's1'), false, '', undefined],
    ['a series on another of its workspace', series(1, 's1'), series(1, 's2'), true, 'Rearrange (this PC only)', { type: 'order', key: 'w:1', ref: 's2' }],
    ['a series of an editor-only workspace away', series(3, 's5'), ws(1), false, "Only the workspace's creator can move series", undefined],
    ['a series to a workspace the user did not create', series(1, 's1'), ws(3), false, 'You can only move it to a workspace you created', undefined],
    ['a series to another owned workspace', series(1, 's1'), ws(2), true, 'Move to Also mine', { type: 'move', to: 2, series: null, ref: null }],
    ['a series onto a series of another owned workspace', series(1, 's1'), series(2, 's3'), true, 'Move to Also mine', { type: 'move', to: 2, series: null, ref: 's3' }],
    ['a series to an unknown workspace', series(1, 's1'), ws(9), false, 'You can only move it to a workspace you created', undefined],
    // projects to other workspaces
    ['a project of an editor-only workspace away', project(3, 'p7'), ws(1), false, "Only the workspace's creator can move projects", undefined],
    ['a project to a workspace the user did not create', project(1, 'p3'), series(3, 's5'), false, 'You can only move it to a workspace you created', undefined],
    ['a project to another owned workspace', project(1, 'p1', 's1'), ws(2), true, 'Move to Also mine', { type: 'move', to: 2, series: null, ref: null }],
    ['a project into a series elsewhere', project(1, 'p3'), series(2, 's3'), true, 'Move to Also mine › Other', { type: 'move', to: 2, series: 's3', ref: null }],
    ['a project beside a project in a series elsewhere', project(1, 'p3'), project(2, 'p4', 's3'), true, 'Move to Also mine › Other', { type: 'move', to: 2, series: 's3', ref: 'p4' }],
    // projects within their workspace
    ['a project on itself', project(1, 'p1', 's1'), project(1, 'p1', 's1'), false, '', undefined],
    ['a project beside another of its series', project(1, 'p1', 's1'), project(1, 'p2', 's1'), true, 'Rearrange (this PC only)', { type: 'order', key: 's:s1', ref: 'p2' }],
    ['a loose project beside another loose one', project(1, 'p3'), project(1, 'p9'), true, 'Rearrange (this PC only)', { type: 'order', key: 'w:1:p', ref: 'p9' }],
    ['a project on its own series', project(1, 'p1', 's1'), series(1, 's1'), false, '', undefined],
    ['a loose project on its workspace', project(1, 'p3'), ws(1), false, '', undefined],
    ['a project into another series', project(1, 'p1', 's1'), series(1, 's2'), true, 'Move into Shorts', { type: 'series', series: 's2', ref: null }],
    ['a loose project beside a project of a series', project(1, 'p3'), project(1, 'p2', 's1'), true, 'Move into Season', { type: 'series', series: 's1', ref: 'p2' }],
    ['a project out of its series on the workspace', project(1, 'p1', 's1'), ws(1), true, 'Move out of the series', { type: 'series', series: null, ref: null }],
    ['a project out of its series beside a loose one', project(1, 'p1', 's1'), project(1, 'p3'), true, 'Move out of the series', { type: 'series', series: null, ref: 'p3' }],
    ['an editor moving a project into a series', project(3, 'p7'), series(3, 's5'), false, "Only the workspace's creator can move projects", undefined],
    ['an editor rearranging projects', project(3, 'p6', 's5'), project(3, 'p8', 's5'), true, 'Rearrange (this PC only)', { type: 'order', key: 's:s5', ref: 'p8' }],
  ] as const)('%s', (_, dragged, target, ok, text, action) => {
    expect(dragOutcome(dragged, target, ctx)).toEqual(action ? { ok, text, action } : { ok, text });
  });

  it('names an unknown target workspace "that workspace"', () => {
    const owningAll = { ...ctx, owns: () => true };
    expect(dragOutcome(project(1, 'p3'), ws(9), owningAll).text).toBe('Move to that workspace');
  });

  it.each([
    ['a rearrangement', project(1, 'p1', 's1'), { type: 'order', key: 's:s1', ref: null }, 's:s1'],
    ['a project into a series', project(1, 'p3'), { type: 'series', series: 's2', ref: null }, 's:s2'],
    ['a project out of its series', project(1, 'p1', 's1'), { type: 'series', series: null, ref: null }, 'w:1:p'],
    ['a series moved', series(1, 's1'), { type: 'move', to: 2, series: null, ref: null }, 'w:2'],
    ['a project moved loose', project(1, 'p3'), { type: 'move', to: 2, series: null, ref: null }, 'w:2:p'],
    ['a project moved into a series', project(1, 'p3'), { type: 'move', to: 2, series: 's3', ref: null }, 's:s3'],
  ] as const)('%s lands in its list', (_, row, action, key) => expect(landingKey(row, action)).toBe(key));
});

describe('transfer counts', () => {
  it.each([
    [null, 0, '', 0, '', 'Transfers'],
    [{ download: 0, send: 0, stopped: 0, unsent: 0 }, 0, '', 0, '', 'Transfers'],
    [{ download: 1, send: 0, stopped: 2, unsent: 0 }, 1, '1 file: 1 to download', 2, '2 downloads paused or stopped',
      'Transfers, 1 file (1 to download), 2 downloads paused or stopped'],
    [{ download: 3, send: 4, stopped: 0, unsent: 0 }, 7, '7 files: 3 to download, 4 to send', 0, '', 'Transfers, 7 files (3 to download, 4 to send)'],
    [{ download: 0, send: 1, stopped: 1, unsent: 1 }, 1, '1 file: 1 to send', 2,
      '1 download paused or stopped, 1 stopped before everything was sent',
      'Transfers, 1 file (1 to send), 1 download paused or stopped, 1 stopped before everything was sent'],
    [{ download: 0, send: 0, stopped: 0, unsent: 2 }, 0, '', 2, '2 stopped before everything was sent', 'Transfers, 2 stopped before everything was sent'],
  ])('%j', (counts, moving, movingTitle, halted, haltedTitle, label) => {
    expect(transferSummary(counts)).toEqual({ moving, movingTitle, halted, haltedTitle, label });
  });
});
