// A track's waveform: one byte (0 to 255) per 5 ms, and a coarse copy with the maximum of each
// 20 bytes (one value per 100 ms) for views where a pixel covers many peaks.

export interface Peaks {
  fine: Uint8Array;
  coarse: Uint8Array;
}

export const k_peak_ms = 5;
export const k_coarse_ms = 100;
const k_coarse_group = k_coarse_ms / k_peak_ms;
// Beyond this many peaks per pixel the coarse copy is read instead.
const k_coarse_from = 80;

export function makePeaks(buffer: ArrayBuffer): Peaks {
  const fine = new Uint8Array(buffer);
  const coarse = new Uint8Array(Math.ceil(fine.length / k_coarse_group));
  for (let i = 0; i < fine.length; i++) {
    const slot = Math.floor(i / k_coarse_group);
    if (fine[i] > coarse[slot]) coarse[slot] = fine[i];
  }
  return { fine, coarse };
}

function maxOver(values: Uint8Array, from: number, to: number): number {
  let best = 0;
  const end = Math.min(values.length, to);
  for (let i = Math.max(0, from); i < end; i++) if (values[i] > best) best = values[i];
  return best;
}

// The peak value shown for the pixel covering [fromMs, toMs): linear between neighbours when the
// pixel covers less than one peak, else the maximum over it (from the coarse copy when it covers
// more than 80 peaks). Time outside the data is silent.
export function samplePeak(peaks: Peaks, fromMs: number, toMs: number): number {
  const covered = (toMs - fromMs) / k_peak_ms;
  if (covered < 1) {
    const at = fromMs / k_peak_ms;
    const low = Math.floor(at);
    if (low < 0 || low >= peaks.fine.length) return 0;
    const high = Math.min(low + 1, peaks.fine.length - 1);
    const share = at - low;
    return peaks.fine[low] * (1 - share) + peaks.fine[high] * share;
  }
  if (covered > k_coarse_from) {
    const from = Math.floor(fromMs / k_coarse_ms);
    return maxOver(peaks.coarse, from, Math.max(from + 1, Math.ceil(toMs / k_coarse_ms)));
  }
  const from = Math.floor(fromMs / k_peak_ms);
  return maxOver(peaks.fine, from, Math.max(from + 1, Math.ceil(toMs / k_peak_ms)));
}

// One value per pixel of `count`, starting at `startMs`, each pixel `msPerPx` wide.
export function peakColumns(peaks: Peaks, startMs: number, msPerPx: number, count: number): Float32Array {
  const out = new Float32Array(Math.max(0, count));
  for (let i = 0; i < out.length; i++) {
    const from = startMs + i * msPerPx;
    out[i] = samplePeak(peaks, from, from + msPerPx);
  }
  return out;
}
