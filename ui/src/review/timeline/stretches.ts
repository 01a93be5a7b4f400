// Loud stretches: the parts of a clip where someone (or something) makes sound, from the
// loudness lists (one value per 100 ms), and the jumps between them.

import type { TrackSetting } from '../track-settings';

export interface Stretch {
  startMs: number;
  endMs: number;
}

const k_step_ms = 100;
const k_loud = 45;
// Loud steps this many steps apart or closer join into one stretch.
const k_join_steps = 20;
const k_min_steps = 3;
const k_next_after_ms = 200;
const k_previous_before_ms = 1000;

// A step is loud when any of the given tracks has 45 or more at it.
export function loudStretches(levels: number[][]): Stretch[] {
  const steps = Math.max(0, ...levels.map((l) => l.length));
  const out: Stretch[] = [];
  let first = -1;
  let last = -1;
  const close = () => {
    if (first >= 0 && last - first + 1 >= k_min_steps)
      out.push({ startMs: first * k_step_ms, endMs: (last + 1) * k_step_ms });
  };
  for (let step = 0; step < steps; step++) {
    if (!levels.some((l) => (l[step] ?? 0) >= k_loud)) continue;
    if (first >= 0 && step - last <= k_join_steps) {
      last = step;
      continue;
    }
    close();
    first = last = step;
  }
  close();
  return out;
}

// Where a jump from the playhead lands: the start of the next stretch more than 200 ms after it,
// or of the last one starting more than 1 s before it, among the own stretches of every track
// whose activity is on. Null when there is none.
export function jumpTarget(
  levels: number[][],
  tracks: TrackSetting[],
  playhead: number,
  direction: 1 | -1,
): number | null {
  const starts = levels
    .filter((_, i) => tracks[i]?.activity ?? true)
    .flatMap((track) => loudStretches([track]).map((s) => s.startMs))
    .sort((a, b) => a - b);
  if (direction > 0) return starts.find((s) => s > playhead + k_next_after_ms) ?? null;
  const before = starts.filter((s) => s < playhead - k_previous_before_ms);
  return before.length > 0 ? before[before.length - 1] : null;
}
