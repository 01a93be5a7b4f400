// @vitest-environment jsdom
import { readFileSync } from 'node:fs';
import { join } from 'node:path';
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell } from '../../test/fake-shell';
import { button, render, settled, type } from '../../test/mount';
import { dialogState, settleDialog } from '../lib/dialog.svelte';
import { closeMenu, menuState } from '../lib/menu.svelte';
import { setShell } from '../lib/shell';
import type { Transcript } from '../lib/types/review';
import type { DialogueTrack } from './dialogue-tracks';
import type { NotePin } from './transcript-lines';
import TranscriptPane from './TranscriptPane.svelte';

// from the page's folder: under jsdom the module's URL is not a file's
const GOLDEN = join(process.cwd(), 'test/golden/');
const fixture = JSON.parse(readFileSync(`${GOLDEN}two-tracks.json`, 'utf8')) as {
  tracks: DialogueTrack[];
  transcripts: Transcript[];
};
const [BOOM, LAV] = fixture.transcripts;

const transcript = (status: Transcript['status'], more: Partial<Transcript> = {}): Transcript => ({
  key: 'k-boom', status, segments: [], doneMs: 0, durationMs: null, error: null, version: 1, sharedIn: [], fromOtherPc: false, ...more,
});

type Answers = Parameters<typeof fakeShell>[0];

// The pane on the fixture's tracks, answering each track's transcript from `byTrack` (counted from 1).
async function paneWith(byTrack: Record<number, () => unknown>, answers: Answers = {}, startTracks = fixture.tracks) {
  const fake = fakeShell({
    review_transcript: (args: Record<string, unknown>) => byTrack[Number(args.track)]?.(),
    transcript_settings: { enabled: false, modelSize: 1_552_000_000, download: null, device: null, helperMissing: false },
    transcript_save_srt: true,
    ...answers,
  });
  setShell(fake.shell);
  const props = $state({ tracks: startTracks, playhead: 0, pins: [] as NotePin[] });
  const seek = vi.fn((ms: number) => (props.playhead = ms));
  const writeNoteAt = vi.fn();
  const root = render(TranscriptPane, {
    get tracks() {
      return props.tracks;
    },
    get playhead() {
      return props.playhead;
    },
    get pins() {
      return props.pins;
    },
    seek,
    writeNoteAt,
    clipName: 'interview.mov',
  });
  await settled();
  const asked = () => fake.calls.filter((c) => c.name === 'review_transcript').map((c) => c.args);
  const text = () => root.textContent?.replace(/\s+/g, ' ') ?? '';
  return { fake, props, seek, writeNoteAt, root, asked, text };
}

const lineTexts = (root: HTMLElement) => [...root.querySelectorAll('.line .words')].map((el) => el.textContent);

afterEach(() => {
  vi.useRealTimers();
  setShell(null);
  closeMenu();
  settleDialog(false);
});

