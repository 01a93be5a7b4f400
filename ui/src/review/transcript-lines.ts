// The transcript pane's lines, its status texts and the subtitles it saves, from the tracks'
// answers. Pure, so the pane only shows them.

import { clock } from '../lib/format';
import type { Segment, Transcript, TranscriptStatus } from '../lib/types/review';
import type { DialogueTrack } from './dialogue-tracks';

// `copying` is the pane's own: the track's sound file isn't there yet.
export type TrackStatus = TranscriptStatus | 'copying';

export interface TrackAnswer {
  status: TrackStatus;
  segments: Segment[];
  doneMs: number;
  durationMs: number | null;
  error: string | null;
  key: string | null;
}

export interface NotePin {
  atMs: number;
  marked: boolean;
  text: string;
}

export type PaneLine =
  | { kind: 'note'; at: number; pin: NotePin }
  | { kind: 'words'; at: number; end: number; track: number; column: number; text: string };

export type WordsLine = Extract<PaneLine, { kind: 'words' }>;

const SRT_MIN_MS = 500;
const TIME_COLUMN_MIN = 7;

export function fromTranscript(answer: Transcript | null): TrackAnswer {
  if (!answer || typeof answer !== 'object') return failedAnswer('');
  return {
    status: answer.status,
    segments: Array.isArray(answer.segments) ? answer.segments : [],
    doneMs: Number(answer.doneMs) || 0,
    durationMs: answer.durationMs ? Number(answer.durationMs) : null,
    error: answer.error ?? null,
    key: answer.key || null,
  };
}

export function failedAnswer(error: string): TrackAnswer {
  return { status: 'failed', segments: [], doneMs: 0, durationMs: null, error, key: null };
}

export function statusOnly(status: TrackStatus, before?: TrackAnswer): TrackAnswer {
  return { ...(before ?? { segments: [], doneMs: 0, durationMs: null, error: null, key: null }), status };
}

// A segment starts where its first word does when that is later: the segment's own start often
// takes in the silence before it.
export function segmentStart(segment: Segment): number {
  const first = segment.words?.[0]?.[0];
  return typeof first === 'number' ? Math.max(segment.start, first) : segment.start;
}

function spoken(segment: Segment): string {
  return typeof segment.text === 'string' ? segment.text.trim() : '';
}

export interface LineInput {
  tracks: readonly DialogueTrack[];
  answers: Readonly<Record<number, TrackAnswer | undefined>>;
  hidden: ReadonlySet<number>;
  search: string;
  pins: readonly NotePin[];
}

export function shownTracks(tracks: readonly DialogueTrack[], hidden: ReadonlySet<number>): DialogueTrack[] {
  return tracks.filter((track) => !hidden.has(track.number));
}

// Sorted by time, notes before words at the same time; without a search the notes come along.
export function paneLines({ tracks, answers, hidden, search, pins }: LineInput): PaneLine[] {
  const wanted = search.trim().toLowerCase();
  const lines: PaneLine[] = [];
  shownTracks(tracks, hidden).forEach((track, column) => {
    for (const segment of answers[track.number]?.segments ?? []) {
      const text = spoken(segment);
      if (text === '' || (wanted !== '' && !text.toLowerCase().includes(wanted))) continue;
      lines.push({ kind: 'words', at: segmentStart(segment), end: segment.end, track: track.number, column, text });
    }
  });
  if (wanted === '') for (const pin of pins) lines.push({ kind: 'note', at: pin.atMs, pin });
  const rank = (line: PaneLine) => (line.kind === 'note' ? 0 : 1);
  return lines.sort((a, b) => a.at - b.at || rank(a) - rank(b));
}

export const wordsOnly = (lines: readonly PaneLine[]): WordsLine[] =>
  lines.filter((line): line is WordsLine => line.kind === 'words');

// Where the now-line stands: before the first line after the playhead, else after the last.
export function nowIndex(lines: readonly PaneLine[], playhead: number): number {
  const i = lines.findIndex((line) => line.at > playhead);
  return i === -1 ? lines.length : i;
}

export function timeColumnChars(lines: readonly PaneLine[]): number {
  return lines.reduce((most, line) => Math.max(most, clock(line.at).length), TIME_COLUMN_MIN);
}

// One copied line: its time, its words and, with several tracks shown, whose they are.
export function copiedLine(line: WordsLine, tracks: readonly DialogueTrack[], named: boolean): string {
  const name = tracks.find((track) => track.number === line.track)?.name ?? '';
  return `${clock(line.at)} ${line.text}${named ? ` (${name})` : ''}`;
}

function srtTime(ms: number): string {
  const t = Math.max(0, Math.round(ms));
  const pad = (n: number, width = 2) => String(n).padStart(width, '0');
  const h = Math.floor(t / 3_600_000);
  const m = Math.floor((t % 3_600_000) / 60_000);
  const s = Math.floor((t % 60_000) / 1000);
  return `${pad(h)}:${pad(m)}:${pad(s)},${pad(t % 1000, 3)}`;
}

// A blank line would end the entry early, so lines inside a text are kept only when not blank.
function srtText(text: string): string {
  return text
    .split(/\r\n|\r|\n/)
    .map((line) => line.trim())
    .filter((line) => line !== '')
    .join('\r\n');
}

// Subtitles of the shown tracks, numbered from 1, each at least 500 ms long, CR LF throughout.
export function toSrt(tracks: readonly DialogueTrack[], answers: LineInput['answers'], hidden: ReadonlySet<number>): string {
  const shown = shownTracks(tracks, hidden);
  const named = shown.length > 1;
  const entries: { start: number; end: number; text: string }[] = [];
  for (const track of shown) {
    for (const segment of answers[track.number]?.segments ?? []) {
      const text = srtText(spoken(segment));
      if (text === '') continue;
      const start = segmentStart(segment);
      entries.push({ start, end: Math.max(segment.end, start + SRT_MIN_MS), text: named ? `${track.name}: ${text}` : text });
    }
  }
  entries.sort((a, b) => a.start - b.start);
  return entries
    .map((entry, i) => `${i + 1}\r\n${srtTime(entry.start)} --> ${srtTime(entry.end)}\r\n${entry.text}\r\n`)
    .join('\r\n');
}

// The sentence after a busy or failed track's name; null for a track with nothing to report.
export function statusText(answer: TrackAnswer | undefined): string | null {
  if (!answer) return '…';
  const texts: Partial<Record<TrackStatus, () => string>> = {
    copying: () => 'waiting for the track to be copied out…',
    looking: () => 'looking for another PC\'s transcript…',
    waiting: () => 'waiting for another track to finish…',
    working: () =>
      answer.durationMs ? `transcribing: ${clock(answer.doneMs)} of ${clock(answer.durationMs)}` : 'transcribing…',
    failed: () => `stopped at ${clock(answer.doneMs)}: ${answer.error || 'unknown reason'}`,
  };
  return texts[answer.status]?.() ?? null;
}

export function footText(tracks: readonly DialogueTrack[], answers: LineInput['answers'], count: number): string {
  const ready = tracks.every((track) => answers[track.number]?.status === 'done');
  return ready ? `Transcript ready · ${count} lines` : `${count} lines so far`;
}
