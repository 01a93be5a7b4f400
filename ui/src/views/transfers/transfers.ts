// What the Transfers view and the storage bar work out from the core's answers: smoothed rates,
// time left, the live line of a running download, and the texts of sends, downloads and drives.

import { formatBytes, plural } from '../../lib/format';
import { folderNameOf } from '../../lib/paths';
import { personName } from '../../lib/people.svelte';
import type { Route } from '../../lib/types/common';
import type { Pull, PullStatus, TransferEvent } from '../../lib/types/pulls';
import type { Send } from '../../lib/types/shares';
import type { DriveUse } from '../../lib/types/storage';

// Seconds over which older samples fade out of a smoothed rate.
const RATE_WINDOW_SECS = 5;
// A time left needs this many seconds of samples behind it.
const MIN_SAMPLE_SECS = 3;
export const FINISHED_SENDS_SHOWN = 10;

// Seconds on a clock that never goes back, for rate samples.
export const monotonicSecs = (): number => performance.now() / 1000;

// The samples behind one smoothed rate: the latest bytes done, its time, the rate (bytes per
// second, null until two samples) and the time of the first sample of the series.
export interface RateSeries {
  bytes: number;
  t: number;
  rate: number | null;
  since: number;
}

// Adds a sample. A sample that is not later than the last, or has fewer bytes, starts a send's
// series again (`restart`); for a download it keeps the rate and the series' start.
export function addSample(series: RateSeries | undefined, bytes: number, t: number, restart: boolean): RateSeries {
  if (!series) return { bytes, t, rate: null, since: t };
  const dt = t - series.t;
  if (!(dt > 0) || bytes < series.bytes) {
    return restart ? { bytes, t, rate: null, since: t } : { ...series, bytes, t };
  }
  const momentary = (bytes - series.bytes) / dt;
  const weight = 1 - Math.exp(-dt / RATE_WINDOW_SECS);
  const rate = series.rate === null ? momentary : series.rate + weight * (momentary - series.rate);
  return { bytes, t, rate, since: series.since };
}

// "about 1 h 2 min left" and the like; the empty text when no honest figure can be given yet.
export function timeLeft(rate: number | null | undefined, total: number, done: number, lastT: number, since: number): string {
  if (rate === null || rate === undefined || !(rate >= 1) || lastT - since < MIN_SAMPLE_SECS) return '';
  const left = Math.max(0, total - done) / rate;
  if (left < 60) return 'less than a minute left';
  if (left < 3600) return `about ${Math.round(left / 60)} min left`;
  const minutes = Math.round(left / 60);
  const hours = Math.floor(minutes / 60);
  return minutes % 60 === 0 ? `about ${hours} h left` : `about ${hours} h ${minutes % 60} min left`;
}

export function percent(done: number, total: number): number {
  if (!(total > 0)) return 0;
  return Math.min(100, Math.max(0, (done / total) * 100));
}

// "in under a second", "in 42 s", "in 3 min".
export function durationText(activeMs: number): string {
  if (activeMs < 1000) return 'in under a second';
  if (activeMs < 90_000) return `in ${Math.floor(activeMs / 1000)} s`;
  return `in ${Math.floor(activeMs / 60_000)} min`;
}

export interface RouteChip {
  label: string;
  tip: string;
  relay: boolean;
}

export function routeChip(route: Route | string | null | undefined): RouteChip | null {
  if (route === 'direct') return { label: 'Direct', tip: 'Peer to peer: straight from the other PC to this one.', relay: false };
  if (route === 'relay') {
    return {
      label: 'Via relay (slower)',
      tip: 'Through a relay server, because a direct connection was not possible. Still encrypted end to end, but usually slower.',
      relay: true,
    };
  }
  return null;
}

// ---- sends ----

const isActive = (send: Send) => send.state === 'sending' || send.state === 'checking';

// Every running send, then at most ten of the others, each group in the answer's order.
export function shownSends(sends: readonly Send[]): Send[] {
  return [...sends.filter(isActive), ...sends.filter((s) => !isActive(s)).slice(0, FINISHED_SENDS_SHOWN)];
}

export function sendsHeading(shown: readonly Send[]): string {
  return shown.some(isActive) ? 'Sending' : 'Sent';
}

// The folder by its own name, as every other row names it; its whole path is the title's tip.
export function sendTitle(send: Send): string {
  const folder = folderNameOf(send.folder);
  if (send.files === 1) return send.current || folder;
  return `${plural(send.files, 'file')} from ${folder}`;
}

export function receiverName(send: Send): string {
  return send.person ? personName(send.person) : 'another PC';
}

export const sendStateLabel: Record<Send['state'], string> = {
  sending: 'Sending',
  checking: 'About to go on',
  done: 'Sent',
  stopped: 'Stopped',
};

