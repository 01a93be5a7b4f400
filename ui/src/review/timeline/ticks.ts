// The ruler's tick step: the smallest of these that leaves at least 110 px between labels.

const k_steps_ms = [
  1_000, 2_000, 5_000, 10_000, 15_000, 30_000, 60_000, 120_000, 300_000, 600_000, 900_000, 1_800_000,
  3_600_000, 7_200_000,
];
const k_widest_ms = 14_400_000;
const k_label_px = 110;

export function tickStep(spanMs: number, widthPx: number): number {
  // multiplied first, so an exact boundary stays exact
  const least = (spanMs * k_label_px) / widthPx;
  return k_steps_ms.find((step) => step >= least) ?? k_widest_ms;
}

// The tick times from the first multiple of `step` before `fromMs` up to `toMs`.
export function tickTimes(step: number, fromMs: number, toMs: number): number[] {
  const out: number[] = [];
  for (let t = Math.floor(fromMs / step) * step; t <= toMs; t += step) out.push(t);
  return out;
}
