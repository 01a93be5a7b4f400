// The speech model on this PC and the kept transcripts.

export interface ModelDownload {
  done: number;
  total: number;
  status: 'downloading' | 'checking' | 'failed';
  error?: string | null;
}

export interface TranscriptSettings {
  // the speech model is on this PC and transcripts are on
  enabled: boolean;
  modelSize: number;
  download: ModelDownload | null;
  // the device the last transcription ran on
  device: string | null;
  helperMissing: boolean;
}

export interface TranscriptCacheInfo {
  count: number;
  bytes: number;
}
