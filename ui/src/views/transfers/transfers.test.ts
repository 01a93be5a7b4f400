import { describe, expect, it } from 'vitest';
import type { Pull } from '../../lib/types/pulls';
import type { Send } from '../../lib/types/shares';
import type { DriveUse } from '../../lib/types/storage';
import {
  addSample, applyEvent, driveAriaLabel, driveBar, driveName, durationText, nextTryText, pullButtons, pullStatus, pullTitle, waitingLine,
  runningLine, sendingLine, sendsHeading, sendTitle, shownSends, STARTING_LINE, timeLeft, type RateSeries,
} from './transfers';

const send = (over: Partial<Send> = {}): Send => ({
  id: 's1', person: 'jane.doe@example.com', device: 'EDIT-PC', folder: 'Footage', files: 3, filesDone: 1,
  bytes: 3_000_000, sent: 1_000_000, current: 'a.mov', state: 'sending', startedMs: 0, updatedMs: 0, activeMs: 0,
  route: 'direct', ...over,
});

const pull = (over: Partial<Pull> = {}): Pull => ({
  id: 1, ticket: 't', dest: '/home/me/Montaro/Show/Footage', paths: null, status: 'running', createdAt: 0, updatedAt: 0,
  files: null, bytes: null, alreadyLocal: null, payloadBytes: null, secs: null, route: null, verifiedOk: null,
  error: null, attempts: 1, nextTryAt: 0, note: null, label: null, workspaceId: 1, docId: 'd', ...over,
});

describe('time left', () => {
  it.each([
    ['59 s', 59, 'less than a minute left'],
    ['an hour', 3600, 'about 1 h left'],
    ['61.5 minutes round to 62', 3690, 'about 1 h 2 min left'],
    ['90 s', 90, 'about 2 min left'],
    ['two hours and a bit', 7229, 'about 2 h left'],
  ])('%s', (_, secs, text) => {
    // a rate of 1,000 B/s over 10 s of samples
    expect(timeLeft(1000, secs * 1000, 0, 10, 0)).toBe(text);
  });

  it.each([
    ['no rate', null, 10, 0],
    ['a rate under 1 B/s', 0.5, 10, 0],
    ['under 3 s of samples', 1000, 2.9, 0],
  ])('is empty with %s', (_, rate, lastT, since) => {
    expect(timeLeft(rate, 1_000_000, 0, lastT, since)).toBe('');
  });
});

describe('smoothed rate', () => {
  it('starts at the first momentary rate and then moves by the 5 s weight', () => {
    let series = addSample(undefined, 0, 10, true);
    expect(series).toEqual({ bytes: 0, t: 10, rate: null, since: 10 });
    series = addSample(series, 10_000, 11, true);
    expect(series.rate).toBe(10_000);
    series = addSample(series, 10_000, 12, true);
    expect(series.rate).toBeCloseTo(10_000 * Math.exp(-1 / 5));
    expect(series.since).toBe(10);
  });

  it.each([
    ['bytes going down', 500, 12],
    ['a sample at the same time', 2000, 11],
  ])('restarts a send on %s and keeps a download going', (_, bytes, t) => {
    const before: RateSeries = { bytes: 1000, t: 11, rate: 800, since: 5 };
    expect(addSample(before, bytes, t, true)).toEqual({ bytes, t, rate: null, since: t });
    expect(addSample(before, bytes, t, false)).toEqual({ bytes, t, rate: 800, since: 5 });
  });

  it('a restarted send shows no rate and no time left until two new samples', () => {
    let series = addSample(undefined, 1_000_000, 0, true);
    series = addSample(series, 2_000_000, 1, true);
    series = addSample(series, 2_500_000, 5, true);
    expect(sendingLine(send({ sent: 2_500_000, bytes: 9_000_000 }), series)).toContain('MB/s');
    series = addSample(series, 100_000, 6, true);
    expect(sendingLine(send({ sent: 100_000, bytes: 9_000_000 }), series)).toBe(
      'Sending a.mov · 100.0 KB of 9.00 MB (1.1%) · 2 files left');
  });
});

