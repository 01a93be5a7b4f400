// What is known of a clip, and its preparation for review.

export interface VideoStream {
  codec: string;
  pixFmt: string;
  width: number;
  height: number;
  fps: number;
}

export interface AudioStream {
  codec: string;
  channels: number;
  title: string | null;
}

export interface Probe {
  format: string;
  durationMs: number;
  video: VideoStream | null;
  audio: AudioStream[];
}

// The review files of a clip, once they exist; paths are absolute.
export interface ReviewReady {
  probe: Probe | null;
  picture: 'direct' | 'remux' | 'copy' | 'none' | null;
  video: string | null;
  tracks: string[];
  // per sound track, one loudness byte per 100 ms
  levels: number[][];
  thumbs: string[];
  peaks: string[];
}

// The empty status is an entry a job step made before its job registered.
export type PrepareState = 'waiting' | 'working' | 'done' | 'failed' | 'needsFfmpeg' | '';

export interface PrepareStatus {
  status: PrepareState;
  percent: number;
  step: string;
  error: string | null;
  ready: ReviewReady | null;
  // with "needsFfmpeg": what the encoder is needed for
  needs: 'picture' | 'format' | 'tracks' | null;
}

export interface FfmpegSettings {
  installed: boolean;
}
