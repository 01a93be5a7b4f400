// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import type { ReviewLog, ReviewNote, ReviewSession } from '../lib/types/review';
import { notesKey } from './review-keys';
import {
  allNotes, arrivals, jumpTarget, lastOwnAt, newNoteId, noteLine, noteLines, nowLineIndex, searchNotes, workspaceNote,
} from './review-notes';

const note = (id: string, atMs: number, more: Partial<ReviewNote> = {}): ReviewNote =>
  ({ id, atMs, text: `note ${id}`, marked: false, shown: null, createdMs: 1_000, ...more });
const log = (author: string, notes: ReviewNote[]): ReviewLog => ({ id: `review:k:${author}`, docId: 'd1', path: 'a.mov', name: 'a.mov', author, notes });
const ids = (list: { note: ReviewNote }[]) => list.map((entry) => entry.note.id);

describe('the notes of a clip', () => {
  it('are sorted by moment, the older first at the same moment, own and others together', () => {
    const mine = [note('m2', 5_000, { createdMs: 30 }), note('m1', 1_000)];
    const others = [log('amy@example.com', [note('a1', 5_000, { createdMs: 20 }), note('a2', 0)])];
    const all = allNotes(mine, others);
    expect(ids(all)).toEqual(['a2', 'm1', 'a1', 'm2']);
    expect(all.map((entry) => entry.author)).toEqual(['amy@example.com', null, 'amy@example.com', null]);
  });

  it('are searched on their text, whatever the case', () => {
    const all = allNotes([note('1', 0, { text: 'Jump CUT here' }), note('2', 10, { text: 'colour' })], []);
    expect(ids(searchNotes(all, 'cut'))).toEqual(['1']);
    expect(ids(searchNotes(all, '  '))).toEqual(['1', '2']);
    expect(searchNotes(all, 'nothing')).toEqual([]);
  });

  it('copy as lines with the time, and with the name of another person', () => {
    const all = allNotes([note('1', 75_400, { text: 'Too dark' })], [log('amy.lee@example.com', [note('2', 3_723_000, { text: 'Cut' })])]);
    expect(noteLine(all[0])).toBe('0:01:15 Too dark');
    expect(noteLines(all)).toBe('0:01:15 Too dark\n1:02:03 Cut (Amy)');
  });
});

describe('jumping between notes', () => {
  const all = allNotes([note('a', 1_000), note('b', 3_000)], [log('amy@example.com', [note('c', 6_000)])]);
  it.each([
    ['next, skipping one within 500 ms', 2_600, 1, 6_000],
    ['next, one exactly 500 ms on counts as too close', 2_500, 1, 6_000],
    ['next from before every note', 0, 1, 1_000],
    ['next from 499 ms before a note is the one after it', 2_501, 1, 6_000],
    ['next from 501 ms before it', 2_499, 1, 3_000],
    ['next after the last', 6_000, 1, null],
    ['previous, skipping one within 500 ms', 3_400, -1, 1_000],
    ['previous from 501 ms after it', 3_501, -1, 3_000],
    ['previous, one exactly 500 ms back counts as too close', 3_500, -1, 1_000],
    ['previous before the first', 1_200, -1, null],
    ['previous reaches other people notes', 9_000, -1, 6_000],
  ] as const)('%s', (_, playhead, direction, expected) => {
    expect(jumpTarget(all, playhead, direction)).toBe(expected);
  });
});

describe('the last own note at the playhead', () => {
  const mine = [note('a', 1_000), note('b', 5_000, { createdMs: 1 }), note('c', 5_000, { createdMs: 2 }), note('d', 9_000)];
  it.each([
    ['none before the first', 900, null],
    ['one 50 ms after the playhead counts', 950, 'a'],
    ['one 51 ms after does not', 949, null],
    ['the later of two at one moment', 5_000, 'c'],
    ['the last before the playhead', 8_000, 'c'],
    ['the very last', 100_000, 'd'],
  ] as const)('%s', (_, playhead, expected) => {
    expect(lastOwnAt(mine, playhead)?.id ?? null).toBe(expected);
  });
});

describe('the now-line', () => {
  const listed = allNotes([note('a', 1_000), note('b', 3_000)], []);
  it.each([
    [0, 0],
    [1_000, 1],
    [2_000, 1],
    [3_000, 2],
  ])('at %i ms stands before row %i', (playhead, index) => expect(nowLineIndex(listed, playhead)).toBe(index));
});

describe('a new note id', () => {
  it('is the time in base 36, a dash and six random base-36 characters', () => {
    expect(newNoteId(1_700_000_000_000, () => 0)).toBe(`${(1_700_000_000_000).toString(36)}-000000`);
    expect(newNoteId(35, () => 0.999999)).toBe('z-zzzzzz');
    for (let i = 0; i < 50; i++) expect(newNoteId()).toMatch(/^[0-9a-z]+-[0-9a-z]{6}$/);
  });
});

describe('the workspace note of a review note', () => {
  const session: ReviewSession = { name: 'a.mov', file: '/x/a.mov', sha256: '', workspace: 7, doc: 'd1', path: 'clips/a.mov', project: 'p1', blake3: 'b3' };
  it('is blue for a plain note and red with kind flag for a flagged one', () => {
    expect(workspaceNote(session, note('1', 1_234, { text: 'Hi' }))).toEqual({
      project: 'p1', docId: 'd1', path: 'clips/a.mov', name: 'a.mov', blake3: 'b3', atMs: 1_234, text: 'Hi', color: 'Blue', kind: 'note',
    });
    expect(workspaceNote({ ...session, project: undefined }, note('1', 0, { marked: true }))).toMatchObject({ project: null, color: 'Red', kind: 'flag' });
  });
});

describe('other people notes that arrive', () => {
  it('are told apart by author and id', () => {
    const before = [log('amy@example.com', [note('1', 0)])];
    const now = [log('amy@example.com', [note('1', 0), note('2', 5)]), log('bo@example.com', [note('1', 0)])];
    expect(arrivals(before, now).sort()).toEqual(['amy@example.com\n2', 'bo@example.com\n1']);
    expect(arrivals(now, now)).toEqual([]);
  });
});

describe('the review window keys of the notes pane', () => {
  const press = (key: string, more: Partial<KeyboardEvent> = {}) =>
    notesKey({ key, shiftKey: false, ctrlKey: false, altKey: false, metaKey: false, target: null, ...more });
  it.each([
    ['t', {}, { run: 'start' }],
    ['T', { shiftKey: true }, null],
    ['e', {}, { run: 'editLast' }],
    ['m', {}, { run: 'markLast', flag: true }],
    ['M', { shiftKey: true }, { run: 'markLast', flag: false }],
    ['ArrowDown', { shiftKey: true }, { run: 'jumpNote', direction: 1 }],
    ['ArrowUp', { shiftKey: true }, { run: 'jumpNote', direction: -1 }],
    ['ArrowDown', {}, null],
    ['t', { ctrlKey: true }, null],
    ['m', { altKey: true }, null],
    ['x', {}, null],
  ] as const)('%s %j', (key, more, expected) => expect(press(key, more)).toEqual(expected));

  it('are left alone while typing', () => {
    const box = document.createElement('textarea');
    expect(press('t', { target: box })).toBeNull();
  });
});
