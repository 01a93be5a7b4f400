// The sentences under the review window's panes about the clip's preparation.

import type { PrepareStatus } from '../lib/types/media';

const k_no_ffmpeg = "FFmpeg isn't installed with this copy of Montaro: installing Montaro again puts it back.";

export function ffmpegBanner(prep: PrepareStatus | null): string | null {
  if (prep?.status !== 'needsFfmpeg') return null;
  if (!prep.needs) return k_no_ffmpeg;
  return `The clip plays; its waveforms, thumbnails and the transcripts of tracks after the first need FFmpeg. ${k_no_ffmpeg}`;
}

export function gettingBanner(prep: PrepareStatus | null, playerOpen: boolean, anyWaveform: boolean): string | null {
  if (!playerOpen || !prep || (prep.status !== 'waiting' && prep.status !== 'working')) return null;
  const what = anyWaveform ? 'thumbnails' : 'waveforms and thumbnails';
  const progress = prep.status === 'working' ? ` ${Math.round(prep.percent)}%` : '';
  return `Getting the ${what} ready: ${prep.step || 'waiting'}${progress}`;
}
