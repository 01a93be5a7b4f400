import { describe, expect, it } from 'vitest';
import { makePeaks, peakColumns, samplePeak } from './peaks';

const bytes = (values: number[]) => new Uint8Array(values).buffer;

describe('waveform peaks', () => {
  it('keeps the maximum of each 20 bytes, the last group short', () => {
    const values = Array.from({ length: 45 }, (_, i) => (i === 7 ? 200 : i === 30 ? 90 : i === 44 ? 12 : 1));
    const peaks = makePeaks(bytes(values));
    expect([...peaks.coarse]).toEqual([200, 90, 12]);
    expect(peaks.fine.length).toBe(45);
    expect(makePeaks(new ArrayBuffer(0)).coarse.length).toBe(0);
  });

  // 5 ms per peak: 0, 100, 50, then 1 after.
  const peaks = makePeaks(bytes([0, 100, 50, ...Array.from({ length: 397 }, () => 1), 250]));

  it.each([
    ['between neighbours when a pixel covers less than one peak', 2.5, 1, 50],
    ['at a peak itself', 5, 1, 100],
    ['the maximum over a pixel of several peaks', 0, 15, 100],
    ['the maximum of the fine peaks at 80 per pixel', 400, 400, 1],
    ['the coarse copy past 80 peaks per pixel', 0, 405, 100],
    ['silence past the end', 3_000, 1, 0],
    ['silence before the start', -10, 1, 0],
  ])('%s', (_, fromMs, widthMs, expected) => {
    expect(samplePeak(peaks, fromMs, fromMs + widthMs)).toBeCloseTo(expected);
  });

  it('holds the last value when interpolating past the last peak', () => {
    expect(samplePeak(peaks, 2_002, 2_003)).toBeCloseTo(250);
  });

  it('samples one value per pixel', () => {
    expect([...peakColumns(peaks, 0, 5, 3)]).toEqual([0, 100, 50]);
    expect(peakColumns(peaks, 0, 5, 0).length).toBe(0);
  });
});

describe('waveform peaks from any bytes', () => {
  // A fixed pseudo-random sequence, so a failure repeats.
  let seed = 56;
  const next = () => (seed = (seed * 1_103_515_245 + 12_345) % 2_147_483_648) / 2_147_483_648;

  it('keeps every sampled value within 0 to 255 and the coarse copy the group maxima', () => {
    for (let round = 0; round < 200; round++) {
      const values = Array.from({ length: Math.floor(next() * 300) }, () => Math.floor(next() * 256));
      const peaks = makePeaks(bytes(values));
      for (let g = 0; g < peaks.coarse.length; g++)
        expect(peaks.coarse[g]).toBe(Math.max(...values.slice(g * 20, g * 20 + 20)));
      const from = (next() - 0.2) * values.length * 6;
      const value = samplePeak(peaks, from, from + next() * 1_000);
      expect(value >= 0 && value <= 255).toBe(true);
    }
  });
});
