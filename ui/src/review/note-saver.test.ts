import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { CommandError } from '../lib/shell';
import type { ReviewNote } from '../lib/types/review';
import { NoteSaver, RETRY_MS, type SaveState, type SaveTarget } from './note-saver';

const note = (id: string): ReviewNote => ({ id, atMs: 0, text: id, marked: false, shown: null, createdMs: 0 });

interface Sent {
  target: SaveTarget;
  ids: string[];
  added: number;
  settle: (error?: Error) => void;
}

// A saver whose saves wait until the test settles them, so that overlap shows.
function saverUnderTest() {
  const notes: ReviewNote[] = [];
  const sent: Sent[] = [];
  const states: SaveState[] = [];
  let running = 0;
  let most = 0;
  const saver = new NoteSaver(
    (target, list, added) => {
      running++;
      most = Math.max(most, running);
      return new Promise<void>((resolve, reject) => {
        sent.push({
          target, ids: list.map((n) => n.id), added,
          settle: (error) => {
            running--;
            if (error) reject(error);
            else resolve();
          },
        });
      });
    },
    () => notes,
    (state) => states.push(state),
  );
  saver.retarget({ doc: 'd1', path: 'a.mov' });
  return { saver, notes, sent, states, most: () => most, last: () => states[states.length - 1] };
}

const settle = () => vi.advanceTimersByTimeAsync(0);

describe('saving own review notes', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  it('sends five notes added within 100 ms as one save, 150 ms after the last', async () => {
    const s = saverUnderTest();
    for (let i = 0; i < 5; i++) {
      s.notes.push(note(`n${i}`));
      s.saver.changed(1);
      await vi.advanceTimersByTimeAsync(25);
    }
    expect(s.last()).toEqual({ kind: 'saving' });
    await vi.advanceTimersByTimeAsync(124);
    expect(s.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.sent.map(({ ids, added }) => ({ ids, added }))).toEqual([{ ids: ['n0', 'n1', 'n2', 'n3', 'n4'], added: 5 }]);
    s.sent[0].settle();
    await settle();
    expect(s.last()).toEqual({ kind: 'saved' });
  });

  it('waits 1,200 ms after a change that added nothing', async () => {
    const s = saverUnderTest();
    s.saver.changed(0);
    await vi.advanceTimersByTimeAsync(1_199);
    expect(s.sent).toHaveLength(0);
    await vi.advanceTimersByTimeAsync(1);
    expect(s.sent).toHaveLength(1);
    expect(s.sent[0]).toMatchObject({ target: { doc: 'd1', path: 'a.mov' }, added: 0 });
  });

  it('keeps the added count of a failed save for the next one', async () => {
    const s = saverUnderTest();
    s.notes.push(note('a'));
    s.saver.changed(1);
    await vi.advanceTimersByTimeAsync(150);
    s.sent[0].settle(new Error('Error: The server is busy.'));
    await settle();
    expect(s.last()).toEqual({ kind: 'failed', error: 'The server is busy.' });
    s.notes.push(note('b'));
    s.saver.changed(1);
    await vi.advanceTimersByTimeAsync(150);
    expect(s.sent[1]).toMatchObject({ ids: ['a', 'b'], added: 2 });
    s.sent[1].settle();
    await settle();
    expect(s.last()).toEqual({ kind: 'saved' });
    s.saver.changed(0);
    await vi.advanceTimersByTimeAsync(1_200);
    expect(s.sent[2].added).toBe(0);
  });

  it('runs one save at a time; changes meanwhile go in one save after it', async () => {
    const s = saverUnderTest();
    s.notes.push(note('a'));
    s.saver.changed(1);
    await vi.advanceTimersByTimeAsync(150);
    for (const id of ['b', 'c']) {
      s.notes.push(note(id));
      s.saver.changed(1);
      await vi.advanceTimersByTimeAsync(150);
    }
    expect(s.sent).toHaveLength(1);
    s.sent[0].settle();
    await settle();
    // the first ended with a save still to go: not "Saved" yet
    expect(s.last()).toEqual({ kind: 'saving' });
    expect(s.sent[1]).toMatchObject({ ids: ['a', 'b', 'c'], added: 2 });
    s.sent[1].settle();
    await settle();
    expect(s.sent).toHaveLength(2);
    expect(s.most()).toBe(1);
    expect(s.last()).toEqual({ kind: 'saved' });
  });

  it('flush starts a waiting save at once and settles when it ends', async () => {
    const s = saverUnderTest();
    s.notes.push(note('a'));
    s.saver.changed(0);
    let done = false;
    void s.saver.flush().then(() => (done = true));
    await settle();
    expect(s.sent).toHaveLength(1);
    expect(done).toBe(false);
    s.sent[0].settle();
    await settle();
    expect(done).toBe(true);
    // nothing waiting: nothing sent
    await s.saver.flush();
    expect(s.sent).toHaveLength(1);
  });

  it('saves a clip change to the old clip first, then starts clean on the new one', async () => {
    const s = saverUnderTest();
    s.notes.push(note('a'));
    s.saver.changed(1);
    const flushed = s.saver.flush();
    await settle();
    s.sent[0].settle();
    await flushed;
    s.saver.retarget({ doc: 'd2', path: 'b.mov' });
    expect(s.last()).toEqual({ kind: 'none' });
    s.saver.changed(0);
    await vi.advanceTimersByTimeAsync(1_200);
    expect(s.sent.map(({ target, added }) => [target.doc, added])).toEqual([['d1', 1], ['d2', 0]]);
  });

  it('sends nothing without a clip', async () => {
    const s = saverUnderTest();
    s.saver.retarget(null);
    s.saver.changed(1);
    await vi.advanceTimersByTimeAsync(5_000);
    await s.saver.flush();
    expect(s.sent).toHaveLength(0);
    expect(s.last()).toEqual({ kind: 'none' });
  });
});

