// The review window's clip, player and notes, and the workspace's notes and board cards.

import type { WorkspaceId } from './common';

// The clip under review.
export interface ReviewSession {
  name: string;
  // the local copy
  file: string;
  // empty when the catalog lists none
  sha256: string;
  workspace: WorkspaceId;
  doc: string;
  // inside the share
  path: string;
  project?: string | null;
  blake3: string;
}

// One review note of a person on a clip.
export interface ReviewNote {
  // chosen by the page when the note is made
  id: string;
  atMs: number;
  text: string;
  marked: boolean;
  // the workspace note that shows it among the workspace's notes
  shown: string | null;
  createdMs: number;
}

// One person's review notes on a clip.
export interface ReviewLog {
  id: string;
  docId: string;
  path: string;
  name: string;
  author: string;
  notes: ReviewNote[];
}

export interface ReviewNotes {
  mine: ReviewLog;
  others: ReviewLog[];
}

// [left, top, width, height] of the stage in CSS pixels of the review window's page.
export type PlayerRect = [left: number, top: number, width: number, height: number];

export type PlayerAction = 'play' | 'pause' | 'seek' | 'speed' | 'frame' | 'volume' | 'mix';

export interface PlayerState {
  timeMs: number;
  paused: boolean;
  durationMs: number;
  speed: number;
  ready: boolean;
}

export type TranscriptStatus = 'off' | 'looking' | 'waiting' | 'working' | 'done' | 'failed';

export interface Segment {
  start: number;
  end: number;
  text: string;
  words: [start: number, end: number, text: string][];
}

// A clip's transcript with its progress; times in ms.
export interface Transcript {
  // the media cache key
  key: string;
  status: TranscriptStatus;
  segments: Segment[];
  doneMs: number;
  durationMs: number | null;
  device?: string | null;
  language?: string | null;
  error?: string | null;
  version: number;
  sharedIn: WorkspaceId[];
  fromOtherPc: boolean;
}

export type NoteKind = 'note' | 'flag' | 'clip';

// A workspace note on a file, optionally at one moment of its media.
export interface Note {
  id: string;
  // null for the asset library
  project: string | null;
  docId: string;
  path: string;
  name: string;
  blake3: string;
  atMs: number | null;
  text: string;
  color: string;
  kind: NoteKind;
  done: boolean;
  doneBy: string | null;
  author: string;
  createdMs: number;
  url: string | null;
}

// A note as the page sends it to `save_note`: any member may be left out, and the core settles
// the ones it owns (author, creation time, who ticked it off).
export type NoteInput = Partial<Omit<Note, 'id'>>;

export type TaskStatus = 'todo' | 'doing' | 'done';

// A card of a board: the workspace's own (project null) or a project's.
export interface Task {
  id: string;
  project: string | null;
  title: string;
  status: TaskStatus;
  assignee: string | null;
  // the note the card was made from
  note: string | null;
  order: number;
  author: string;
  createdMs: number;
}

// A card as the page sends it to `save_task`; as for notes, any member may be left out.
export type TaskInput = Partial<Omit<Task, 'id'>>;

export type MarkerReviewNotes = 'all' | 'marked' | 'none';

export interface MarkersWritten {
  path: string;
  markers: number;
}

// Review notes on a file per person: [e-mail address, count].
export type ReviewNoteCounts = [author: string, count: number][];
