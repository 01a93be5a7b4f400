import { describe, expect, it } from 'vitest';
import type { PrepareStatus } from '../lib/types/media';
import { ffmpegBanner, gettingBanner } from './review-banners';

const prep = (more: Partial<PrepareStatus>): PrepareStatus => ({ status: 'working', percent: 0, step: '', error: null, ready: null, needs: null, ...more });

describe('the preparation banners', () => {
  it('says what needs FFmpeg, and only that it is missing when nothing is named', () => {
    expect(ffmpegBanner(prep({ status: 'needsFfmpeg', needs: 'tracks' }))).toBe(
      "The clip plays; its waveforms, thumbnails and the transcripts of tracks after the first need FFmpeg. FFmpeg isn't installed with this copy of Montaro: installing Montaro again puts it back.",
    );
    expect(ffmpegBanner(prep({ status: 'needsFfmpeg' }))).toBe("FFmpeg isn't installed with this copy of Montaro: installing Montaro again puts it back.");
    expect(ffmpegBanner(prep({ status: 'done' }))).toBeNull();
  });

  it.each([
    [prep({ status: 'waiting' }), true, false, 'Getting the waveforms and thumbnails ready: waiting'],
    [prep({ status: 'working', step: 'waveforms', percent: 41.6 }), true, false, 'Getting the waveforms and thumbnails ready: waveforms 42%'],
    [prep({ status: 'working', step: 'thumbnails', percent: 80 }), true, true, 'Getting the thumbnails ready: thumbnails 80%'],
    [prep({ status: 'working' }), false, false, null],
    [prep({ status: 'done' }), true, false, null],
    [null, true, false, null],
  ])('getting ready: %o open %s waveform %s', (status, open, waveform, text) => {
    expect(gettingBanner(status, open, waveform)).toBe(text);
  });
});
