import { describe, expect, it } from 'vitest';
import { obsStatus, twitchStatus } from '../../../../test/obs-records';
import type { StreamRun } from '../../../lib/types/obs';
import {
  clockTime, DOCK_PORT, fileName, OBS_PORT, obsActivity, obsConnected, portOr, streamFacts, streamLength, streamStart,
  streamVideo, twitchSummary, twitchWaiting, waitingFlags,
} from './integrations';

const MIN = 60_000;

describe('the integration texts', () => {
  it.each([
    ['4455', OBS_PORT, 4455],
    ['4456', OBS_PORT, 4456],
    ['', OBS_PORT, 4455],
    ['  ', DOCK_PORT, 4465],
    ['0', DOCK_PORT, 4465],
    ['abc', DOCK_PORT, 4465],
    ['70000', DOCK_PORT, 70000],
  ])('sends the port field %j as %d', (typed, fallback, sent) => {
    expect(portOr(typed, fallback)).toBe(sent);
  });

  it.each([
    ['C:\\Videos\\2026-03-07 21-04-11.mkv', '2026-03-07 21-04-11.mkv'],
    ['/home/cleo/Videos/stream.mp4', 'stream.mp4'],
    ['D:\\mixed/parts\\take.mov', 'take.mov'],
    ['take.mov', 'take.mov'],
  ])('names %j by %j', (path, name) => {
    expect(fileName(path)).toBe(name);
  });

  it.each([
    [95 * MIN, '1 h 35 min'],
    [59.6 * MIN, '1 h 0 min'],
    [59.4 * MIN, '59 min'],
    [0, '0 min'],
    [125 * MIN, '2 h 5 min'],
  ])('gives a stream of %d ms as %s', (length, text) => {
    expect(streamLength(1_000_000, 1_000_000 + length)).toBe(text);
  });

  it('writes times in the locale, with two-digit hours and minutes', () => {
    const at = new Date(2026, 2, 7, 9, 5).getTime();
    expect(streamStart(at, 'en-GB')).toBe('7 Mar, 09:05');
    expect(clockTime(at, 'en-GB')).toBe('09:05');
  });

  const stream = (over: Partial<StreamRun> = {}): StreamRun => ({
    startMs: 0, endMs: 95 * MIN, live: false, flags: 3, flagsWaiting: 2, video: null, videoShared: false, ...over,
  });

  it.each([
    ['waiting flags', {}, '(1 h 35 min) · 3 flags, 2 waiting', ''],
    ['a live stream', { live: true, flags: 1, flagsWaiting: 0 }, '(live now) · 1 flag, all added', ''],
    ['a video outside the shares', { video: 'D:\\Past\\vod.mp4' }, '(1 h 35 min) · 3 flags, 2 waiting',
      'Video: vod.mp4 (not in a folder you share yet)'],
    ['a shared video', { video: '/v/vod.mp4', videoShared: true, flagsWaiting: 0 }, '(1 h 35 min) · 3 flags, all added',
      'Video: vod.mp4'],
  ])('describes a stream with %s', (_, over, facts, video) => {
    expect(streamFacts(stream(over))).toBe(facts);
    expect(streamVideo(stream(over))).toBe(video);
  });

  it.each([
    ['no clips', {}, ' No clips from your recent streams yet.'],
    ['clips, all exact', { clips: 4, placed: 3 }, ' 4 clips seen, 3 on recordings.'],
    ['one clip, placed approximately', { clips: 1, placed: 1, approximate: 1 },
      ' 1 clip seen, 1 on recordings (1 at an approximate time until Twitch gives the exact one).'],
    ['a last check', { lastCheck: new Date(2026, 2, 7, 21, 40).getTime() },
      ' No clips from your recent streams yet. Last checked 21:40.'],
  ])('sums up Twitch with %s', (_, over, text) => {
    expect(twitchSummary(twitchStatus({ connected: true, login: 'cleo', ...over }), 'en-GB')).toBe(text);
  });

  it('lists the first 5 waiting clips, quoted', () => {
    const waiting = Array.from({ length: 7 }, (_, i) => [`Clip ${i + 1}`, 'no recording covers it'] as [string, string]);
    expect(twitchWaiting(twitchStatus({ waiting }))).toEqual([1, 2, 3, 4, 5].map((n) => `"Clip ${n}": no recording covers it`));
  });

  it.each([
    ['recording a known file', { recording: true, file: 'C:\\Videos\\take.mkv', flagsThisRecording: 2, hotkey: 'F13' },
      ' Recording take.mkv: 2 flags so far. Press F13 to flag.'],
    ['recording an unknown file', { recording: true, streaming: true, flagsThisRecording: 1 }, ' Recording: 1 flag so far.'],
    ['only streaming', { streaming: true, flagsThisStream: 0 }, ' Streaming without recording: 0 flags on the stream so far.'],
    ['idle', { hotkey: 'Ctrl+Alt+F13' },
      ' Not recording or streaming. Flags work while OBS records or streams. Press Ctrl+Alt+F13 to flag.'],
  ])('tells what OBS does while %s', (_, over, text) => {
    expect(obsActivity(obsStatus(over))).toBe(text);
  });

  it('names the OBS version when it is known', () => {
    expect(obsConnected(obsStatus({ version: '31.0.2' }))).toBe('Connected to OBS 31.0.2.');
    expect(obsConnected(obsStatus({ version: null }))).toBe('Connected to OBS.');
  });

  it.each([
    [['/home/cleo/Videos/take.mkv', 3], "3 flags waiting: take.mkv isn't in a folder you share yet. Share its folder in a project and they'll be added."],
    [['', 1], "1 flag waiting: pressed before Montaro knew which file OBS was writing; they'll be added when the recording stops."],
  ] as [[string, number], string][])('warns of waiting flags %j', (pair, text) => {
    expect(waitingFlags(pair)).toBe(text);
  });
});
