import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import type { ReviewNote } from '../lib/types/review';
import { NoteSaver, type SaveState, type SaveTarget } from './note-saver';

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
