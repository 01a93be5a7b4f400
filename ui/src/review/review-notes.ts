// The review notes of one clip as the notes pane lists them: the user's own and other people's,
// in time order, with the rules for jumping, flagging the last one and copying them as lines.

import { clock } from '../lib/format';
import { personName } from '../lib/people.svelte';
import type { NoteInput, ReviewLog, ReviewNote, ReviewSession } from '../lib/types/review';

// A listed note: `author` is null for the user's own.
export interface PaneNote {
  note: ReviewNote;
  author: string | null;
}

// A jump skips the notes this close to the playhead, so that pressing again moves on.
export const JUMP_GAP_MS = 500;
// A note this little after the playhead still counts as "at" it: the playhead is read a moment late.
export const AT_PLAYHEAD_MS = 50;

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

// The time in base 36, "-", and six random base-36 characters.
export function newNoteId(nowMs = Date.now(), random: () => number = Math.random): string {
  let tail = '';
  for (let i = 0; i < 6; i++) tail += BASE36[Math.min(35, Math.floor(random() * 36))];
  return `${Math.floor(nowMs).toString(36)}-${tail}`;
}

export const noteKey = (entry: PaneNote) => `${entry.author ?? ''}\n${entry.note.id}`;

// Own and others' notes by moment, the older of two at the same moment first.
export function allNotes(mine: readonly ReviewNote[], others: readonly ReviewLog[]): PaneNote[] {
  const all: PaneNote[] = mine.map((note) => ({ note, author: null }));
  for (const log of others) for (const note of log.notes) all.push({ note, author: log.author });
  return all.sort((a, b) => a.note.atMs - b.note.atMs || a.note.createdMs - b.note.createdMs);
}

export function searchNotes(all: readonly PaneNote[], search: string): PaneNote[] {
  const wanted = search.trim().toLowerCase();
  if (wanted === '') return [...all];
  return all.filter((entry) => entry.note.text.toLowerCase().includes(wanted));
}

// The moment to jump to from the playhead, or null when there is no note that way.
export function jumpTarget(all: readonly PaneNote[], playheadMs: number, direction: 1 | -1): number | null {
  if (direction > 0) {
    const next = all.find((entry) => entry.note.atMs > playheadMs + JUMP_GAP_MS);
    return next ? next.note.atMs : null;
  }
  for (let i = all.length - 1; i >= 0; i--) {
    if (all[i].note.atMs < playheadMs - JUMP_GAP_MS) return all[i].note.atMs;
  }
  return null;
}

// The last own note at or before the playhead, which M, Shift+M and E act on.
export function lastOwnAt(mine: readonly ReviewNote[], playheadMs: number): ReviewNote | null {
  let found: ReviewNote | null = null;
  for (const note of mine) {
    if (note.atMs > playheadMs + AT_PLAYHEAD_MS) continue;
    if (!found || note.atMs > found.atMs || (note.atMs === found.atMs && note.createdMs >= found.createdMs)) found = note;
  }
  return found;
}

// Where the now-line goes: before the first listed note after the playhead (its index), or after
// the last one (the list's length).
export function nowLineIndex(listed: readonly PaneNote[], playheadMs: number): number {
  const next = listed.findIndex((entry) => entry.note.atMs > playheadMs);
  return next < 0 ? listed.length : next;
}

export function noteLine(entry: PaneNote): string {
  const line = `${clock(entry.note.atMs)} ${entry.note.text}`;
  return entry.author === null ? line : `${line} (${personName(entry.author)})`;
}

export const noteLines = (listed: readonly PaneNote[]) => listed.map(noteLine).join('\n');

// The workspace note that shows a review note among the file's notes.
export function workspaceNote(session: ReviewSession, note: ReviewNote): NoteInput {
  return {
    project: session.project ?? null,
    docId: session.doc,
    path: session.path,
    name: session.name,
    blake3: session.blake3,
    atMs: note.atMs,
    text: note.text,
    color: note.marked ? 'Red' : 'Blue',
    kind: note.marked ? 'flag' : 'note',
  };
}

// The notes of `now` that `before` didn't hold, by author and id.
export function arrivals(before: readonly ReviewLog[], now: readonly ReviewLog[]): string[] {
  const known = new Set(allNotes([], before).map(noteKey));
  return allNotes([], now).map(noteKey).filter((key) => !known.has(key));
}
