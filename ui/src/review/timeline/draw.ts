// Draws the timeline (ruler, thumbnail strip, track rows, pins, the area past the clip) onto one
// canvas at device resolution; the playhead has a canvas of its own.

import { shortTime } from '../../lib/format';
import type { Pin } from '../NotesPane.svelte';
import { audible, rowHeight, type TrackSetting } from '../track-settings';
import { samplePeak, type Peaks } from './peaks';
import type { Stretch } from './stretches';
import { thumbCell, k_cell_h, k_cell_w } from './thumbs';
import { tickStep, tickTimes } from './ticks';
import { k_ruler_h, k_strip_h } from './track-edit';

export interface Palette {
  soft: string;
  dim: string;
  sep: string;
  bad: string;
  warn: string;
  ink: string;
  accent: string;
  // the eight track colours, 1 to 8
  tracks: string[];
}

export interface Scene {
  start: number;
  span: number;
  width: number;
  height: number;
  dpr: number;
  durationMs: number;
  hasPicture: boolean;
  tracks: TrackSetting[];
  levels: number[][];
  peaks: (Peaks | null)[];
  stretches: Stretch[][];
  thumbs: (HTMLImageElement | null)[];
  pins: Pin[];
}

const k_thumb_every = 96;
const k_thumb_w = 95;
const k_thumb_h = 52;
const k_level_floor = 30;
const k_level_range = 60;

// Reads the colours from the styles, so the canvas follows the page's tokens.
export function readPalette(element: Element): Palette {
  const style = getComputedStyle(element);
  const token = (name: string, fallback: string) => style.getPropertyValue(name).trim() || fallback;
  return {
    soft: token('--soft', '#aeb4bd'),
    dim: token('--dim', '#8a919c'),
    sep: token('--sep', '#ffffff14'),
    bad: token('--bad', '#ff8a80'),
    warn: token('--warn', '#f2b65a'),
    ink: token('--ink', '#f2f3f5'),
    accent: token('--accent', '#ff6b2c'),
    tracks: Array.from({ length: 8 }, (_, i) => token(`--tc-${i + 1}`, '#5ab0f2')),
  };
}

export function trackColor(palette: Palette, color: number): string {
  return palette.tracks[(color - 1 + palette.tracks.length) % palette.tracks.length];
}

type Ctx = CanvasRenderingContext2D;

function xOf(scene: Pick<Scene, 'start' | 'span' | 'width'>, ms: number): number {
  return ((ms - scene.start) / scene.span) * scene.width;
}

function msAt(scene: Scene, x: number): number {
  return scene.start + (x / scene.width) * scene.span;
}

function drawRuler(ctx: Ctx, scene: Scene, palette: Palette): void {
  const step = tickStep(scene.span, scene.width);
  const end = Math.min(scene.start + scene.span, scene.durationMs);
  ctx.strokeStyle = palette.dim;
  ctx.fillStyle = palette.dim;
  ctx.lineWidth = 1;
  ctx.font = '11px system-ui, sans-serif';
  ctx.textBaseline = 'alphabetic';
  for (const t of tickTimes(step, scene.start, end)) {
    const x = Math.round(xOf(scene, t)) + 0.5;
    ctx.beginPath();
    ctx.moveTo(x, 18);
    ctx.lineTo(x, k_ruler_h);
    ctx.stroke();
    ctx.fillText(shortTime(t), x + 3, 15);
  }
  ctx.fillStyle = palette.sep;
  ctx.fillRect(0, k_ruler_h - 1, scene.width, 1);
}

function drawStrip(ctx: Ctx, scene: Scene, top: number): void {
  const clipEnd = Math.min(scene.width, xOf(scene, scene.durationMs));
  // The last picture is cut at the clip's end rather than drawn over the area past it.
  ctx.save();
  ctx.beginPath();
  ctx.rect(0, top, Math.max(0, clipEnd), k_thumb_h + 2);
  ctx.clip();
  for (let x = 0; x < clipEnd; x += k_thumb_every) {
    const cell = thumbCell(msAt(scene, x + k_thumb_every / 2), scene.durationMs, scene.thumbs.length);
    const sheet = cell ? scene.thumbs[cell.sheet] : null;
    if (!cell || !sheet || !sheet.complete || sheet.naturalWidth === 0) continue;
    ctx.drawImage(sheet, cell.sx, cell.sy, k_cell_w, k_cell_h, x, top + 1, k_thumb_w, k_thumb_h);
  }
  ctx.restore();
}