describe('notes left unsaved on a clip that was left', () => {
  beforeEach(() => vi.useFakeTimers());
  afterEach(() => vi.useRealTimers());

  const UNREACHABLE = new Error("Error: Montaro's server can't be reached.");
  const NOT_OPEN = "That clip isn't open for review any more.";
  const where = (sent: Sent) => ({ doc: sent.target.doc, path: sent.target.path, ids: sent.ids, added: sent.added });

  // Two new notes on the first clip whose save fails at the clip change, then the second clip.
  async function leftAfterFailure() {
    const s = saverUnderTest();
    s.notes.push(note('a'), note('b'));
    s.saver.changed(1);
    s.saver.changed(1);
    const flushed = s.saver.flush();
    await settle();
    s.sent[0].settle(UNREACHABLE);
    await flushed;
    s.saver.retarget({ doc: 'd2', path: 'b.mov' });
    // the pane empties its list and loads the second clip's
    s.notes.splice(0, s.notes.length, note('s1'));
    return s;
  }

  it('sends the old list to the old clip every few seconds, and on the next save, until one is stored', async () => {
    const s = await leftAfterFailure();
    expect(s.last()).toEqual({ kind: 'failed', error: "Montaro's server can't be reached." });
    await vi.advanceTimersByTimeAsync(RETRY_MS - 1);
    expect(s.sent).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(where(s.sent[1])).toEqual({ doc: 'd1', path: 'a.mov', ids: ['a', 'b'], added: 2 });
    s.sent[1].settle(new Error('Error: The server is busy.'));
    await settle();
    expect(s.last()).toEqual({ kind: 'failed', error: 'The server is busy.' });

    // A note on the second clip: the old list goes first, in the same line of saves.
    s.notes.push(note('s2'));
    s.saver.changed(1);
    await vi.advanceTimersByTimeAsync(150);
    expect(s.sent).toHaveLength(3);
    expect(where(s.sent[2])).toEqual({ doc: 'd1', path: 'a.mov', ids: ['a', 'b'], added: 2 });
    s.sent[2].settle();
    await settle();
    expect(s.sent).toHaveLength(4);
    expect(where(s.sent[3])).toEqual({ doc: 'd2', path: 'b.mov', ids: ['s1', 's2'], added: 1 });
    s.sent[3].settle();
    await settle();
    expect(s.last()).toEqual({ kind: 'saved' });
    expect(s.most()).toBe(1);

    // Stored: nothing is sent again.
    await vi.advanceTimersByTimeAsync(RETRY_MS * 4);
    await s.saver.flush();
    expect(s.sent).toHaveLength(4);
  });

  it('shows the failure of the old list over a new clip that saved', async () => {
    const s = await leftAfterFailure();
    s.saver.changed(0);
    await vi.advanceTimersByTimeAsync(1_200);
    s.sent[1].settle(UNREACHABLE);
    await settle();
    // the new clip's save comes after the old list's, whatever that answered
    expect(where(s.sent[2])).toMatchObject({ doc: 'd2', ids: ['s1'] });
    s.sent[2].settle();
    await settle();
    expect(s.last()).toEqual({ kind: 'failed', error: "Montaro's server can't be reached." });
  });

  it('retries at once when asked (a server change) and when flushed (before unload)', async () => {
    const s = await leftAfterFailure();
    s.saver.retry();
    await settle();
    expect(where(s.sent[1])).toMatchObject({ doc: 'd1', added: 2 });
    s.sent[1].settle(UNREACHABLE);
    await settle();
    const flushed = s.saver.flush();
    await settle();
    expect(where(s.sent[2])).toMatchObject({ doc: 'd1', added: 2 });
    s.sent[2].settle();
    await flushed;
    expect(s.last()).toEqual({ kind: 'saved' });
    s.saver.retry();
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(s.sent).toHaveLength(3);
  });

  it('gives the old list up when the core no longer takes that clip, and says so', async () => {
    const s = await leftAfterFailure();
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    s.sent[1].settle(new CommandError(NOT_OPEN, 'review.clip_not_open'));
    await settle();
    expect(s.last()).toEqual({ kind: 'failed', error: NOT_OPEN });
    await vi.advanceTimersByTimeAsync(RETRY_MS * 4);
    s.saver.retry();
    await s.saver.flush();
    expect(s.sent).toHaveLength(2);
    // The sentence stays until the next change.
    s.saver.retarget({ doc: 'd3', path: 'c.mov' });
    expect(s.last()).toEqual({ kind: 'failed', error: NOT_OPEN });
    s.saver.changed(0);
    expect(s.last()).toEqual({ kind: 'saving' });
  });

  it('keeps a failure without that code, even with the same words, and retries it', async () => {
    const s = await leftAfterFailure();
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    s.sent[1].settle(new Error(NOT_OPEN));
    await settle();
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(where(s.sent[2])).toMatchObject({ doc: 'd1', added: 2 });
  });

  it('hands the old list back when its clip is shown again, and stops retrying it', async () => {
    const s = await leftAfterFailure();
    expect(s.saver.adopt({ doc: 'd3', path: 'c.mov' })).toBeNull();
    s.saver.retarget({ doc: 'd1', path: 'a.mov' });
    const unsaved = s.saver.adopt({ doc: 'd1', path: 'a.mov' });
    expect({ ids: unsaved?.notes.map((n) => n.id), added: unsaved?.added }).toEqual({ ids: ['a', 'b'], added: 2 });
    expect(s.last()).toEqual({ kind: 'none' });
    await vi.advanceTimersByTimeAsync(RETRY_MS * 2);
    expect(s.sent).toHaveLength(1);
  });

  it('keeps changes made while the flush ran, with every added note', async () => {
    const s = saverUnderTest();
    s.notes.push(note('a'));
    s.saver.changed(1);
    const flushed = s.saver.flush();
    await settle();
    s.notes.push(note('b'));
    s.saver.changed(1);
    s.sent[0].settle(UNREACHABLE);
    await flushed;
    s.saver.retarget({ doc: 'd2', path: 'b.mov' });
    s.notes.splice(0, s.notes.length);
    await vi.advanceTimersByTimeAsync(RETRY_MS);
    expect(where(s.sent[1])).toEqual({ doc: 'd1', path: 'a.mov', ids: ['a', 'b'], added: 2 });
  });

  it('gives the count of a save that fails after the clip change to the list left behind', async () => {
    const s = saverUnderTest();
    s.notes.push(note('a'));
    s.saver.changed(1);
    const flushed = s.saver.flush();
    await settle();
    s.notes.push(note('b'));
    s.saver.changed(1);
    await vi.advanceTimersByTimeAsync(150);
    s.sent[0].settle();
    await flushed;
    // the save of b has started and is still running at the change
    expect(where(s.sent[1])).toMatchObject({ doc: 'd1', ids: ['a', 'b'], added: 1 });
    s.saver.retarget({ doc: 'd2', path: 'b.mov' });
    s.notes.splice(0, s.notes.length);
    s.sent[1].settle(UNREACHABLE);
    await settle();
    expect(s.last()).toEqual({ kind: 'failed', error: "Montaro's server can't be reached." });
    expect(where(s.sent[2])).toEqual({ doc: 'd1', path: 'a.mov', ids: ['a', 'b'], added: 1 });
    expect(s.most()).toBe(1);
  });

  it('sends at once a list changed during the flush that had not failed', async () => {
    const s = saverUnderTest();
    s.notes.push(note('a'));
    s.saver.changed(1);
    const flushed = s.saver.flush();
    await settle();
    s.notes.push(note('b'));
    s.saver.changed(1);
    s.sent[0].settle();
    await flushed;
    s.saver.retarget({ doc: 'd2', path: 'b.mov' });
    s.notes.splice(0, s.notes.length);
    await settle();
    expect(where(s.sent[1])).toEqual({ doc: 'd1', path: 'a.mov', ids: ['a', 'b'], added: 1 });
    expect(s.last()).toEqual({ kind: 'none' });
  });
});
