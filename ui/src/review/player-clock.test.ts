import { describe, expect, it } from 'vitest';
import { clampSeek, PlayerClock, playhead } from './player-clock';

const playing = (timeMs: number, speed = 1) => ({ timeMs, paused: false, speed });

describe('the playhead from the clock', () => {
  it('runs at the speed while playing, stands while paused, never past the end', () => {
    expect(playhead({ t: 1000, at: 50, paused: false, speed: 2 }, 150, 10_000)).toBe(1200);
    expect(playhead({ t: 1000, at: 50, paused: true, speed: 2 }, 150, 10_000)).toBe(1000);
    expect(playhead({ t: 9_990, at: 0, paused: false, speed: 1 }, 500, 10_000)).toBe(10_000);
    // without a duration it is not held back
    expect(playhead({ t: 9_990, at: 0, paused: false, speed: 1 }, 500, 0)).toBe(10_490);
  });

  it.each([
    [5_000, 60_000, 5_000],
    [60_000, 60_000, 59_999],
    [1e12, 60_000, 59_999],
    [-20, 60_000, 0],
    [Number.NaN, 60_000, 0],
    [1234.6, 0, 1235],
  ])('seeks to %s in a clip of %s ms at %s', (t, duration, landed) => {
    expect(clampSeek(t, duration)).toBe(landed);
  });
});

describe('player reports', () => {
  it('ignores a report at the old time after a seek; one near the target ends the guard', () => {
    const c = new PlayerClock();
    c.reset(0, 1);
    expect(c.report(playing(10_000), 1_000)).toBe(true);
    c.seek(50_000, 1_000);
    expect(c.report(playing(10_300), 1_300)).toBe(false);
    expect(c.at(1_300, 120_000)).toBe(50_300);
    expect(c.report(playing(50_140), 1_400)).toBe(true);
    expect(c.guard).toBeNull();
    expect(c.at(1_400, 120_000)).toBe(50_140);
    // the guard is over: a far report counts again
    expect(c.report(playing(80_000), 1_500)).toBe(true);
    expect(c.at(1_500, 120_000)).toBe(80_000);
  });

  it('ends the guard with any report once its time is up', () => {
    const c = new PlayerClock();
    c.seek(50_000, 0);
    expect(c.report(playing(10_000), 2_000)).toBe(false);
    expect(c.report({ timeMs: 10_000, paused: true, speed: 0 }, 2_001)).toBe(true);
    expect(c.clock).toEqual({ t: 10_000, at: 2_001, paused: true, speed: 1 });
  });

  it('does not run the playhead ahead of a player that says it plays but stands still', () => {
    const c = new PlayerClock();
    c.report(playing(4_000), 0);
    expect(c.at(500, 60_000)).toBe(4_500);
    c.report(playing(4_000), 500);
    expect(c.at(900, 60_000)).toBe(4_000);
    c.report(playing(4_250, 2), 1_000);
    expect(c.at(1_100, 60_000)).toBe(4_450);
  });

  it('holds where it stands on pause and keeps its place on a speed change', () => {
    const c = new PlayerClock();
    c.report(playing(1_000), 0);
    c.setSpeed(2, 100, 60_000);
    expect(c.at(200, 60_000)).toBe(1_300);
    c.hold(200, 60_000);
    expect(c.at(5_000, 60_000)).toBe(1_300);
  });

  it('ignores a report without a time', () => {
    const c = new PlayerClock();
    expect(c.report({ timeMs: Number.NaN, paused: false, speed: 1 }, 0)).toBe(false);
  });
});
