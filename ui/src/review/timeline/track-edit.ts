// Changes the track heads make: each gives a new list, since the root watches the list itself.

import { k_name_max, k_row_max, k_row_min, k_track_colors, rowHeight, type TrackSetting } from '../track-settings';

export const k_ruler_h = 24;
export const k_strip_h = 54;
const k_height_step = 8;

export function patched(tracks: TrackSetting[], index: number, patch: Partial<TrackSetting>): TrackSetting[] {
  return tracks.map((t, i) => (i === index ? { ...t, ...patch } : t));
}

export function nextColor(color: number): number {
  return (color % k_track_colors) + 1;
}

// A typed name as kept: trimmed and cut to 40 characters.
export function keptName(text: string): string {
  return text.trim().slice(0, k_name_max);
}

export function clampHeight(px: number): number {
  return Math.max(k_row_min, Math.min(k_row_max, Math.round(px)));
}

// Every row 8 px taller (1) or smaller (-1).
export function resizedAll(tracks: TrackSetting[], direction: 1 | -1): TrackSetting[] {
  return tracks.map((t) => ({ ...t, h: clampHeight(rowHeight(t) + direction * k_height_step) }));
}

export function withoutHeight(track: TrackSetting): TrackSetting {
  const out = { ...track };
  delete out.h;
  return out;
}

export function normalHeights(tracks: TrackSetting[]): TrackSetting[] {
  return tracks.map(withoutHeight);
}

// The ruler, the thumbnail strip when the clip has a picture, and the shown rows.
export function timelineHeight(hasPicture: boolean, tracks: TrackSetting[]): number {
  const rows = tracks.filter((t) => !t.hidden).reduce((sum, t) => sum + rowHeight(t), 0);
  return k_ruler_h + (hasPicture ? k_strip_h : 0) + rows;
}
