// What the notes list and the notes board work out from the notes and cards they hold: which notes
// belong to a file, the header and marker texts, a moved card's order, and the notes view's groups.

import { plural, shortTime, taskColumns } from '../../lib/format';
import type { Note, Task, TaskStatus } from '../../lib/types/review';

export const NOTE_MAX = 2000;
export const DEFAULT_COLOUR = 'Blue';
export const NOTE_COLOUR_KEY = 'note-colour';

export const sameEmail = (a: string | null | undefined, b: string | null | undefined): boolean =>
  !!a && !!b && a.toLowerCase() === b.toLowerCase();

export const fileKey = (item: { docId: string; path: string }): string => `${item.docId}|${item.path}`;

// The notes of one file, in the order the core listed them.
export const notesOf = (notes: readonly Note[], file: { docId: string; path: string }): Note[] =>
  notes.filter((note) => note.docId === file.docId && note.path === file.path);

// The creator of the workspace and the note's author may change it.
export const canChange = (note: { author: string }, me: string, owner: boolean): boolean =>
  owner || sameEmail(note.author, me);

export function notesHeader(open: number, done: number): string {
  return (open > 0 ? `${open} open` : 'None open') + (done > 0 ? ` · ${done} done` : '');
}

// The open notes that become markers.
export const timedOpen = (notes: readonly Note[]): number =>
  notes.filter((note) => !note.done && note.atMs !== null && note.atMs !== undefined).length;

export function boardTitle(note: Note, fileName: string): string {
  const at = note.atMs === null || note.atMs === undefined ? '' : ` at ${shortTime(note.atMs)}`;
  return `${note.text} (${fileName}${at})`;
}

// A note or card as `save_note` and `save_task` take it back: everything but its id.
export function withoutId<T extends { id: string }>(record: T): Omit<T, 'id'> {
  const { id: _id, ...rest } = record;
  return rest;
}

export const reviewTotal = (counts: readonly [string, number][]): number =>
  counts.reduce((sum, [, count]) => sum + count, 0);

export function reviewLine(counts: readonly [string, number][], name: (email: string) => string): string {
  const total = reviewTotal(counts);
  const people = counts.filter(([, count]) => count > 0);
  const each = people.length > 1 ? ` (${people.map(([email, count]) => `${name(email)} ${count}`).join(', ')})` : '';
  return `${plural(total, 'review note')}${each}`;
}

export function markerText(timed: number, reviewNotes: boolean): string {
  return `${plural(timed, 'note')} with a time become markers. Done ones are left out.` +
    (reviewNotes ? ' Review notes are yellow, marked ones red.' : '');
}

export function markersSaved(markers: number, path: string, rate: string): string {
  return `Saved ${plural(markers, 'marker')} to ${path}. In Resolve: right-click the clip › Create New Timeline Using ` +
    `Selected Clips (set the start to 01:00:00:00, frame rate ${rate}), then right-click that timeline in the media ` +
    'pool › Timelines › Import › Timeline Markers from EDL and pick this file.';
}

// The board's columns with their cards, in the order the core listed them.
export function columnsOf(tasks: readonly Task[]): { id: TaskStatus; label: string; cards: Task[] }[] {
  return taskColumns.map((column) => ({
    id: column.id as TaskStatus,
    label: column.label,
    cards: tasks.filter((task) => task.status === column.id),
  }));
}

// A card moved into a column goes after every card already there.
export function orderIn(tasks: readonly Task[], status: TaskStatus, moved?: string): number {
  const orders = tasks.filter((task) => task.status === status && task.id !== moved).map((task) => task.order);
  return orders.length === 0 ? 1 : 1 + Math.max(...orders);
}

// The neighbouring column a card's arrow moves it to, or none at the ends.
export function neighbour(status: TaskStatus, step: -1 | 1): { id: TaskStatus; label: string } | null {
  const at = taskColumns.findIndex((column) => column.id === status);
  const next = at < 0 ? undefined : taskColumns[at + step];
  return next ? { id: next.id as TaskStatus, label: next.label } : null;
}

export interface NoteGroup {
  key: string;
  name: string;
  gone: boolean;
  notes: Note[];
}

const byName = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });

// The open notes per file: files still in the project first, then by name. `files` is the set of
// the project's file keys, or null while unknown (then no file counts as gone).
export function groupNotes(notes: readonly Note[], files: ReadonlySet<string> | null): NoteGroup[] {
  const groups = new Map<string, NoteGroup>();
  for (const note of notes) {
    if (note.done) continue;
    const key = fileKey(note);
    let group = groups.get(key);
    if (!group) {
      group = { key, name: note.name, gone: files !== null && !files.has(key), notes: [] };
      groups.set(key, group);
    }
    group.notes.push(note);
  }
  return [...groups.values()].sort((a, b) => Number(a.gone) - Number(b.gone) || byName.compare(a.name, b.name));
}

export const groupHead = (group: NoteGroup): string =>
  `${group.notes.length} open${group.gone ? ' · this file was removed from the project' : ''}`;

export const removedLink = (groups: readonly NoteGroup[]): string =>
  `On removed files: ${plural(groups.filter((g) => g.gone).reduce((sum, g) => sum + g.notes.length, 0), 'note')}`;
