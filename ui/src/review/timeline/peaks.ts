// STUB (throw-away, replaced by the real timeline's file): the shape the review root imports.

export interface Peaks {
  fine: Uint8Array;
  coarse: Uint8Array;
}

export function makePeaks(buffer: ArrayBuffer): Peaks {
  return { fine: new Uint8Array(buffer), coarse: new Uint8Array(0) };
}