// The line under a running send's bar.
export function sendingLine(send: Send, series: RateSeries | undefined): string {
  let line = send.current ? `Sending ${send.current}` : 'Sending';
  line += ` · ${formatBytes(send.sent)} of ${formatBytes(send.bytes)} (${percent(send.sent, send.bytes).toFixed(1)}%)`;
  const rate = series?.rate ?? null;
  if (rate !== null && rate > 0) line += ` · ${(rate / 1e6).toFixed(1)} MB/s`;
  if (send.files > 1) line += ` · ${plural(Math.max(0, send.files - send.filesDone), 'file')} left`;
  const left = series ? timeLeft(series.rate, send.bytes, send.sent, series.t, series.since) : '';
  if (left) line += ` · ${left}`;
  return line;
}

export function checkingLine(send: Send): string {
  return `${receiverName(send)}'s PC is checking the ${formatBytes(send.sent)} it already has, then it goes on from ${Math.floor(percent(send.sent, send.bytes))}%.`;
}

export function stoppedLine(send: Send): string {
  return `Stopped at ${Math.floor(percent(send.sent, send.bytes))}%, after ${send.filesDone} of ${plural(send.files, 'file')}: the other PC paused, went off, or the connection broke. It picks up from here next time.`;
}

// " · 3 files, 1.20 GB · in 4 min" after a finished send's receiver and time.
export function sentSummary(send: Send): string {
  return ` · ${plural(send.files, 'file')}, ${formatBytes(send.bytes)} · ${durationText(send.activeMs)}`;
}

// ---- downloads ----

// What the view knows of a running download from its events.
export interface LiveDownload {
  route: Route | null;
  phase: string;
  checking: boolean;
  total: number;
  have: number;
  // MB/s as the core reports it
  speed: number | null;
  series?: RateSeries;
}

export const WAITING_FOR_BYTES = 'Nothing is arriving from the other PC right now';

export const STARTING_LINE = 'Starting. If part of it is here already, that is checked first…';

export function emptyLive(): LiveDownload {
  return { route: null, phase: '', checking: false, total: 0, have: 0, speed: null };
}

// The live state after one event of the download; `t` is the monotonic time of its arrival.
// Events the view doesn't show leave it as it was.
export function applyEvent(live: LiveDownload | undefined, event: TransferEvent, t: number): LiveDownload {
  const next = { ...(live ?? emptyLive()) };
  const data = (event.data ?? {}) as Record<string, unknown>;
  switch (event.event) {
    case 'connected':
      next.route = (data.route as Route | undefined) ?? next.route;
      next.phase = 'Connected';
      return next;
    case 'checking':
      next.total = 0;
      next.checking = true;
      next.phase = `Checking the ${formatBytes(Number(data.bytes ?? 0))} already here before it goes on. This can take a few minutes`;
      return next;
    case 'planned': {
      const already = Number(data.alreadyLocal ?? 0);
      next.checking = false;
      next.total = Number(data.bytes ?? 0);
      next.have = already;
      next.phase = already !== 0 ? `Resuming: ${formatBytes(already)} already here` : 'Downloading';
      return next;
    }
    case 'progress': {
      next.have = Number(data.have ?? 0);
      next.total = Number(data.total ?? 0);
      next.speed = typeof data.mbytesPerSec === 'number' ? data.mbytesPerSec : null;
      if (data.route) next.route = data.route as Route;
      next.series = addSample(next.series, next.have, t, false);
      // The core repeats the last progress without a rate once bytes stopped coming.
      next.phase = next.speed === null ? WAITING_FOR_BYTES : 'Downloading';
      return next;
    }
    case 'exported':
      next.phase = 'Verifying every file…';
      return next;
    case 'verified': {
      const report = (data.report ?? {}) as { mismatched?: unknown[]; missing?: unknown[] };
      const failed = (report.mismatched?.length ?? 0) > 0 || (report.missing?.length ?? 0) > 0;
      next.phase = failed ? 'Check FAILED: a file did not match' : 'Verified';
      return next;
    }
    default:
      return live ?? next;
  }
}

// The line under a running download's bar.
export function runningLine(live: LiveDownload | undefined): string {
  if (!live || live.phase === '') return STARTING_LINE;
  let line = live.phase;
  if (live.total > 0) {
    line += ` · ${formatBytes(live.have)} of ${formatBytes(live.total)} (${percent(live.have, live.total).toFixed(1)}%)`;
  }
  if (live.speed !== null && live.speed !== undefined) line += ` · ${live.speed.toFixed(1)} MB/s`;
  const series = live.series;
  if (live.phase === 'Downloading' && live.total > live.have && series) {
    const left = timeLeft(series.rate, live.total, live.have, series.t, series.since);
    if (left) line += ` · ${left}`;
  }
  return line;
}

export function pullTitle(pull: Pull): string {
  if (pull.label) {
    return pull.label
      .replace(/\b1 of 1 files\b/g, '1 file')
      .replace(/\(1 files\)/g, '(1 file)')
      .replace(/^all of /, 'All of ');
  }
  if (pull.paths) return plural(pull.paths.length, 'chosen file');
  return 'Everything';
}

export interface PullStatusText {
  label: string;
  tip: string;
  tick: boolean;
  tone: 'ok' | 'bad' | 'warn' | 'run' | '';
}

