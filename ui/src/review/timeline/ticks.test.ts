import { describe, expect, it } from 'vitest';
import { tickStep, tickTimes } from './ticks';

describe('ruler ticks', () => {
  // The step is the smallest that is at least span / width × 110 ms.
  it.each([
    [5_000, 800, 1_000],
    [10_000, 800, 2_000],
    [30_000, 800, 5_000],
    [60_000, 800, 10_000],
    [120_000, 800, 30_000],
    [120_000, 880, 15_000],
    [600_000, 800, 120_000],
    [3_600_000, 800, 600_000],
    [10_800_000, 800, 1_800_000],
    [60_000_000, 800, 14_400_000],
    [200_000_000, 800, 14_400_000],
  ])('a span of %i ms over %i px ticks every %i ms', (span, width, step) => {
    expect(tickStep(span, width)).toBe(step);
  });

  it('starts at the multiple before the view and stops at its end', () => {
    expect(tickTimes(1_000, 2_500, 5_000)).toEqual([2_000, 3_000, 4_000, 5_000]);
    expect(tickTimes(10_000, 0, 9_999)).toEqual([0]);
  });
});
