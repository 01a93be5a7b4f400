// The texts of the Twitch, OBS and dock panels, worked out from the core's answers.

import { plural } from '../../../lib/format';
import type { ObsStatus, StreamRun, TwitchStatus } from '../../../lib/types/obs';

export const OBS_PORT = 4455;
export const DOCK_PORT = 4465;
export const TWITCH_WAITING_SHOWN = 5;

// What a port field sends: the default for an empty field, 0 or anything that is not a number.
export function portOr(typed: string, fallback: number): number {
  const port = Number(typed);
  return typed.trim() === '' || !Number.isFinite(port) || port === 0 ? fallback : port;
}

export function fileName(path: string): string {
  return path.split(/[\\/]/).pop() ?? path;
}

export function streamLength(startMs: number, endMs: number): string {
  const minutes = Math.round((endMs - startMs) / 60_000);
  return minutes >= 60 ? `${Math.floor(minutes / 60)} h ${minutes % 60} min` : `${minutes} min`;
}

export function streamStart(ms: number, locale?: string): string {
  return new Date(ms).toLocaleString(locale, { day: 'numeric', month: 'short', hour: '2-digit', minute: '2-digit' });
}

export function clockTime(ms: number, locale?: string): string {
  return new Date(ms).toLocaleTimeString(locale, { hour: '2-digit', minute: '2-digit' });
}

// The muted part of a stream's row: how long (or live), its flags and how many still wait.
export function streamFacts(stream: StreamRun): string {
  const length = stream.live ? 'live now' : streamLength(stream.startMs, stream.endMs);
  const waiting = stream.flagsWaiting !== 0 ? `, ${stream.flagsWaiting} waiting` : ', all added';
  return `(${length}) · ${plural(stream.flags, 'flag')}${waiting}`;
}

export function streamVideo(stream: StreamRun): string {
  if (!stream.video) return '';
  return `Video: ${fileName(stream.video)}${stream.videoShared ? '' : " (not in a folder you share yet)"}`;
}

// What the Twitch panel says after "Connected as …", with the leading space.
export function twitchSummary(status: TwitchStatus, locale?: string): string {
  let text = ' ';
  if (status.clips !== 0) {
    text += `${plural(status.clips, 'clip')} seen, ${status.placed} on recordings`;
    if (status.approximate !== 0) text += ` (${status.approximate} at an approximate time until Twitch gives the exact one)`;
    text += '.';
  } else {
    text += 'No clips from your recent streams yet.';
  }
  if (status.lastCheck !== null) text += ` Last checked ${clockTime(status.lastCheck, locale)}.`;
  return text;
}

export function twitchWaiting(status: TwitchStatus): string[] {
  return status.waiting.slice(0, TWITCH_WAITING_SHOWN).map(([title, reason]) => `"${title}": ${reason}`);
}

// What OBS is doing, as said after "Connected to OBS.", with the leading space.
export function obsActivity(status: ObsStatus): string {
  let text: string;
  if (status.recording) {
    const file = status.file ? ` ${fileName(status.file)}` : '';
    text = `Recording${file}: ${plural(status.flagsThisRecording, 'flag')} so far.`;
  } else if (status.streaming) {
    text = `Streaming without recording: ${plural(status.flagsThisStream, 'flag')} on the stream so far.`;
  } else {
    text = 'Not recording or streaming. Flags work while OBS records or streams.';
  }
  return ` ${text}${status.hotkey ? ` Press ${status.hotkey} to flag.` : ''}`;
}

export function obsConnected(status: ObsStatus): string {
  return `Connected to OBS${status.version ? ` ${status.version}` : ''}.`;
}

export function waitingFlags([file, count]: [string, number]): string {
  const where = file
    ? `${fileName(file)} isn't in a folder you share yet. Share its folder in a project and they'll be added.`
    : "pressed before Montaro knew which file OBS was writing; they'll be added when the recording stops.";
  return `${plural(count, 'flag')} waiting: ${where}`;
}
