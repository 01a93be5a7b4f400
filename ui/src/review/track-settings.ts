// The review window's per-track settings: kept per project (or per share without one) in local
// storage, field by field over the defaults, and the volumes the player is sent from them.

import { storageGet, storageSet } from '../lib/storage';

export interface TrackSetting {
  muted: boolean;
  solo: boolean;
  // its loudness counts for the jumps between loud stretches
  activity: boolean;
  // its timeline row is hidden; its sound is not
  hidden: boolean;
  // 0 to 2
  volume: number;
  // transcribed and shown in the transcript pane
  dialogue: boolean;
  // empty: the probe's title, else "Track N"
  name: string;
  // 1 to 8
  color: number;
  // row height in px; absent: the normal height
  h?: number;
}

export const k_track_colors = 8;
export const k_row_height = 48;
export const k_row_min = 28;
export const k_row_max = 240;
export const k_name_max = 40;

export function defaultTrack(index: number): TrackSetting {
  return {
    muted: false,
    solo: false,
    activity: true,
    hidden: false,
    volume: 1,
    dialogue: index === 0,
    name: '',
    color: (index % k_track_colors) + 1,
  };
}

export function tracksKey(session: { project?: string | null; doc: string }): string {
  return 'review-tracks:' + (session.project || session.doc);
}

function clamp(value: number, low: number, high: number): number {
  return Math.min(high, Math.max(low, value));
}

// One stored entry over its defaults; a stored value of the wrong type is left out.
function overlay(base: TrackSetting, stored: unknown): TrackSetting {
  if (!stored || typeof stored !== 'object') return base;
  const s = stored as Record<string, unknown>;
  const out = { ...base };
  for (const key of ['muted', 'solo', 'activity', 'hidden', 'dialogue'] as const)
    if (typeof s[key] === 'boolean') out[key] = s[key];
  if (typeof s.volume === 'number' && Number.isFinite(s.volume)) out.volume = clamp(s.volume, 0, 2);
  if (typeof s.name === 'string') out.name = s.name.slice(0, k_name_max);
  if (typeof s.color === 'number' && Number.isInteger(s.color) && s.color >= 1 && s.color <= k_track_colors)
    out.color = s.color;
  if (typeof s.h === 'number' && Number.isFinite(s.h)) out.h = clamp(Math.round(s.h), k_row_min, k_row_max);
  return out;
}

// `count` tracks: the defaults with what storage holds under `key` laid over them.
export function loadTracks(key: string, count: number): TrackSetting[] {
  let stored: unknown[] = [];
  try {
    const parsed: unknown = JSON.parse(storageGet(key) ?? '[]');
    if (Array.isArray(parsed)) stored = parsed;
  } catch {
    // a damaged entry gives the defaults
  }
  return Array.from({ length: count }, (_, i) => overlay(defaultTrack(i), stored[i]));
}

export function saveTracks(key: string, tracks: TrackSetting[]): void {
  storageSet(key, JSON.stringify(tracks));
}

// Heard: not muted and, when any track is soloed, soloed itself.
export function audible(tracks: TrackSetting[], index: number): boolean {
  const track = tracks[index];
  if (!track || track.muted) return false;
  return !tracks.some((t) => t.solo) || track.solo;
}

// One volume per track, in track order, for the player: 0 for a track that isn't heard.
export function volumesFor(tracks: TrackSetting[]): number[] {
  return tracks.map((t, i) => (audible(tracks, i) ? t.volume : 0));
}

// The track's name as shown: its own, else the clip's title for it, else "Track N".
export function trackName(tracks: TrackSetting[], titles: (string | null)[], index: number): string {
  const own = tracks[index]?.name.trim();
  if (own) return own;
  const title = titles[index]?.trim();
  return title ? title : 'Track ' + (index + 1);
}

export function rowHeight(track: TrackSetting): number {
  return track.h ?? k_row_height;
}
