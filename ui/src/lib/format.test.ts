import { describe, expect, it } from 'vitest';
import {
  clock, colourHex, dayLabel, fixPlurals, formatBytes, parseTime, plural, scopeLabel, shortTime, shortenPath,
  timeAgo, timeHint,
} from './format';

// The test set-up fixes the zone to Europe/Berlin.
const local = (y: number, mo: number, d: number, h: number, mi: number, s = 0) => new Date(y, mo - 1, d, h, mi, s).getTime();
const secs = (ms: number) => ms / 1000;

describe('formatBytes', () => {
  it.each([
    [undefined, ''],
    [null, ''],
    [0, '0 B'],
    [999, '999 B'],
    [1000, '1.00 KB'],
    [1500, '1.50 KB'],
    [15_000, '15.0 KB'],
    [999_949, '999.9 KB'],
    [999_999, '1.00 MB'],
    [9_999_999, '10.0 MB'],
    [8_390_000, '8.39 MB'],
    [12_345_678, '12.3 MB'],
    [4_200_000_000, '4.20 GB'],
    [7_000_000_000_000_000, '7000.0 TB'],
  ])('%s gives %j', (bytes, text) => expect(formatBytes(bytes)).toBe(text));
});

describe('timeAgo', () => {
  it('runs in the fixed zone', () => {
    expect(Intl.DateTimeFormat().resolvedOptions().timeZone).toBe('Europe/Berlin');
  });

  it.each([
    ['59 s ago', local(2026, 3, 10, 12, 0, 0), local(2026, 3, 10, 12, 0, 59), 'just now'],
    ['61 min ago, same day', local(2026, 3, 10, 10, 0), local(2026, 3, 10, 11, 1), '1 h ago'],
    ['5 min ago', local(2026, 3, 10, 10, 0), local(2026, 3, 10, 10, 5, 30), '5 min ago'],
    ['23:00 yesterday seen at 00:30', local(2026, 3, 9, 23, 0), local(2026, 3, 10, 0, 30), 'Yesterday'],
    ['23:50 yesterday seen at 00:10', local(2026, 3, 9, 23, 50), local(2026, 3, 10, 0, 10), '20 min ago'],
    ['00:01 seen at 23:59 the same day', local(2026, 3, 10, 0, 1), local(2026, 3, 10, 23, 59), '23 h ago'],
    ['across the spring clock change', local(2026, 3, 28, 23, 30), local(2026, 3, 29, 12, 0), 'Yesterday'],
  ])('%s', (_, then, now, text) => expect(timeAgo(secs(then), now)).toBe(text));

  it('names the weekday within a week and the date after', () => {
    const now = local(2026, 3, 10, 12, 0);
    const three = local(2026, 3, 7, 9, 0);
    const ten = local(2026, 2, 28, 9, 0);
    expect(timeAgo(secs(three), now)).toBe(new Date(three).toLocaleDateString(undefined, { weekday: 'short' }));
    expect(timeAgo(secs(ten), now)).toBe(new Date(ten).toLocaleDateString(undefined, { day: 'numeric', month: 'short' }));
    expect(timeAgo(null, now)).toBe('');
  });

  it('labels days by the calendar', () => {
    const now = local(2026, 3, 10, 0, 5);
    expect(dayLabel(secs(local(2026, 3, 10, 0, 1)), now)).toBe('Today');
    expect(dayLabel(secs(local(2026, 3, 9, 23, 59)), now)).toBe('Yesterday');
  });
});

describe('parseTime', () => {
  it.each([
    ['', null],
    ['   ', null],
    ['1:15', 75_000],
    ['1:15.5', 75_500],
    ['01:02:03', 3_723_000],
    ['1:02:03.25', 3_723_250],
    ['0:05', 5_000],
    ['90s', 90_000],
    ['1.5 s', 1_500],
    ['2m', 120_000],
    ['2 min 3s', 123_000],
    ['1h 2m 3s', 3_723_000],
    ['1H', 3_600_000],
    [' 3m ', 180_000],
    ['1:002', NaN],
    ['1:60', NaN],
    ['1:02:60', NaN],
    ['1:2:3:4', NaN],
    ['90', NaN],
    ['abc', NaN],
    ['1:', NaN],
    ['2s 1m', NaN],
  ])('%j gives %s', (text, ms) => {
    const got = parseTime(text);
    if (Number.isNaN(ms)) expect(got).toBeNaN();
    else expect(got).toBe(ms);
  });

  it('hints at what was wrong', () => {
    expect(timeHint('1:02:03:12')).toBe('Leave out the frames: write 1:02:03, not 1:02:03:12.');
    expect(timeHint('1:02:03;5')).toBe('Leave out the frames: write 1:02:03, not 1:02:03;5.');
    expect(timeHint('1:75')).toBe('Minutes and seconds go up to 59. Write 1:02:03 for an hour, 2 minutes and 3 seconds.');
    expect(timeHint('1:123')).toBe('Minutes and seconds go up to 59. Write 1:02:03 for an hour, 2 minutes and 3 seconds.');
    expect(timeHint('soon')).toBe('Write the time as minutes:seconds (1:15 or 1:15.5) or hours:minutes:seconds (1:02:03).');
  });
});

describe('other formatters', () => {
  it('writes clock and short times', () => {
    expect(clock(3_723_900)).toBe('1:02:03');
    expect(clock(59_000)).toBe('0:00:59');
    expect(shortTime(75_000)).toBe('1:15');
    expect(shortTime(75_500)).toBe('1:15.5');
    expect(shortTime(3_723_040)).toBe('1:02:03');
  });

  it('counts words', () => {
    expect(plural(1, 'file')).toBe('1 file');
    expect(plural(2, 'file')).toBe('2 files');
    expect(plural(0, 'copy', 'copies')).toBe('0 copies');
    expect(fixPlurals('1 file(s) and 3 folder(S)')).toBe('1 file and 3 folders');
    expect(fixPlurals('1 files, 11 files, 1 new or changed notes, 1 downloaded clips, 1 Notes')).toBe(
      '1 file, 11 files, 1 new or changed note, 1 downloaded clip, 1 Notes',
    );
  });

  it('shortens paths with this PC\'s separator', () => {
    const long = '/home/editor/Videos/Montaro/Big workspace/Series one/Project with a long name/clip.mov';
    expect(shortenPath('/home/editor/clip.mov')).toBe('/home/editor/clip.mov');
    expect(shortenPath(long)).toBe('/…/Project with a long name/clip.mov');
    expect(shortenPath(long, 30)).toBe('/…/clip.mov');
    expect(shortenPath(`${long}/`, 40)).toBe('/…/Project with a long name/clip.mov');
  });

  it('names places and colours', () => {
    expect(scopeLabel('artifacts')).toBe('the artifacts');
    expect(scopeLabel('123-456')).toBe('this project');
    expect(scopeLabel(null)).toBe('the asset library');
    expect(colourHex('Mint')).toBe('#7fe0b8');
    expect(colourHex('Teal')).toBe('#888');
  });
});
