// The review window's own clock of the player: the playhead runs on from the last report at the
// screen's frame rate, and a seek guard keeps reports sent before a seek from throwing it back.

import type { PlayerState } from '../lib/types/review';

export interface Clock {
  // ms in the clip
  t: number;
  // monotonic ms when `t` was true
  at: number;
  paused: boolean;
  speed: number;
}

export interface SeekGuard {
  target: number;
  until: number;
}

export const k_guard_ms = 2_000;
export const k_guard_near_ms = 150;

export function stoppedAt(t: number, now: number, speed: number): Clock {
  return { t, at: now, paused: true, speed };
}

// Where the clock stands at `now`, never before 0 nor past the duration (when one is known).
export function playhead(clock: Clock, now: number, durationMs: number): number {
  const run = clock.paused ? 0 : Math.max(0, now - clock.at) * clock.speed;
  const at = Math.max(0, clock.t + run);
  return durationMs > 0 ? Math.min(at, durationMs) : at;
}

// A seek's target: within the clip, the end itself 1 ms before it.
export function clampSeek(t: number, durationMs: number): number {
  const wanted = Number.isFinite(t) ? t : 0;
  const last = durationMs > 0 ? durationMs - 1 : Infinity;
  return Math.round(Math.max(0, Math.min(wanted, last)));
}

export class PlayerClock {
  clock: Clock = stoppedAt(0, 0, 1);
  guard: SeekGuard | null = null;
  // the time of the last report that counted
  #reported: number | null = null;

  reset(now: number, speed: number): void {
    this.clock = stoppedAt(0, now, speed);
    this.guard = null;
    this.#reported = null;
  }

  at(now: number, durationMs: number): number {
    return playhead(this.clock, now, durationMs);
  }

  // Jumps there and guards against the reports already on their way.
  seek(t: number, now: number): void {
    this.clock = { ...this.clock, t, at: now };
    this.guard = { target: t, until: now + k_guard_ms };
  }

  // Held where it stands, as when the user pauses.
  hold(now: number, durationMs: number): void {
    this.clock = stoppedAt(this.at(now, durationMs), now, this.clock.speed);
  }

  setSpeed(speed: number, now: number, durationMs: number): void {
    this.clock = { ...this.clock, t: this.at(now, durationMs), at: now, speed };
  }

  // A `player-state` report; answers whether it counted.
  report(state: Pick<PlayerState, 'timeMs' | 'paused' | 'speed'>, now: number): boolean {
    const time = Number(state.timeMs);
    if (!Number.isFinite(time)) return false;
    const speed = Number.isFinite(state.speed) && state.speed > 0 ? state.speed : 1;
    if (this.guard) {
      const near = Math.abs(time - this.guard.target) <= k_guard_near_ms;
      if (!near && now <= this.guard.until) return false;
      this.guard = null;
      this.#reported = time;
      this.clock = { t: time, at: now, paused: state.paused, speed };
      return true;
    }
    const moved = this.#reported === null || time !== this.#reported;
    this.#reported = time;
    // A player that says it plays but stands still (loading, stalled) must not be run ahead of.
    this.clock = { t: time, at: now, paused: state.paused || !moved, speed };
    return true;
  }
}
