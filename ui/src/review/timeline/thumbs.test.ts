import { describe, expect, it } from 'vitest';
import { thumbCell } from './thumbs';

describe('thumbnail cells', () => {
  it.each([
    // ms, duration, sheets → sheet, cell
    [0, 60_000, 1, 0, 0],
    [4_999, 60_000, 1, 0, 0],
    [5_000, 60_000, 1, 0, 1],
    [37_000, 60_000, 1, 0, 4],
    // never beyond the clip's last cell (25 s has cells at 0, 10 and 20 s)
    [24_900, 25_000, 1, 0, 2],
    [90_000, 25_000, 1, 0, 2],
    [-3_000, 25_000, 1, 0, 0],
    // nor beyond what the sheets hold
    [1_500_000, 2_000_000, 1, 0, 99],
    [1_500_000, 2_000_000, 2, 1, 50],
  ])('%i ms of a %i ms clip with %i sheet(s) is sheet %i cell %i', (ms, duration, sheets, sheet, cell) => {
    expect(thumbCell(ms, duration, sheets)).toMatchObject({ sheet, cell });
  });

  it('places the cell on its sheet row by row', () => {
    expect(thumbCell(230_000, 2_000_000, 1)).toEqual({ sheet: 0, cell: 23, sx: 480, sy: 180 });
  });

  it('gives none without sheets', () => {
    expect(thumbCell(0, 60_000, 0)).toBeNull();
  });
});