function drawWaveform(ctx: Ctx, scene: Scene, peaks: Peaks, top: number, h: number): void {
  const bandTop = top + 6;
  const band = h - 8;
  const middle = bandTop + band / 2;
  const reach = band / 2 - 1;
  const pixels = Math.ceil(scene.width * scene.dpr);
  const msPerPx = scene.span / pixels;
  const amps = new Float32Array(pixels + 1);
  for (let i = 0; i <= pixels; i++) {
    const from = scene.start + i * msPerPx;
    amps[i] = from >= scene.durationMs ? 0 : (samplePeak(peaks, from, from + msPerPx) / 255) * reach;
  }
  ctx.beginPath();
  ctx.moveTo(0, middle);
  for (let i = 0; i <= pixels; i++) ctx.lineTo(i / scene.dpr, middle - amps[i]);
  for (let i = pixels; i >= 0; i--) ctx.lineTo(i / scene.dpr, middle + amps[i]);
  ctx.closePath();
  ctx.fill();
}

// Stands in for a missing waveform: one bar per column from the loudness (one value per 100 ms).
function drawLevels(ctx: Ctx, scene: Scene, levels: number[], top: number, h: number): void {
  const centre = top + 4 + (h - 4) / 2;
  const columns = Math.ceil(scene.width);
  const msPerPx = scene.span / scene.width;
  for (let x = 0; x < columns; x++) {
    const from = scene.start + x * msPerPx;
    const first = Math.floor(from / 100);
    const last = Math.max(first + 1, Math.ceil((from + msPerPx) / 100));
    let loudest = -Infinity;
    for (let i = Math.max(0, first); i < Math.min(levels.length, last); i++) loudest = Math.max(loudest, levels[i]);
    const bar = Math.max(0, (loudest - k_level_floor) / k_level_range) * (h - 14);
    if (!(bar >= 0.5)) continue;
    ctx.fillRect(x, centre - bar / 2, 1, bar);
  }
}

function drawRow(ctx: Ctx, scene: Scene, palette: Palette, index: number, top: number): void {
  const track = scene.tracks[index];
  const h = rowHeight(track);
  const heard = audible(scene.tracks, index);
  const own = trackColor(palette, track.color);
  ctx.globalAlpha = 1;
  ctx.fillStyle = palette.sep;
  ctx.fillRect(0, top, scene.width, 1);
  if (track.activity) {
    ctx.fillStyle = own;
    for (const stretch of scene.stretches[index] ?? []) {
      const x = xOf(scene, stretch.startMs);
      const w = Math.max(2, xOf(scene, stretch.endMs) - x);
      if (x > scene.width || x + w < 0) continue;
      ctx.fillRect(x, top + 2, w, 3);
    }
  }
  ctx.fillStyle = !heard ? palette.dim : track.dialogue ? own : palette.soft;
  ctx.globalAlpha = heard ? 0.9 : 0.4;
  const peaks = scene.peaks[index];
  if (peaks) drawWaveform(ctx, scene, peaks, top, h);
  else if (scene.levels[index]) drawLevels(ctx, scene, scene.levels[index], top, h);
  ctx.globalAlpha = 1;
}

function drawPins(ctx: Ctx, scene: Scene, palette: Palette): void {
  for (const pin of scene.pins) {
    if (pin.atMs < scene.start || pin.atMs > scene.start + scene.span) continue;
    const x = xOf(scene, pin.atMs);
    ctx.fillStyle = pin.marked ? palette.bad : palette.warn;
    ctx.globalAlpha = 0.22;
    ctx.fillRect(Math.round(x), 0, 1, scene.height);
    ctx.globalAlpha = 1;
    ctx.beginPath();
    ctx.moveTo(x - 4, 0);
    ctx.lineTo(x + 4, 0);
    ctx.lineTo(x, 7);
    ctx.closePath();
    ctx.fill();
  }
}

export function drawTimeline(ctx: Ctx, scene: Scene, palette: Palette): void {
  ctx.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);
  ctx.clearRect(0, 0, scene.width, scene.height);
  drawRuler(ctx, scene, palette);
  let top = k_ruler_h;
  if (scene.hasPicture) {
    drawStrip(ctx, scene, top);
    top += k_strip_h;
  }
  scene.tracks.forEach((track, index) => {
    if (track.hidden) return;
    drawRow(ctx, scene, palette, index, top);
    top += rowHeight(track);
  });
  drawPins(ctx, scene, palette);
  const clipEnd = xOf(scene, scene.durationMs);
  if (clipEnd < scene.width) {
    ctx.fillStyle = palette.sep;
    ctx.fillRect(Math.max(0, clipEnd), 0, scene.width - Math.max(0, clipEnd), scene.height);
  }
}

// The playhead line over the whole timeline, on its own canvas.
export function drawPlayhead(ctx: Ctx, scene: Pick<Scene, 'start' | 'span' | 'width' | 'height' | 'dpr'>, playhead: number, color: string): void {
  ctx.setTransform(scene.dpr, 0, 0, scene.dpr, 0, 0);
  ctx.clearRect(0, 0, scene.width, scene.height);
  const x = xOf(scene, playhead);
  if (x < -1 || x > scene.width + 1) return;
  ctx.fillStyle = color;
  ctx.fillRect(Math.round(x) - 0.5, 0, 1.5, scene.height);
}
