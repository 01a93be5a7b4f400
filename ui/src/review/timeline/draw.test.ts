import { describe, expect, it } from 'vitest';
import { defaultTrack } from '../track-settings';
import { drawTimeline, type Palette, type Scene } from './draw';
import { makePeaks } from './peaks';
import { loudStretches } from './stretches';

const palette: Palette = {
  soft: 'soft', dim: 'dim', sep: 'sep', bad: 'bad', warn: 'warn', ink: 'ink', accent: 'accent',
  tracks: ['c1', 'c2', 'c3', 'c4', 'c5', 'c6', 'c7', 'c8'],
};

// Records each call with the fill colour and opacity it was made with.
function recorder() {
  const calls: { name: string; args: unknown[]; fill: unknown; alpha: unknown }[] = [];
  const state: Record<string, unknown> = { globalAlpha: 1 };
  const ctx = new Proxy(state, {
    get: (target, key) =>
      key in target ? target[key as string] : (...args: unknown[]) => calls.push({ name: String(key), args, fill: target.fillStyle, alpha: target.globalAlpha }),
    set: (target, key, value) => {
      target[key as string] = value;
      return true;
    },
  });
  return { ctx: ctx as unknown as CanvasRenderingContext2D, calls };
}

// 200 px over 20 s (100 ms per px) of a 10 s clip, at 2 device pixels per px, no picture.
const loud = [...Array.from({ length: 6 }, () => 60), ...Array.from({ length: 94 }, () => 10)];
const scene: Scene = {
  start: 0, span: 20_000, width: 200, height: 120, dpr: 2, durationMs: 10_000, hasPicture: false,
  tracks: [defaultTrack(0), { ...defaultTrack(1), muted: true }],
  levels: [loud, []],
  peaks: [null, makePeaks(new Uint8Array(2_000).fill(255).buffer)],
  stretches: [loudStretches([loud]), []],
  thumbs: [],
  pins: [{ atMs: 5_000, marked: true, text: '' }, { atMs: 30_000, marked: false, text: '' }],
};

describe('drawing the timeline', () => {
  const { ctx, calls } = recorder();
  drawTimeline(ctx, scene, palette);
  const rects = calls.filter((c) => c.name === 'fillRect');

  it('draws a loud stretch as a bar 3 px high, 2 px below the row top, in the track colour', () => {
    expect(rects).toContainEqual({ name: 'fillRect', args: [0, 26, 6, 3], fill: 'c1', alpha: 1 });
  });

  it('stands loudness bars in for a missing waveform, one per column, centred in the row', () => {
    const bars = rects.filter((c) => c.alpha === 0.9);
    // (60 − 30) / 60 × (48 − 14) = 17 px around 24 + 4 + 22; the dialogue track in its colour
    expect(bars.map((c) => c.args)).toEqual([0, 1, 2, 3, 4, 5].map((x) => [x, 41.5, 1, 17]));
    expect(bars.every((c) => c.fill === 'c1')).toBe(true);
  });

  it('draws a waveform point per device pixel, dim and faint when the track is not heard', () => {
    const fills = calls.filter((c) => c.name === 'fill');
    expect(fills).toContainEqual(expect.objectContaining({ fill: 'dim', alpha: 0.4 }));
    // the ruler's one tick, then 401 points each way along the band, then the pin's triangle
    const lines = calls.filter((c) => c.name === 'lineTo').map((c) => c.args);
    expect(lines.length).toBe(1 + 802 + 2);
    // band from 72 + 6, 40 px high: middle 98, full amplitude 19 px, silent past the clip
    expect(lines.slice(1, 3)).toEqual([[0, 79], [0.5, 79]]);
    expect(lines[401]).toEqual([200, 98]);
  });

  it('draws the pins in view down the whole timeline and fills the area past the clip', () => {
    expect(rects).toContainEqual({ name: 'fillRect', args: [50, 0, 1, 120], fill: 'bad', alpha: 0.22 });
    expect(rects.some((c) => c.fill === 'warn')).toBe(false);
    expect(rects[rects.length - 1]).toEqual({ name: 'fillRect', args: [100, 0, 100, 120], fill: 'sep', alpha: 1 });
  });

  it('labels the ruler only up to the clip end', () => {
    expect(calls.filter((c) => c.name === 'fillText').map((c) => c.args)).toEqual([['0:00', 3.5, 15]]);
  });
});
