import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import type { Transcript } from '../lib/types/review';
import type { DialogueTrack } from './dialogue-tracks';
import {
  copiedLine, footText, fromTranscript, nowIndex, paneLines, segmentStart, statusText, timeColumnChars, toSrt, wordsOnly,
  type TrackAnswer,
} from './transcript-lines';

const GOLDEN = new URL('../../test/golden/', import.meta.url);
const fixture = JSON.parse(readFileSync(new URL('two-tracks.json', GOLDEN), 'utf8')) as {
  tracks: DialogueTrack[];
  transcripts: Transcript[];
};
const answers = Object.fromEntries(fixture.transcripts.map((t, i) => [fixture.tracks[i].number, fromTranscript(t)]));
const none = new Set<number>();

const answer = (more: Partial<TrackAnswer>): TrackAnswer => ({ status: 'done', segments: [], doneMs: 0, durationMs: null, error: null, key: 'k', ...more });
const segment = (start: number, end: number, text: string, words: [number, number, string][] = []) => ({ start, end, text, words });

describe('subtitles', () => {
  it('match the golden bytes for two tracks: name prefixes, a short entry stretched, times past an hour, CR LF', () => {
    const golden = readFileSync(new URL('two-tracks.srt', GOLDEN));
    const made = Buffer.from(toSrt(fixture.tracks, answers, none), 'utf8');
    expect(made[0]).not.toBe(0xef);
    expect(made.equals(golden)).toBe(true);
  });

  it('carry no name with one track shown, and leave out the hidden one', () => {
    expect(toSrt(fixture.tracks, answers, new Set([1]))).toBe(
      '1\r\n00:00:00,120 --> 00:00:02,400\r\nWhere were you on the night of the ninth?\r\n\r\n' +
        '2\r\n00:00:03,000 --> 00:00:03,500\r\nYes.\r\n\r\n' +
        '3\r\n01:02:05,250 --> 01:02:09,900\r\nAfter an hour and two minutes.\r\n',
    );
  });

  it('keep blank lines out of an entry, which would end it early', () => {
    const one = [{ number: 0, name: 'A', color: 1, file: 'f' }];
    expect(toSrt(one, { 0: answer({ segments: [segment(0, 1000, 'one\n\n two \r\nthree')] }) }, none)).toBe(
      '1\r\n00:00:00,000 --> 00:00:01,000\r\none\r\ntwo\r\nthree\r\n',
    );
    expect(toSrt(one, { 0: answer({ segments: [] }) }, none)).toBe('');
  });
});

describe('the pane lines', () => {
  const pins = [
    { atMs: 120, marked: true, text: 'Boom dips' },
    { atMs: 50, marked: false, text: 'Slate' },
  ];

  it('sort by time with notes first at the same time, in the shown tracks\' columns', () => {
    const lines = paneLines({ tracks: fixture.tracks, answers, hidden: none, search: '', pins });
    expect(lines.map((l) => [l.kind, l.at, l.kind === 'words' ? l.column : null])).toEqual([
      ['note', 50, null], ['note', 120, null], ['words', 120, 0], ['words', 1100, 1], ['words', 3000, 0],
      ['words', 3_600_000, 1], ['words', 3_725_250, 0],
    ]);
    const lavOnly = paneLines({ tracks: fixture.tracks, answers, hidden: new Set([0]), search: '', pins: [] });
    expect(lavOnly.map((l) => (l.kind === 'words' ? [l.track, l.column] : null))).toEqual([[1, 0], [1, 0]]);
  });

  it('with a search hold only matching words, case-insensitive, and no notes', () => {
    const lines = paneLines({ tracks: fixture.tracks, answers, hidden: none, search: '  HOME ', pins });
    expect(lines.map((l) => l.kind === 'words' && l.text)).toEqual(['At home, with my sister.']);
  });

  it('start at the later of a segment\'s start and its first word\'s', () => {
    expect(segmentStart(segment(100, 900, 'x', [[80, 200, 'x']]))).toBe(100);
    expect(segmentStart(segment(100, 900, 'x', [[300, 400, 'x']]))).toBe(300);
    expect(segmentStart(segment(100, 900, 'x'))).toBe(100);
  });

  it('place the now-line, size the time column and copy with the track named', () => {
    const lines = paneLines({ tracks: fixture.tracks, answers, hidden: none, search: '', pins: [] });
    expect([nowIndex(lines, 0), nowIndex(lines, 120), nowIndex(lines, 1_000_000), nowIndex(lines, 9e9)]).toEqual([0, 1, 3, 5]);
    expect(timeColumnChars(lines)).toBe(7);
    expect(timeColumnChars([{ kind: 'note', at: 11 * 3_600_000, pin: { atMs: 0, marked: false, text: '' } }])).toBe(8);
    const [first] = wordsOnly(lines);
    expect(copiedLine(first, fixture.tracks, true)).toBe('0:00:00 Where were you on the night of the ninth? (Boom)');
    expect(copiedLine(first, fixture.tracks, false)).toBe('0:00:00 Where were you on the night of the ninth?');
  });
});

describe('status texts and the foot', () => {
  it.each([
    [undefined, '…'],
    [answer({ status: 'copying' }), 'waiting for the track to be copied out…'],
    [answer({ status: 'looking' }), "looking for another PC's transcript…"],
    [answer({ status: 'waiting' }), 'waiting for another track to finish…'],
    [answer({ status: 'working', doneMs: 65_000, durationMs: 3_700_000 }), 'transcribing: 0:01:05 of 1:01:40'],
    [answer({ status: 'working', doneMs: 65_000 }), 'transcribing…'],
    [answer({ status: 'failed', doneMs: 12_000, error: 'exit code: 3' }), 'stopped at 0:00:12: exit code: 3'],
    [answer({ status: 'failed' }), 'stopped at 0:00:00: unknown reason'],
    [fromTranscript(null), 'stopped at 0:00:00: unknown reason'],
    [answer({ status: 'done' }), null],
    [answer({ status: 'off' }), null],
  ])('%o says %o', (given, text) => {
    expect(statusText(given)).toBe(text);
  });

  it('says ready only when every track is done', () => {
    expect(footText(fixture.tracks, answers, 5)).toBe('Transcript ready · 5 lines');
    expect(footText(fixture.tracks, { 0: answers[0], 1: answer({ status: 'working' }) }, 3)).toBe('3 lines so far');
    expect(footText(fixture.tracks, { 0: answers[0] }, 3)).toBe('3 lines so far');
  });
});
