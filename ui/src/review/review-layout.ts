// The review window's pane widths and timeline height, kept in local storage "review-layout".

import { storageGet, storageSet } from '../lib/storage';

export interface ReviewLayout {
  notesW: number;
  trW: number;
  // null: the timeline's natural height
  tlH: number | null;
}

export const k_layout_key = 'review-layout';
export const k_pane_min = 220;
export const k_pane_max = 900;
export const k_timeline_min = 80;

const clamp = (value: number, low: number, high: number) => Math.min(high, Math.max(low, value));
const paneWidth = (value: unknown, fallback: number) =>
  typeof value === 'number' && Number.isFinite(value) ? clamp(Math.round(value), k_pane_min, k_pane_max) : fallback;

export function loadLayout(): ReviewLayout {
  let stored: Record<string, unknown> = {};
  try {
    const parsed: unknown = JSON.parse(storageGet(k_layout_key) ?? '{}');
    if (parsed && typeof parsed === 'object') stored = parsed as Record<string, unknown>;
  } catch {
    // a damaged entry gives the defaults
  }
  const tlH = typeof stored.tlH === 'number' && Number.isFinite(stored.tlH) ? Math.max(k_timeline_min, Math.round(stored.tlH)) : null;
  return { notesW: paneWidth(stored.notesW, 340), trW: paneWidth(stored.trW, 400), tlH };
}

export function saveLayout(layout: ReviewLayout): void {
  storageSet(k_layout_key, JSON.stringify(layout));
}

// The first split, dragged `dx` px from where the drag began: the notes pane grows to the left.
export function dragNotes(from: ReviewLayout, dx: number): ReviewLayout {
  return { ...from, notesW: clamp(Math.round(from.notesW - dx), k_pane_min, k_pane_max) };
}

// The second split moves the border between the two panes and keeps their sum.
export function dragBorder(from: ReviewLayout, dx: number): ReviewLayout {
  const sum = from.notesW + from.trW;
  const low = Math.max(k_pane_min, sum - k_pane_max);
  const high = Math.min(k_pane_max, sum - k_pane_min);
  const notesW = clamp(Math.round(from.notesW + dx), low, Math.max(low, high));
  return { ...from, notesW, trW: sum - notesW };
}

// The split above the timeline: 80 px to 80 % of the window.
export function dragTimeline(fromHeight: number, dy: number, windowHeight: number): number {
  return Math.round(clamp(fromHeight - dy, k_timeline_min, Math.max(k_timeline_min, windowHeight * 0.8)));
}
