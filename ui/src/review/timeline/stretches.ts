// STUB (throw-away, replaced by the real timeline's file): the shape the review root imports.

import type { TrackSetting } from '../track-settings';

export interface Stretch {
  startMs: number;
  endMs: number;
}

export function loudStretches(levels: number[][]): Stretch[] {
  void levels;
  return [];
}

export function jumpTarget(levels: number[][], tracks: TrackSetting[], playhead: number, direction: 1 | -1): number | null {
  void levels;
  void tracks;
  void playhead;
  void direction;
  return null;
}
