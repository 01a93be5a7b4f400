// The OBS and Twitch answers as the core writes them: linked, connected and idle, unless a test says otherwise.
import type { ObsStatus, StreamRun, TwitchStatus } from '../src/lib/types/obs';

export const obsStatus = (more: Partial<ObsStatus> = {}): ObsStatus => ({
  enabled: true,
  port: 4455,
  hotkey: '',
  keys: [{ key: '', action: 'flag', label: '', color: 'Blue' }],
  keyErrors: [],
  keysPaused: false,
  hasPassword: false,
  connected: true,
  version: null,
  recording: false,
  streaming: false,
  file: null,
  flagsThisRecording: 0,
  flagsThisStream: 0,
  error: null,
  waiting: [],
  lastFlag: null,
  dock: { port: 4465, url: 'http://127.0.0.1:4465/t/0123456789abcdef0123456789abcdef/', running: true, error: null },
  ...more,
});

export const streamRun = (more: Partial<StreamRun> = {}): StreamRun => ({
  startMs: 1_772_900_000_000,
  endMs: 1_772_905_700_000,
  live: false,
  flags: 2,
  flagsWaiting: 2,
  video: null,
  videoShared: false,
  ...more,
});

export const twitchStatus = (more: Partial<TwitchStatus> = {}): TwitchStatus => ({
  configured: true,
  connected: false,
  login: null,
  device: null,
  error: null,
  lastCheck: null,
  clips: 0,
  placed: 0,
  approximate: 0,
  waiting: [],
  ...more,
});
