import { describe, expect, it } from 'vitest';
import { defaultTrack } from '../track-settings';
import { jumpTarget, loudStretches } from './stretches';

// A loudness list of `steps` steps, loud (60) at the given steps, quiet (10) elsewhere.
function loudAt(steps: number, loud: number[]): number[] {
  return Array.from({ length: steps }, (_, i) => (loud.includes(i) ? 60 : 10));
}

const range = (from: number, to: number) => Array.from({ length: to - from + 1 }, (_, i) => from + i);

describe('loud stretches', () => {
  it.each([
    ['runs 2 s apart join', [loudAt(20, [0, 1, 2, 10, 11, 12])], [{ startMs: 0, endMs: 1300 }]],
    ['a lone run of 2 steps is dropped', [loudAt(20, [4, 5])], []],
    ['a run of 3 steps stays', [loudAt(20, [4, 5, 6])], [{ startMs: 400, endMs: 700 }]],
    ['20 steps apart still join', [loudAt(30, [0, 1, 2, 22])], [{ startMs: 0, endMs: 2300 }]],
    ['21 steps apart part', [loudAt(30, [0, 1, 2, 23, 24, 25])], [{ startMs: 0, endMs: 300 }, { startMs: 2300, endMs: 2600 }]],
    ['any track being loud counts', [loudAt(5, [0]), loudAt(5, [1, 2])], [{ startMs: 0, endMs: 300 }]],
    ['a run at the very end', [loudAt(6, [3, 4, 5])], [{ startMs: 300, endMs: 600 }]],
    ['no tracks', [], []],
  ])('%s', (_, levels, expected) => {
    expect(loudStretches(levels)).toEqual(expected);
  });

  it('takes 45 as loud and 44 as quiet', () => {
    expect(loudStretches([[45, 45, 45]])).toEqual([{ startMs: 0, endMs: 300 }]);
    expect(loudStretches([[44, 44, 44]])).toEqual([]);
  });
});

describe('jumps between loud stretches', () => {
  // Stretches starting at 0, 5 s and 10 s.
  const levels = [loudAt(110, [...range(0, 2), ...range(50, 52), ...range(100, 102)])];
  const tracks = [defaultTrack(0)];

  it.each([
    [4_799, 1, 5_000],
    [4_800, 1, 10_000],
    [10_000, 1, null],
    [6_001, -1, 5_000],
    [6_000, -1, 0],
    [1_000, -1, null],
  ] as const)('from %i in direction %i lands at %s', (playhead, direction, expected) => {
    expect(jumpTarget(levels, tracks, playhead, direction)).toBe(expected);
  });

  it('counts only the tracks whose activity is on, each with its own stretches', () => {
    const two = [loudAt(60, range(50, 52)), loudAt(60, range(20, 22))];
    const settings = [defaultTrack(0), { ...defaultTrack(1), activity: false }];
    expect(jumpTarget(two, settings, 0, 1)).toBe(5_000);
    expect(jumpTarget(two, [defaultTrack(0), defaultTrack(1)], 0, 1)).toBe(2_000);
    // a step loud on one track and the next two loud on another are no stretch of either
    expect(jumpTarget([loudAt(5, [0]), loudAt(5, [1, 2])], [defaultTrack(0), defaultTrack(1)], -500, 1)).toBeNull();
  });
});
