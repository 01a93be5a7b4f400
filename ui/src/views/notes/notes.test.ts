import { describe, expect, it } from 'vitest';
import type { Note, Task } from '../../lib/types/review';
import {
  boardTitle, canChange, columnsOf, groupHead, groupNotes, markersSaved, markerText, neighbour, notesHeader, notesOf,
  orderIn, removedLink, reviewLine, timedOpen, withoutId,
} from './notes';

const note = (id: string, more: Partial<Note> = {}): Note => ({
  id, project: 'p1', docId: 'd1', path: 'Day 1/A001.mov', name: 'A001.mov', blake3: 'h', atMs: null, text: `note ${id}`,
  color: 'Blue', kind: 'note', done: false, doneBy: null, author: 'jane@example.com', createdMs: 0, url: null, ...more,
});

const card = (id: string, status: Task['status'], order: number): Task => ({
  id, project: 'p1', title: id, status, assignee: null, note: null, order, author: 'jane@example.com', createdMs: 0,
});

describe('a file\'s notes', () => {
  it('keeps the notes of the one file in the listed order', () => {
    const notes = [note('a'), note('b', { path: 'other.mov' }), note('c', { docId: 'd2' }), note('d')];
    expect(notesOf(notes, { docId: 'd1', path: 'Day 1/A001.mov' }).map((n) => n.id)).toEqual(['a', 'd']);
  });

  it.each([
    [0, 0, 'None open'],
    [2, 0, '2 open'],
    [0, 3, 'None open · 3 done'],
    [1, 1, '1 open · 1 done'],
  ])('heads %i open and %i done as "%s"', (open, done, text) => expect(notesHeader(open, done)).toBe(text));

  it('counts open notes with a time as markers, at 0 ms too', () => {
    expect(timedOpen([note('a', { atMs: 0 }), note('b', { atMs: 75_000 }), note('c'), note('d', { atMs: 5, done: true })]))
      .toBe(2);
  });

  it('lets the workspace creator and the author change a note, whatever the case of the address', () => {
    expect(canChange(note('a'), 'JANE@example.com', false)).toBe(true);
    expect(canChange(note('a'), 'bob@example.com', false)).toBe(false);
    expect(canChange(note('a'), 'bob@example.com', true)).toBe(true);
    expect(canChange(note('a', { author: '' }), '', false)).toBe(false);
  });

  it.each([
    [null, 'Too dark (A001.mov)'],
    [75_000, 'Too dark (A001.mov at 1:15)'],
    [3_723_500, 'Too dark (A001.mov at 1:02:03.5)'],
  ])('titles the card of a note at %s as "%s"', (atMs, title) =>
    expect(boardTitle(note('a', { atMs, text: 'Too dark' }), 'A001.mov')).toBe(title));

  it('sends a note back without its id', () => {
    const sent = withoutId(note('a', { atMs: 10 }));
    expect('id' in sent).toBe(false);
    expect(sent.atMs).toBe(10);
  });
});

describe('review notes and the marker file', () => {
  const name = (email: string) => email.split('@')[0];

  it.each([
    [[['amy@example.com', 1]], '1 review note'],
    [[['amy@example.com', 4]], '4 review notes'],
    [[['amy@example.com', 3], ['bob@example.com', 2]], '5 review notes (amy 3, bob 2)'],
    [[['amy@example.com', 3], ['bob@example.com', 0]], '3 review notes'],
  ] as [[string, number][], string][])('reads %j as "%s"', (counts, text) => expect(reviewLine(counts, name)).toBe(text));

  it('explains which notes become markers', () => {
    expect(markerText(1, false)).toBe('1 note with a time become markers. Done ones are left out.');
    expect(markerText(3, true)).toBe(
      '3 notes with a time become markers. Done ones are left out. Review notes are yellow, marked ones red.');
  });

  it('says where the markers went and how Resolve takes them', () => {
    expect(markersSaved(1, '/home/jane/A001.edl', '25')).toBe(
      'Saved 1 marker to /home/jane/A001.edl. In Resolve: right-click the clip › Create New Timeline Using Selected ' +
      'Clips (set the start to 01:00:00:00, frame rate 25), then right-click that timeline in the media pool › ' +
      'Timelines › Import › Timeline Markers from EDL and pick this file.');
  });
});

describe('the board', () => {
  it('puts the cards in their columns in the listed order', () => {
    const cols = columnsOf([card('x', 'doing', 5), card('y', 'todo', 2), card('z', 'doing', 1), card('w', 'done', 1)]);
    expect(cols.map((c) => [c.label, c.cards.map((t) => t.id)])).toEqual([
      ['To do', ['y']], ['Doing', ['x', 'z']], ['Done', ['w']],
    ]);
  });

  it.each([
    ['an empty column', [], 1],
    ['a column with 3 and 7', [card('a', 'doing', 3), card('b', 'doing', 7)], 8],
    ['a column with fractions and negatives', [card('a', 'doing', -4), card('b', 'doing', 2.5)], 3.5],
  ] as [string, Task[], number][])('orders a card moved into %s', (_, there, order) => {
    const moved = card('m', 'todo', 99);
    expect(orderIn([...there, moved, card('t', 'todo', 50)], 'doing', moved.id)).toBe(order);
  });

  it('moves between neighbouring columns and not past the ends', () => {
    expect(neighbour('todo', -1)).toBeNull();
    expect(neighbour('todo', 1)).toEqual({ id: 'doing', label: 'Doing' });
    expect(neighbour('doing', -1)).toEqual({ id: 'todo', label: 'To do' });
    expect(neighbour('done', 1)).toBeNull();
  });
});

describe('the notes by file', () => {
  const notes = [
    note('1', { docId: 'd1', path: 'b.mov', name: 'b.mov' }),
    note('2', { docId: 'd1', path: 'gone.mov', name: 'gone.mov' }),
    note('3', { docId: 'd1', path: 'A10.mov', name: 'A10.mov' }),
    note('4', { docId: 'd1', path: 'b.mov', name: 'b.mov', done: true }),
    note('5', { docId: 'd1', path: 'A9.mov', name: 'A9.mov' }),
    note('6', { docId: 'd1', path: 'b.mov', name: 'b.mov' }),
  ];

  it('groups open notes per file, present ones first, then by name', () => {
    const files = new Set(['d1|b.mov', 'd1|A10.mov', 'd1|A9.mov']);
    const groups = groupNotes(notes, files);
    expect(groups.map((g) => [g.name, g.gone, g.notes.map((n) => n.id)])).toEqual([
      ['A9.mov', false, ['5']], ['A10.mov', false, ['3']], ['b.mov', false, ['1', '6']], ['gone.mov', true, ['2']],
    ]);
    expect(groupHead(groups[2])).toBe('2 open');
    expect(groupHead(groups[3])).toBe('1 open · this file was removed from the project');
    expect(removedLink(groups)).toBe('On removed files: 1 note');
  });

  it('counts no file as gone while the file list is unknown', () => {
    expect(groupNotes(notes, null).every((g) => !g.gone)).toBe(true);
  });

  it('keeps apart files of the same path in two folders', () => {
    const twice = [note('a', { docId: 'd1', path: 'x.mov' }), note('b', { docId: 'd2', path: 'x.mov' })];
    expect(groupNotes(twice, new Set(['d2|x.mov'])).map((g) => [g.key, g.gone])).toEqual([['d2|x.mov', false], ['d1|x.mov', true]]);
  });
});