const statusLabels: Record<PullStatus, string> = {
  running: 'Downloading',
  queued: 'Queued',
  waiting: 'Waiting',
  paused: 'Paused',
  failed: 'Stopped',
  done: 'Done',
};

export function pullStatus(pull: Pull, live: LiveDownload | undefined): PullStatusText {
  if (pull.status === 'done') {
    return pull.verifiedOk
      ? { label: 'Verified', tip: 'Every file was checked with SHA-256 against the sharer\'s copy.', tick: true, tone: 'ok' }
      : { label: 'Check failed', tip: 'The SHA-256 check did not pass.', tick: false, tone: 'bad' };
  }
  if (live?.checking) return { label: 'Checking', tip: '', tick: false, tone: 'run' };
  // The row stays running while the other PC is looked for again after a break; the word follows
  // the line under it instead of claiming bytes arrive.
  if (pull.status === 'running' && live?.phase === WAITING_FOR_BYTES) return { label: 'Waiting', tip: '', tick: false, tone: 'warn' };
  const label = statusLabels[pull.status] ?? String(pull.status);
  const tone = pull.status === 'running' ? 'run' : pull.status === 'failed' ? 'bad' : pull.status === 'waiting' ? 'warn' : '';
  return { label, tip: '', tick: false, tone };
}

// The last folder name of a path of this PC (or of another PC's form).
export function lastFolderName(path: string): string {
  const parts = path.split(/[\\/]/).filter((part) => part !== '');
  return parts.at(-1) ?? path;
}

// " · 3 files, 1.20 GB, 200 MB resumed" after a finished download's time.
export function pulledSummary(pull: Pull): string {
  if (pull.status !== 'done') return '';
  let text = ` · ${plural(pull.files ?? 0, 'file')}, ${formatBytes(pull.bytes ?? 0)}`;
  if ((pull.alreadyLocal ?? 0) > 0) text += `, ${formatBytes(pull.alreadyLocal)} resumed`;
  return text;
}

// "Next try in 12 s." while the next try lies ahead, else the empty text.
export function nextTryText(nextTryAt: number, nowMs: number): string {
  const secs = Math.floor(nextTryAt - nowMs / 1000);
  return nextTryAt * 1000 > nowMs ? `Next try in ${Math.max(0, secs)} s.` : '';
}

// A waiting download's line. The core's sentence ends in the delay it chose ("Next try in 2
// min."), fixed when it was written; the live countdown replaces it, so the line never names two
// different times or a try that has already passed.
export function waitingLine(error: string | null | undefined, nextTryAt: number, nowMs: number): string {
  const sentence = (error ?? '').replace(/\s*Next try in \d+ (?:s|min)\.$/, '');
  return [sentence, nextTryText(nextTryAt, nowMs)].filter(Boolean).join(' ');
}

export interface PullButton {
  label: 'Pause' | 'Try now' | 'Resume' | 'Try again';
  action: 'pause' | 'resume';
}

// A stopped download of a shared folder can go into another folder: its sentence may ask the
// user to choose one (a folder Montaro may not write to, a drive gone or full), and this is
// where they do it.
export const canChooseFolder = (pull: Pull): boolean =>
  pull.status === 'failed' && pull.workspaceId !== null && !!pull.docId;

// The status line once a stopped download started again under the folder the user chose.
export const movedDownloadText = (pull: Pull, root: string) =>
  `Downloads go to ${root} now. ${pull.label ? pullTitle(pull) : 'The download'} starts again there.`;

export function pullButtons(status: PullStatus): PullButton[] {
  const buttons: PullButton[] = [];
  if (status === 'running' || status === 'queued' || status === 'waiting') buttons.push({ label: 'Pause', action: 'pause' });
  if (status === 'waiting') buttons.push({ label: 'Try now', action: 'resume' });
  if (status === 'paused') buttons.push({ label: 'Resume', action: 'resume' });
  if (status === 'failed') buttons.push({ label: 'Try again', action: 'resume' });
  return buttons;
}

// ---- the storage bar ----

// Below this share of free space a drive looks full.
const FULL_SHARE = 0.05;

export interface DriveBar {
  montaro: number;
  other: number;
  full: boolean;
}

const clampPercent = (part: number, total: number) => (total > 0 ? Math.min(100, Math.max(0, (part / total) * 100)) : 0);

export function driveBar(drive: DriveUse): DriveBar {
  return {
    montaro: clampPercent(drive.montaro, drive.total),
    other: clampPercent(drive.other, drive.total),
    full: drive.total > 0 && drive.free < drive.total * FULL_SHARE,
  };
}

// A drive's name: its label, or "Local disk"; its mount point stands where a drive letter would.
// The core gives a file system without a label its mount point as the label, which would only
// repeat the mark beside it.
export function driveName(drive: Pick<DriveUse, 'label' | 'root'>): string {
  return drive.label && drive.label !== drive.root ? drive.label : 'Local disk';
}

export function driveAriaLabel(drive: DriveUse): string {
  return `${drive.label || drive.root}: Montaro ${formatBytes(drive.montaro)}, other ${formatBytes(drive.other)}, free ${formatBytes(drive.free)}`;
}
