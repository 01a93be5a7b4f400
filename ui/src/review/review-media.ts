// The prepared clip's thumbnail sheets and waveforms; whatever fails to load is left out (null).

import { api } from '../lib/api';
import { makePeaks, type Peaks } from './timeline/peaks';

function picture(url: string): Promise<HTMLImageElement | null> {
  return new Promise((resolve) => {
    const image = new Image();
    image.onload = () => resolve(image);
    image.onerror = () => resolve(null);
    image.src = url;
  });
}

export function loadThumbs(sheets: readonly string[]): Promise<(HTMLImageElement | null)[]> {
  return Promise.all(
    sheets.map(async (sheet) => {
      const url = await api.reviewMediaUrl(sheet).catch(() => null);
      return typeof url === 'string' && url ? picture(url) : null;
    }),
  );
}

export function loadPeaks(files: readonly string[]): Promise<(Peaks | null)[]> {
  return Promise.all(
    files.map(async (file) => {
      try {
        return makePeaks(await api.reviewPeaks(file));
      } catch {
        return null;
      }
    }),
  );
}

export const sameList = (a: readonly string[] | undefined, b: readonly string[] | undefined) =>
  (a ?? []).length === (b ?? []).length && (a ?? []).every((item, i) => item === b?.[i]);