describe('sends', () => {
  const done = (n: number) => Array.from({ length: n }, (_, i) => send({ id: `d${i}`, state: 'done' }));

  it('shows ten finished sends, after every running one', () => {
    expect(shownSends(done(25))).toHaveLength(10);
    expect(sendsHeading(shownSends(done(25)))).toBe('Sent');
    const running = send({ id: 'run' });
    const shown = shownSends([...done(5), running, ...done(20)]);
    expect(shown).toHaveLength(11);
    expect(shown[0].id).toBe('run');
    expect(sendsHeading(shown)).toBe('Sending');
    expect(sendsHeading([send({ state: 'checking' })])).toBe('Sending');
  });

  it.each([
    [{ files: 1, current: 'clip.mov' }, 'clip.mov'],
    [{ files: 1, current: null }, 'Footage'],
    [{ files: 4 }, '4 files from Footage'],
    [{ files: 5, folder: '/home/cleo/Shoots/Day 1 footage' }, '5 files from Day 1 footage'],
    [{ files: 1, current: null, folder: 'D:\\Shoots\\Day 2\\' }, 'Day 2'],
  ])('titles %j as %s', (over, title) => {
    expect(sendTitle(send(over))).toBe(title);
  });

  it.each([
    [500, 'in under a second'],
    [42_900, 'in 42 s'],
    [89_999, 'in 89 s'],
    [90_000, 'in 1 min'],
    [600_000, 'in 10 min'],
  ])('a send of %i ms took %s', (ms, text) => {
    expect(durationText(ms)).toBe(text);
  });
});

describe('downloads', () => {
  it('reads "Starting…" before any event', () => {
    expect(runningLine(undefined)).toBe(STARTING_LINE);
  });

  it('follows the events of a download into its line', () => {
    let live = applyEvent(undefined, { event: 'connected', data: { ms: 4, route: 'relay' } }, 0);
    expect(live.route).toBe('relay');
    expect(runningLine(live)).toBe('Connected');
    live = applyEvent(live, { event: 'checking', data: { bytes: 2_000_000 } }, 0);
    expect(live.checking).toBe(true);
    expect(pullStatus(pull(), live).label).toBe('Checking');
    live = applyEvent(live, { event: 'planned', data: { files: 2, bytes: 10_000_000, alreadyLocal: 2_000_000 } }, 0);
    expect(runningLine(live)).toBe('Resuming: 2.00 MB already here · 2.00 MB of 10.0 MB (20.0%)');
    const progress = (have: number, t: number) =>
      applyEvent(live, { event: 'progress', data: { received: 0, have, total: 10_000_000, mbytesPerSec: 1.26, route: 'relay', filesDone: 0 } }, t);
    live = progress(3_000_000, 1);
    // the first report gives no time left
    expect(runningLine(live)).toBe('Downloading · 3.00 MB of 10.0 MB (30.0%) · 1.3 MB/s');
    live = progress(4_000_000, 2);
    live = progress(5_000_000, 4);
    expect(runningLine(live)).toBe('Downloading · 5.00 MB of 10.0 MB (50.0%) · 1.3 MB/s · less than a minute left');
    // bytes stopped: the core repeats the progress without a rate, and the line says it waits
    const quiet = applyEvent(live, { event: 'progress', data: { received: 0, have: 5_000_000, total: 10_000_000, mbytesPerSec: null, route: 'relay', filesDone: 0 } }, 8);
    expect(runningLine(quiet)).toBe('Nothing is arriving from the other PC right now · 5.00 MB of 10.0 MB (50.0%)');
    expect(runningLine(progress(6_000_000, 9))).toMatch(/^Downloading · 6.00 MB of 10.0 MB \(60.0%\) · 1.3 MB\/s/);
    live = applyEvent(live, { event: 'exported', data: { files: 2, skipped: 0 } }, 5);
    expect(runningLine(live)).toMatch(/^Verifying every file… · /);
    const verified = (mismatched: string[]) =>
      applyEvent(live, { event: 'verified', data: { report: { matched: 1, mismatched, missing: [] } } }, 6).phase;
    expect(verified([])).toBe('Verified');
    expect(verified(['a.mov'])).toBe('Check FAILED: a file did not match');
    expect(applyEvent(live, { event: 'done', data: {} } as never, 7)).toBe(live);
  });

  it.each([
    ['all of Footage (1 of 1 files)', 'All of Footage (1 file)'],
    ['3 chosen files (1 files)', '3 chosen files (1 file)'],
    ['Footage: 1 of 1 files', 'Footage: 1 file'],
    ['2 of 10 files from Footage', '2 of 10 files from Footage'],
  ])('titles the label %s as %s', (label, title) => {
    expect(pullTitle(pull({ label }))).toBe(title);
  });

  it('titles a download without a label by its chosen files', () => {
    expect(pullTitle(pull({ paths: ['a'] }))).toBe('1 chosen file');
    expect(pullTitle(pull({ paths: ['a', 'b'] }))).toBe('2 chosen files');
    expect(pullTitle(pull())).toBe('Everything');
  });

  it.each([
    [{ status: 'done', verifiedOk: true }, 'Verified', true],
    [{ status: 'done', verifiedOk: false }, 'Check failed', false],
    [{ status: 'failed' }, 'Stopped', false],
    [{ status: 'waiting' }, 'Waiting', false],
    [{ status: 'queued' }, 'Queued', false],
    [{ status: 'paused' }, 'Paused', false],
    [{ status: 'running' }, 'Downloading', false],
    [{ status: 'odd' }, 'odd', false],
  ] as const)('labels %j %s', (over, label, tick) => {
    const status = pullStatus(pull(over as Partial<Pull>), undefined);
    expect([status.label, status.tick]).toEqual([label, tick]);
  });

  it('labels a running download whose bytes stopped as waiting, and as downloading again once they come', () => {
    const progress = (mbytesPerSec: number | null, t: number, live?: ReturnType<typeof applyEvent>) =>
      applyEvent(live, { event: 'progress', data: { received: 0, have: 5_000_000, total: 10_000_000, mbytesPerSec, route: 'direct', filesDone: 0 } }, t);
    const flowing = progress(3.2, 1);
    expect(pullStatus(pull(), flowing)).toMatchObject({ label: 'Downloading', tone: 'run' });
    const quiet = progress(null, 2, flowing);
    expect(pullStatus(pull(), quiet)).toMatchObject({ label: 'Waiting', tone: 'warn' });
    expect(pullStatus(pull(), progress(3.2, 3, quiet))).toMatchObject({ label: 'Downloading', tone: 'run' });
  });

  it.each([
    ['running', ['Pause']],
    ['queued', ['Pause']],
    ['waiting', ['Pause', 'Try now']],
    ['paused', ['Resume']],
    ['failed', ['Try again']],
    ['done', []],
  ] as const)('offers %s the buttons %j', (status, labels) => {
    expect(pullButtons(status).map((b) => b.label)).toEqual(labels);
  });

  it('counts the next try down and drops it once passed', () => {
    expect(nextTryText(1000, 988_400)).toBe('Next try in 11 s.');
    expect(nextTryText(1000, 1_000_000)).toBe('');
    expect(nextTryText(1000, 1_005_000)).toBe('');
  });

  it.each([
    ['the countdown in place of the delay the core wrote', 'Not caught up. Next try in 2 min.', 988_400, 'Not caught up. Next try in 11 s.'],
    ['no time at all once the try is due', 'Not caught up. Next try in 30 s.', 1_000_000, 'Not caught up.'],
    ['a sentence without a delay as it is', 'Unreachable.', 1_000_000, 'Unreachable.'],
    ['only the countdown without a sentence', null, 988_400, 'Next try in 11 s.'],
  ])('a waiting line shows %s', (_, error, nowMs, line) => {
    expect(waitingLine(error, 1000, nowMs)).toBe(line);
  });
});

