// Thumbnail sheets hold 10 × 10 cells of 160 × 90 px; cell n of sheet s shows the clip at
// (100 × s + n) × 10 s.

export const k_cell_ms = 10_000;
export const k_cells_per_sheet = 100;
export const k_cell_w = 160;
export const k_cell_h = 90;
const k_sheet_cols = 10;

export interface Cell {
  sheet: number;
  cell: number;
  // the cell's place on its sheet, in px
  sx: number;
  sy: number;
}

// The cell nearest `ms`, never beyond the last cell the clip has or the sheets hold; null with
// no sheets.
export function thumbCell(ms: number, durationMs: number, sheets: number): Cell | null {
  if (sheets <= 0) return null;
  const lastOfClip = Math.max(0, Math.ceil(durationMs / k_cell_ms) - 1);
  const last = Math.min(lastOfClip, sheets * k_cells_per_sheet - 1);
  const index = Math.max(0, Math.min(last, Math.round(ms / k_cell_ms)));
  const cell = index % k_cells_per_sheet;
  return {
    sheet: Math.floor(index / k_cells_per_sheet),
    cell,
    sx: (cell % k_sheet_cols) * k_cell_w,
    sy: Math.floor(cell / k_sheet_cols) * k_cell_h,
  };
}
