// The OBS link, its flag buttons and the dock, and the Twitch link.

// A flag button; `key` is the global hotkey ("" for none), `color` empty for "undo".
export interface ObsBinding {
  key: string;
  action: 'flag' | 'undo';
  label: string;
  color: string;
}

export interface DockInfo {
  port: number;
  url: string;
  running: boolean;
  error: string | null;
}

export interface ObsStatus {
  enabled: boolean;
  port: number;
  // the key of the first "flag" button
  hotkey: string;
  keys: ObsBinding[];
  keyErrors: [index: number, message: string][];
  keysPaused: boolean;
  hasPassword: boolean;
  connected: boolean;
  version: string | null;
  recording: boolean;
  streaming: boolean;
  file: string | null;
  flagsThisRecording: number;
  flagsThisStream: number;
  error: string | null;
  // flags not yet notes, per recorded file ("" for a stream)
  waiting: [file: string, count: number][];
  lastFlag: string | null;
  dock: DockInfo;
}

// A stream run that has flags.
export interface StreamRun {
  startMs: number;
  endMs: number;
  live: boolean;
  flags: number;
  flagsWaiting: number;
  video: string | null;
  videoShared: boolean;
}

// A device sign-in waiting for the user at Twitch.
export interface TwitchDeviceCode {
  userCode: string;
  verificationUri: string;
}

export interface TwitchStatus {
  configured: boolean;
  connected: boolean;
  login: string | null;
  device: TwitchDeviceCode | null;
  error: string | null;
  // unix ms
  lastCheck: number | null;
  clips: number;
  placed: number;
  approximate: number;
  waiting: [title: string, reason: string][];
}
