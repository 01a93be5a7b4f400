import { describe, expect, it } from 'vitest';
import { k_all, TimelineView, zoomLabel } from './timeline-view.svelte';

describe('the timeline view', () => {
  it.each([
    [40_000, '1 min'],
    [1_500_000, '10 min'],
    [14_400_000, '10 min'],
    [5_000, '5 s'],
  ])('fits a clip of %i ms at %s', (duration, label) => {
    const view = new TimelineView();
    view.fit(duration);
    expect(zoomLabel(view.zoom)).toBe(label);
  });

  it('keeps the playhead in place on screen when it is in view, else the middle', () => {
    const view = new TimelineView();
    view.fit(600_000);
    view.zoomTo(3, 0); // 1 min
    view.start = 60_000;
    view.zoomTo(2, 75_000); // a quarter in: 30 s span starts 7.5 s before
    expect(view.start).toBe(67_500);
    view.zoomTo(3, 0); // out of view: the middle, 82.5 s, stays
    expect(view.start).toBe(52_500);
    view.zoomTo(6, 0); // never before 0
    expect(view.start).toBe(0);
  });

  it('toggles the whole clip and back to the zoom used before, however All was reached', () => {
    const view = new TimelineView();
    view.fit(3_000_000);
    view.zoomTo(4, 0);
    view.toggleAll(0);
    expect([view.zoom, view.span]).toEqual([k_all, 3_000_000]);
    view.toggleAll(0);
    expect(zoomLabel(view.zoom)).toBe('2 min');
    view.zoomTo(2, 0);
    view.zoomTo(k_all, 0);
    view.toggleAll(0);
    expect(zoomLabel(view.zoom)).toBe('30 s');
    view.zoomTo(k_all - 1, 0);
    view.zoomStep(1, 0);
    view.toggleAll(0);
    expect(zoomLabel(view.zoom)).toBe('3 h');
  });

  it('spans at least 1 s at All and is at least 200 px wide', () => {
    const view = new TimelineView();
    view.fit(300);
    view.toggleAll(0);
    expect(view.span).toBe(1_000);
    view.setWidth(50);
    expect(view.width).toBe(200);
  });
});