describe('the storage bar', () => {
  const drive = (over: Partial<DriveUse>): DriveUse => ({
    root: '/', label: '', total: 1000, free: 500, montaro: 200, other: 300, downloadsHere: false, ...over,
  });

  it.each([
    ['a plain drive', {}, { montaro: 20, other: 30, full: false }],
    ['total 0', { total: 0, free: 0, montaro: 5, other: 5 }, { montaro: 0, other: 0, full: false }],
    ['under 5 % free', { free: 49, other: 751 }, { montaro: 20, other: 75.1, full: true }],
    ['exactly 5 % free', { free: 50, other: 750 }, { montaro: 20, other: 75, full: false }],
    ['counts over the total', { montaro: 1500, other: -4 }, { montaro: 100, other: 0, full: false }],
  ])('%s', (_, over, bar) => {
    expect(driveBar(drive(over))).toEqual(bar);
  });

  it('names a drive by its label or as a local disk, and labels the bar by label or mount point', () => {
    expect(driveName(drive({}))).toBe('Local disk');
    expect(driveName(drive({ label: 'Footage' }))).toBe('Footage');
    // the core's stand-in label for a file system without one is its mount point
    expect(driveName(drive({ root: '/home', label: '/home' }))).toBe('Local disk');
    expect(driveAriaLabel(drive({ root: '/mnt/media' }))).toBe('/mnt/media: Montaro 200 B, other 300 B, free 500 B');
    expect(driveAriaLabel(drive({ label: 'Footage' }))).toMatch(/^Footage: /);
  });
});
