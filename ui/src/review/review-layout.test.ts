// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from 'vitest';
import { dragBorder, dragNotes, dragTimeline, loadLayout, saveLayout } from './review-layout';

describe('the review layout', () => {
  beforeEach(() => localStorage.clear());

  it('reads the defaults, a stored layout, and the defaults again for a damaged one', () => {
    expect(loadLayout()).toEqual({ notesW: 340, trW: 400, tlH: null });
    saveLayout({ notesW: 500, trW: 260, tlH: 300 });
    expect(loadLayout()).toEqual({ notesW: 500, trW: 260, tlH: 300 });
    localStorage.setItem('review-layout', '{"notesW": 5000, "trW": "wide"');
    expect(loadLayout()).toEqual({ notesW: 340, trW: 400, tlH: null });
    localStorage.setItem('review-layout', '{"notesW": 5000, "trW": "wide", "tlH": 10}');
    expect(loadLayout()).toEqual({ notesW: 900, trW: 400, tlH: 80 });
  });

  it('keeps every pane within 220 to 900 px and the sum across the border', () => {
    const from = { notesW: 340, trW: 400, tlH: null };
    expect(dragNotes(from, -100).notesW).toBe(440);
    expect(dragNotes(from, 1000).notesW).toBe(220);
    expect(dragBorder(from, 50)).toEqual({ notesW: 390, trW: 350, tlH: null });
    expect(dragBorder(from, 1000)).toEqual({ notesW: 520, trW: 220, tlH: null });
    expect(dragBorder(from, -1000)).toEqual({ notesW: 220, trW: 520, tlH: null });
  });

  it('keeps the timeline within 80 px and 80 % of the window', () => {
    expect(dragTimeline(200, -50, 1000)).toBe(250);
    expect(dragTimeline(200, -900, 1000)).toBe(800);
    expect(dragTimeline(200, 500, 1000)).toBe(80);
  });
});