describe('the transcript pane', () => {
  it('asks each track with its file and number from 1, and shows two done tracks in two columns', async () => {
    const pane = await paneWith({ 1: () => BOOM, 2: () => LAV });
    expect(pane.asked()).toEqual([
      { file: '/cache/t1.wav', track: 1, again: null },
      { file: '/cache/t2.wav', track: 2, again: null },
    ]);
    expect(lineTexts(pane.root)).toEqual([
      'Where were you on the night of the ninth?', 'At home, with my sister.', 'Yes.', 'Still rolling.', 'After an hour and two minutes.',
    ]);
    const columns = [...pane.root.querySelectorAll<HTMLElement>('.line .bubble')].map((el) => el.style.gridColumn);
    expect(columns).toEqual(['2', '3', '2', '3', '2']);
    expect(pane.root.querySelector<HTMLElement>('.line')!.style.gridTemplateColumns).toBe('7ch repeat(2, minmax(0, 1fr))');
    expect(pane.root.querySelector('footer')!.textContent).toBe('Transcript ready · 5 lines');

    pane.root.querySelectorAll<HTMLElement>('.line')[3].click();
    expect(pane.seek).toHaveBeenLastCalledWith(3_600_000);
    pane.root.querySelectorAll<HTMLElement>('.line')[1].dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', bubbles: true }));
    expect(pane.seek).toHaveBeenLastCalledWith(1100);
    flushSync();
    const lit = () => [...pane.root.querySelectorAll('.line.now-in .words')].map((el) => el.textContent);
    expect(lit()).toEqual(['Where were you on the night of the ninth?', 'At home, with my sister.']);
    pane.props.playhead = 3_499;
    flushSync();
    expect(lit(), 'the short segment is lit only for its own length').toEqual([]);
    pane.props.playhead = 3_100;
    flushSync();
    expect(lit()).toEqual(['Yes.']);
  });

  it('hides a track by its chip, searches, and lists notes only without a search', async () => {
    const pane = await paneWith({ 1: () => BOOM, 2: () => LAV });
    pane.props.pins = [{ atMs: 3000, marked: true, text: 'Jump cut' }];
    flushSync();
    const rows = () => [...pane.root.querySelectorAll('.line .words, .note .note-text')].map((el) => el.textContent);
    expect(rows().slice(2, 4)).toEqual(['Jump cut', 'Yes.']);
    expect(pane.root.querySelector('.note.marked')).not.toBeNull();

    button(pane.root, 'Lav').click();
    flushSync();
    expect(lineTexts(pane.root)).toEqual(['Where were you on the night of the ninth?', 'Yes.', 'After an hour and two minutes.']);
    expect(pane.root.querySelector<HTMLElement>('.line')!.style.gridTemplateColumns).toBe('7ch repeat(1, minmax(0, 1fr))');
    button(pane.root, 'Lav').click();
    flushSync();

    type(pane.root.querySelector<HTMLInputElement>('input[aria-label="Search the transcript"]')!, 'HOUR');
    expect(rows()).toEqual(['After an hour and two minutes.']);
    expect(pane.root.querySelector('footer')!.textContent).toBe('Transcript ready · 1 lines');
  });

  it('shows text from another PC as text, never as markup', async () => {
    const segments = [{ start: 0, end: 900, text: '<img src=x onerror=alert(1)><b>bold</b>', words: [] }];
    const pane = await paneWith({ 1: () => ({ ...BOOM, segments, fromOtherPc: true }) }, {}, [fixture.tracks[0]]);
    expect(pane.root.querySelector('.line img, .line b')).toBeNull();
    expect(lineTexts(pane.root)).toEqual(['<img src=x onerror=alert(1)><b>bold</b>']);
  });

  it('says what each busy track waits for, and "copying" for a track without its file, unasked', async () => {
    const tracks = [...fixture.tracks, { number: 2, name: 'Room', color: 3, file: null }, { number: 4, name: 'Phone', color: 5, file: '/cache/t5.wav' }];
    const pane = await paneWith(
      { 1: () => transcript('looking'), 2: () => transcript('working', { doneMs: 61_000, durationMs: 3_725_000 }), 5: () => transcript('waiting') },
      {},
      tracks,
    );
    expect(pane.asked().map((a) => a.track)).toEqual([1, 2, 5]);
    expect([...pane.root.querySelectorAll('.status')].map((el) => el.textContent?.trim())).toEqual([
      "Boom: looking for another PC's transcript…",
      'Lav: transcribing: 0:01:01 of 1:02:05',
      'Room: waiting for the track to be copied out…',
      'Phone: waiting for another track to finish…',
    ]);
    expect(pane.root.querySelector('footer')!.textContent).toBe('0 lines so far');
    expect(button(pane.root, 'SRT').disabled).toBe(true);
  });

  it('shows "…" for a track before its first answer', async () => {
    const pane = await paneWith({ 1: () => new Promise(() => {}) }, {}, [fixture.tracks[0]]);
    expect(pane.root.querySelector('.status')!.textContent?.trim()).toBe('Boom: …');
  });

  it('shows a failed answer with "Try again", which asks again without forcing', async () => {
    let first = true;
    const pane = await paneWith(
      { 1: () => (first ? ((first = false), fail('Error: The track file is gone.')()) : transcript('failed', { doneMs: 75_000, error: 'exit code: 3' })) },
      {},
      [fixture.tracks[0]],
    );
    expect(pane.root.querySelector('.status')!.textContent).toContain('Boom: stopped at 0:00:00: The track file is gone.');
    button(pane.root, 'Try again').click();
    await settled();
    expect(pane.asked()[1]).toEqual({ file: '/cache/t1.wav', track: 1, again: null });
    expect(pane.root.querySelector('.status')!.textContent).toContain('Boom: stopped at 0:01:15: exit code: 3');
  });

  it('offers "Transcribe again" on a done or failed track only; it shows waiting and forces', async () => {
    let boom: Transcript = BOOM;
    const pane = await paneWith({ 1: () => boom, 2: () => transcript('working') });
    const menuOf = (name: string) => {
      button(pane.root, name).dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
      return menuState.items.map((item) => ('head' in item ? `# ${item.head}` : 'label' in item ? item.label : '-'));
    };
    expect(menuOf('Lav')).toEqual(['# Lav', 'Hide its lines']);
    expect(menuOf('Boom')).toEqual(['# Boom', 'Hide its lines', 'Transcribe again']);
    boom = transcript('waiting');
    const again = menuState.items.find((item) => 'label' in item && item.label === 'Transcribe again') as { action: () => void };
    again.action();
    flushSync();
    expect(pane.root.querySelector('.status')!.textContent).toContain('Boom: waiting for another track to finish…');
    await settled();
    expect(pane.asked().at(-1)).toEqual({ file: '/cache/t1.wav', track: 1, again: true });
  });

  it('stops following on the wheel or a key in the list, only with lines, and "Sync to video time" follows again', async () => {
    const sync = (root: HTMLElement) => [...root.querySelectorAll('button')].find((b) => b.textContent === 'Sync to video time');
    const empty = await paneWith({ 1: () => transcript('working') }, {}, [fixture.tracks[0]]);
    const emptyList = empty.root.querySelector<HTMLElement>('[aria-label="Transcript lines"]')!;
    emptyList.dispatchEvent(new WheelEvent('wheel', { bubbles: true }));
    flushSync();
    expect(sync(empty.root)).toBeUndefined();

    const pane = await paneWith({ 1: () => BOOM, 2: () => LAV });
    const list = pane.root.querySelector<HTMLElement>('[aria-label="Transcript lines"]')!;
    list.dispatchEvent(new WheelEvent('wheel', { bubbles: true }));
    flushSync();
    sync(pane.root)!.click();
    flushSync();
    expect(sync(pane.root)).toBeUndefined();
    list.dispatchEvent(new KeyboardEvent('keydown', { key: 'PageDown', bubbles: true }));
    flushSync();
    expect(sync(pane.root)).toBeDefined();
    list.dispatchEvent(new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(menuState.items.map((item) => 'label' in item && [item.label, !!item.disabled])).toEqual([
      ['Sync to video time', false], ['Save as subtitles (SRT)…', false], ['Copy every line shown', false],
    ]);
  });

  it('shows only the hint to turn on D without dialogue tracks, and no foot', async () => {
    const pane = await paneWith({}, {}, []);
    expect(pane.text()).toContain('Turn on D (dialogue) on the tracks people talk on: each is transcribed and shown here in its own column and colour.');
    expect(pane.root.querySelector('footer')).toBeNull();
    expect(pane.root.querySelector('input')).toBeNull();
    expect(pane.asked()).toEqual([]);
  });
});

describe('the speech model lines', () => {
  it('offer the download with the model size, confirmed first', async () => {
    const pane = await paneWith({ 1: () => transcript('off') }, {}, [fixture.tracks[0]]);
    expect(pane.text()).toContain('Transcripts need the speech model, downloaded once (about 1552 MB).');
    button(pane.root, 'Download the speech model').click();
    flushSync();
    expect(dialogState.title).toBe('Download the speech model (1552 MB)?');
    expect(dialogState.ok).toBe('Download');
    expect(dialogState.body).toBe(
      "It's downloaded once, checked with SHA-256, and transcribes on this PC: nothing you say leaves it except the transcript, shared encrypted with the project.",
    );
    settleDialog(false);
    await settled();
    expect(pane.fake.calls.some((c) => c.name === 'transcript_download_model')).toBe(false);
    button(pane.root, 'Download the speech model').click();
    flushSync();
    settleDialog(true);
    await settled();
    expect(pane.fake.calls.filter((c) => c.name === 'transcript_download_model')).toHaveLength(1);
  });

  it.each([
    [{ status: 'downloading', done: 300, total: 1000 }, 'Downloading the speech model… 30%', false],
    [{ status: 'checking', done: 0, total: 0 }, 'Downloading the speech model… 0%', false],
    [{ status: 'failed', done: 10, total: 1000, error: 'The download stopped: the model is not the expected size.' },
      'The download stopped: the model is not the expected size.', true],
  ])('with download %o say %o', async (download, said, offered) => {
    const settings = { enabled: false, download, device: null, helperMissing: false };
    const pane = await paneWith({ 1: () => transcript('off') }, { transcript_settings: settings }, [fixture.tracks[0]]);
    expect(pane.text()).toContain(said);
    expect([...pane.root.querySelectorAll('button')].some((b) => b.textContent === 'Download the speech model')).toBe(offered);
    if (offered) expect(pane.text()).toContain('(about 574 MB)');
  });
});

describe('asking again', () => {
  it('asks a track 400 ms after its transcript changed, once for a burst, and not for another key', async () => {
    const pane = await paneWith({ 1: () => BOOM, 2: () => LAV });
    vi.useFakeTimers();
    const before = pane.asked().length;
    pane.fake.emit('transcript-changed', 'k-lav');
    await vi.advanceTimersByTimeAsync(200);
    pane.fake.emit('transcript-changed', 'k-lav');
    pane.fake.emit('transcript-changed', 'k-other');
    await vi.advanceTimersByTimeAsync(199);
    expect(pane.asked()).toHaveLength(before);
    await vi.advanceTimersByTimeAsync(1);
    expect(pane.asked().slice(before)).toEqual([{ file: '/cache/t2.wav', track: 2, again: null }]);
    await vi.advanceTimersByTimeAsync(1000);
    expect(pane.asked()).toHaveLength(before + 1);
    pane.fake.emit('transcript-changed', 'k-lav');
    await vi.advanceTimersByTimeAsync(400);
    expect(pane.asked()).toHaveLength(before + 2);
  });

  it('asks the settings and every track at once when transcripts changed', async () => {
    const pane = await paneWith({ 1: () => BOOM, 2: () => LAV });
    const settingsBefore = pane.fake.calls.filter((c) => c.name === 'transcript_settings').length;
    pane.fake.emit('transcripts-changed');
    await settled();
    expect(pane.asked().slice(2).map((a) => a.track)).toEqual([1, 2]);
    expect(pane.fake.calls.filter((c) => c.name === 'transcript_settings')).toHaveLength(settingsBefore + 1);
  });

  it('asks again when the tracks or their files change, not when only a name does', async () => {
    const pane = await paneWith({ 1: () => BOOM, 2: () => LAV }, {}, [{ ...fixture.tracks[0] }, { ...fixture.tracks[1], file: null }]);
    expect(pane.asked().map((a) => a.track)).toEqual([1]);
    pane.props.tracks = [{ ...fixture.tracks[0], name: 'Boom mic' }, { ...fixture.tracks[1], file: null }];
    await settled();
    expect(pane.asked()).toHaveLength(1);
    pane.props.tracks = fixture.tracks;
    await settled();
    expect(pane.asked().map((a) => a.track)).toEqual([1, 1, 2]);
    expect(pane.root.querySelector('footer')!.textContent).toBe('Transcript ready · 5 lines');
  });

  it('drops an older answer that comes after a newer one', async () => {
    const slow: ((t: Transcript) => void)[] = [];
    let answerNow: Transcript | null = null;
    const pane = await paneWith({ 1: () => answerNow ?? new Promise<Transcript>((resolve) => slow.push(resolve)) }, {}, [fixture.tracks[0]]);
    answerNow = BOOM;
    pane.fake.emit('transcripts-changed');
    await settled();
    slow[0](transcript('working'));
    await settled();
    expect(pane.root.querySelector('.status')).toBeNull();
    expect(lineTexts(pane.root)).toHaveLength(3);
  });
});

describe('saving subtitles', () => {
  it('saves the golden text under the clip name, says "Saved." for 2.5 s, and shows an error without "Error: "', async () => {
    let answer: () => unknown = () => true;
    const pane = await paneWith({ 1: () => BOOM, 2: () => LAV }, { transcript_save_srt: () => answer() });
    vi.useFakeTimers();
    button(pane.root, 'SRT').click();
    await vi.advanceTimersByTimeAsync(0);
    const save = pane.fake.calls.find((c) => c.name === 'transcript_save_srt')!;
    expect(save.args.name).toBe('interview.mov');
    expect(save.args.text).toBe(readFileSync(`${GOLDEN}two-tracks.srt`, 'utf8'));
    const status = () => pane.root.querySelector('[role="status"]')!.textContent;
    expect(status()).toBe('Saved.');
    await vi.advanceTimersByTimeAsync(2_499);
    expect(status()).toBe('Saved.');
    await vi.advanceTimersByTimeAsync(1);
    expect(status()).toBe('');

    answer = () => false;
    button(pane.root, 'SRT').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(status()).toBe('');
    answer = fail('Error: The folder is read-only.');
    button(pane.root, 'SRT').click();
    await vi.advanceTimersByTimeAsync(0);
    expect(status()).toBe('The folder is read-only.');
    await vi.advanceTimersByTimeAsync(5_000);
    expect(status()).toBe('The folder is read-only.');
  });
});
