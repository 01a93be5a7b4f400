import { describe, expect, it } from 'vitest';
import { clampSpeed, k_speed_list, speedChoices, speedOfKey, speedStep } from './player-speed';

describe('playback speeds', () => {
  it.each([
    [1, 0.25, 1.25],
    [1, 1, 2],
    [16, 1, 16],
    [0.25, -0.25, 0.25],
    [0.5, -1, 0.25],
    [1.333, 0.25, 1.58],
  ])('steps from %s by %s to %s', (from, step, to) => {
    expect(speedStep(from, step)).toBe(to);
  });

  it('gives the keys 1 to 9 and 0 their speeds, and no other key one', () => {
    expect(['1', '2', '3', '4', '5', '6', '7', '8', '9', '0'].map(speedOfKey)).toEqual([1, 1.5, 2, 2.5, 3, 4, 6, 8, 12, 16]);
    expect(speedOfKey('a')).toBeNull();
    expect(speedOfKey('10')).toBeNull();
  });

  it('lists the current speed in its place when it is none of the fixed ones', () => {
    expect(speedChoices(1)).toBe(k_speed_list);
    expect(speedChoices(1.1)).toEqual([0.25, 0.5, 0.75, 1, 1.1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 6, 8, 12, 16]);
  });

  it('clamps a speed out of range or not a number', () => {
    expect([clampSpeed(100), clampSpeed(0), clampSpeed(Number.NaN)]).toEqual([16, 0.25, 1]);
  });
});
