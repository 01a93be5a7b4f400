// Formatting shared by every view: sizes, times, counts, paths and the marker colours.

import { pathSep, splitPath, trimTrailingSeparators } from './paths';
import { storageGet, storageSet } from './storage';

const UNITS = ['B', 'KB', 'MB', 'GB', 'TB'];

export function formatBytes(bytes: number | null | undefined): string {
  if (bytes === null || bytes === undefined || Number.isNaN(bytes)) return '';
  let value = bytes;
  let unit = 0;
  // 999.95 and up would be written "1000.0", so they go up a unit as well.
  while (Math.abs(value) >= 999.95 && unit < UNITS.length - 1) {
    value /= 1000;
    unit++;
  }
  if (unit === 0) return `${value} B`;
  // Decided on the rounded figure: 9.996 is "10.0", not "10.00".
  return `${value.toFixed(Math.abs(value) < 9.995 ? 2 : 1)} ${UNITS[unit]}`;
}

export function formatDateTime(secs: number | null | undefined): string {
  if (secs === null || secs === undefined) return '';
  return new Date(secs * 1000).toLocaleString();
}

export function plural(count: number, word: string, pluralWord = `${word}s`): string {
  return `${count} ${count === 1 ? word : pluralWord}`;
}

// The place of a library action: a project id, "artifacts", or none for the asset library.
export function scopeLabel(place: string | null | undefined): string {
  if (place === 'artifacts') return 'the artifacts';
  if (place) return 'this project';
  return 'the asset library';
}

export function shortenPath(path: string, limit = 60): string {
  if (path.length <= limit) return path;
  const parts = splitPath(trimTrailingSeparators(path));
  if (parts.length < 3) return path;
  const gap = `${pathSep}…${pathSep}`;
  const longer = parts[0] + gap + parts.slice(-2).join(pathSep);
  if (longer.length <= limit) return longer;
  return parts[0] + gap + parts[parts.length - 1];
}

// Whole calendar days from the local date of `then` to the local date of `now`.
function calendarDays(then: Date, now: Date): number {
  const day = (d: Date) => Date.UTC(d.getFullYear(), d.getMonth(), d.getDate());
  return Math.round((day(now) - day(then)) / 86_400_000);
}

export function timeAgo(secs: number | null | undefined, nowMs = Date.now()): string {
  if (secs === null || secs === undefined) return '';
  const seconds = nowMs / 1000 - secs;
  if (seconds < 60) return 'just now';
  if (seconds < 3600) return `${Math.floor(seconds / 60)} min ago`;
  const then = new Date(secs * 1000);
  const days = calendarDays(then, new Date(nowMs));
  if (days <= 0) return `${Math.floor(seconds / 3600)} h ago`;
  if (days === 1) return 'Yesterday';
  if (days < 7) return then.toLocaleDateString(undefined, { weekday: 'short' });
  return then.toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
}

export function dayLabel(secs: number, nowMs = Date.now()): string {
  const then = new Date(secs * 1000);
  const days = calendarDays(then, new Date(nowMs));
  if (days === 0) return 'Today';
  if (days === 1) return 'Yesterday';
  return then.toLocaleDateString(undefined, { weekday: 'long', day: 'numeric', month: 'long' });
}

const PLURAL_AFTER_ONE = /(?<![\d.,])1 ((?:new or changed |downloaded )?)(file|folder|download|clip|marker|flag|note)s\b/g;

