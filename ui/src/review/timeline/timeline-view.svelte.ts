// What part of the clip the timeline shows: a zoom span out of a fixed list and the time at its
// left edge. Owned by the review window's root and shared by the timeline, the transport's zoom
// list and the keys.

export const k_spans_ms = [5_000, 10_000, 30_000, 60_000, 120_000, 300_000, 600_000, 1_800_000, 3_600_000, 10_800_000];
// The index past the fixed spans: the whole clip.
export const k_all = k_spans_ms.length;
const k_fit_max = 6; // 10 min: a fit never goes wider
const k_start_zoom = 4; // 2 min, until a fit is chosen

export function zoomLabel(index: number): string {
  if (index >= k_all) return 'All';
  const ms = k_spans_ms[index];
  if (ms < 60_000) return ms / 1000 + ' s';
  if (ms < 3_600_000) return ms / 60_000 + ' min';
  return ms / 3_600_000 + ' h';
}

export class TimelineView {
  zoom = $state(k_start_zoom);
  // ms at the left edge
  start = $state(0);
  // canvas width in CSS pixels
  width = $state(800);
  durationMs = $state(0);
  // the zoom to return to from All
  #before = k_start_zoom;

  // The span in ms of the current zoom; All is the whole clip, at least 1 s.
  get span(): number {
    return this.spanOf(this.zoom);
  }

  spanOf(index: number): number {
    return index >= k_all ? Math.max(1000, this.durationMs) : k_spans_ms[index];
  }

  setWidth(px: number): void {
    this.width = Math.max(200, px);
  }

  xOf(ms: number): number {
    return ((ms - this.start) / this.span) * this.width;
  }

  msAt(x: number): number {
    return this.start + (x / this.width) * this.span;
  }

  clampStart(start: number): number {
    return Math.max(0, Math.min(start, Math.max(0, this.durationMs - this.span)));
  }

  reset(): void {
    this.zoom = k_start_zoom;
    this.#before = k_start_zoom;
    this.start = 0;
    this.durationMs = 0;
  }

  // The smallest span that holds the whole clip, at most 10 min.
  fit(durationMs: number): void {
    this.durationMs = durationMs;
    let index = 0;
    while (index < k_fit_max && k_spans_ms[index] < durationMs) index++;
    this.zoom = index;
    this.start = 0;
  }

  // The playhead keeps its place on screen when it is in view, else the middle is the anchor.
  zoomTo(index: number, playhead: number): void {
    const next = Math.max(0, Math.min(k_all, Math.round(index)));
    const shown = playhead >= this.start && playhead <= this.start + this.span;
    const share = shown ? (playhead - this.start) / this.span : 0.5;
    const anchor = shown ? playhead : this.start + this.span / 2;
    // reaching All any way (the list, a zoom step) is what the whole-clip toggle returns from
    if (next >= k_all && this.zoom < k_all) this.#before = this.zoom;
    this.zoom = next;
    this.start = this.clampStart(anchor - share * this.spanOf(next));
  }

  zoomStep(step: number, playhead: number): void {
    this.zoomTo(this.zoom + step, playhead);
  }

  // All, and back to the zoom used before when already at All.
  toggleAll(playhead: number): void {
    if (this.zoom >= k_all) {
      this.zoomTo(this.#before, playhead);
      return;
    }
    this.#before = this.zoom;
    this.zoom = k_all;
    this.start = 0;
  }

  // While playing: when the playhead leaves the view, the view starts at the playhead.
  follow(playhead: number): void {
    if (playhead < this.start || playhead > this.start + this.span) this.start = this.clampStart(playhead);
  }
}