export function fixPlurals(text: string): string {
  return text
    .replace(/(\d+) (\w+)\(s\)/gi, (_, count: string, word: string) =>
      `${count} ${word}${Number(count) === 1 ? '' : 's'}`)
    .replace(PLURAL_AFTER_ONE, (_, middle: string, word: string) => `1 ${middle}${word}`);
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function clock(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  return `${h}:${pad2(m)}:${pad2(total % 60)}`;
}

export function shortTime(ms: number): string {
  const clamped = Math.max(0, ms);
  const total = Math.floor(clamped / 1000);
  const tenth = Math.floor((clamped % 1000) / 100);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = pad2(total % 60);
  const base = h > 0 ? `${h}:${pad2(m)}:${s}` : `${m}:${s}`;
  return tenth === 0 ? base : `${base}.${tenth}`;
}

const UNIT_FORM = /^(?:(\d+)\s*h)?\s*(?:(\d+)\s*m(?:in)?)?\s*(?:(\d+(?:\.\d*)?|\.\d+)\s*s)?$/;
const COLON_FORM = /^(\d+)((?::\d{1,2}){1,2})(?:\.(\d+))?$/;

// Milliseconds of a typed time; null for an empty text, NaN for a text that is not a time.
export function parseTime(input: string): number | null {
  const text = input.trim().toLowerCase();
  if (text === '') return null;
  const units = UNIT_FORM.exec(text);
  if (units && (units[1] !== undefined || units[2] !== undefined || units[3] !== undefined)) {
    const h = Number(units[1] ?? 0);
    const m = Number(units[2] ?? 0);
    const s = Number(units[3] ?? 0);
    return Math.round(((h * 60 + m) * 60 + s) * 1000);
  }
  const colons = COLON_FORM.exec(text);
  if (!colons) return Number.NaN;
  const rest = colons[2].slice(1).split(':').map(Number);
  if (rest.some((part) => part > 59)) return Number.NaN;
  const parts = [Number(colons[1]), ...rest];
  const seconds = parts.reduce((sum, part) => sum * 60 + part, 0);
  const fraction = colons[3] === undefined ? 0 : Number(`0.${colons[3]}`);
  return Math.round((seconds + fraction) * 1000);
}

const FRAMES = /^(\d+:\d{1,2}:\d{1,2})[:;]\d{1,3}$/;

export function timeHint(input: string): string {
  const text = input.trim();
  const frames = FRAMES.exec(text);
  if (frames) return `Leave out the frames: write ${frames[1]}, not ${text}.`;
  const afterColons = text.split(':').slice(1).map((part) => part.replace(/\..*$/, ''));
  if (afterColons.some((part) => /^\d{3,}$/.test(part) || (/^\d{2}$/.test(part) && Number(part) >= 60))) {
    return 'Minutes and seconds go up to 59. Write 1:02:03 for an hour, 2 minutes and 3 seconds.';
  }
  return 'Write the time as minutes:seconds (1:15 or 1:15.5) or hours:minutes:seconds (1:02:03).';
}

// The marker colours of DaVinci Resolve, in its order, with the shade the page draws.
export const noteColours: readonly { name: string; hex: string }[] = [
  { name: 'Blue', hex: '#2f7de1' },
  { name: 'Cyan', hex: '#22b8cf' },
  { name: 'Green', hex: '#2fb36b' },
  { name: 'Yellow', hex: '#e8c22b' },
  { name: 'Red', hex: '#e5484d' },
  { name: 'Pink', hex: '#e86fb0' },
  { name: 'Purple', hex: '#8e5de8' },
  { name: 'Fuchsia', hex: '#c43bd1' },
  { name: 'Rose', hex: '#f08a9b' },
  { name: 'Lavender', hex: '#b6a3f0' },
  { name: 'Sky', hex: '#7cc4f2' },
  { name: 'Mint', hex: '#7fe0b8' },
  { name: 'Lemon', hex: '#f2ea7c' },
  { name: 'Sand', hex: '#d6b98a' },
  { name: 'Cocoa', hex: '#8a5a3c' },
  { name: 'Cream', hex: '#f2e8cf' },
];

export function colourHex(name: string | null | undefined): string {
  return noteColours.find((c) => c.name === name)?.hex ?? '#888';
}

export const markerRates: readonly string[] = ['23.976', '24', '25', '29.97', '30', '50', '59.94', '60'];
const MARKER_RATE_KEY = 'marker-rate';

export function savedMarkerRate(): string {
  const rate = storageGet(MARKER_RATE_KEY, '60') ?? '60';
  return markerRates.includes(rate) ? rate : '60';
}

export function saveMarkerRate(rate: string): void {
  storageSet(MARKER_RATE_KEY, rate);
}

export const taskColumns: readonly { id: string; label: string }[] = [
  { id: 'todo', label: 'To do' },
  { id: 'doing', label: 'Doing' },
  { id: 'done', label: 'Done' },
];
