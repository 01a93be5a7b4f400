// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fail, fakeShell } from '../../test/fake-shell';
import { render, settled } from '../../test/mount';
import { setShell } from '../lib/shell';
import type { ReviewNote, ReviewSession } from '../lib/types/review';
import NotesPane from './NotesPane.svelte';

const SESSION: ReviewSession = { name: 'a.mov', file: '/x/a.mov', sha256: '', workspace: 7, doc: 'd1', path: 'a.mov', project: null, blake3: 'b3' };

// The pane with a playhead the test moves, and the pause and resume it asks for.
async function paneAt(startMs: number, answers: Parameters<typeof fakeShell>[0] = {}) {
  const fake = fakeShell({ review_notes: { mine: { notes: [] }, others: [] }, review_save_notes: 1, ...answers });
  setShell(fake.shell);
  const props = $state({ playhead: startMs, session: SESSION });
  const pause = vi.fn(() => true);
  const resume = vi.fn();
  const root = render(NotesPane, {
    get session() {
      return props.session;
    },
    get playhead() {
      return props.playhead;
    },
    seek: (ms: number) => (props.playhead = ms),
    pause,
    resume,
  });
  await settled();
  const box = root.querySelector<HTMLTextAreaElement>('textarea[aria-label="Write a note"]')!;
  const write = (text: string) => {
    box.value = text;
    box.dispatchEvent(new Event('input', { bubbles: true }));
    flushSync();
  };
  const press = (key: string) => {
    box.dispatchEvent(new KeyboardEvent('keydown', { key, bubbles: true, cancelable: true }));
    flushSync();
  };
  return { fake, props, pause, resume, root, box, write, press };
}

describe('writing a review note', () => {
  afterEach(() => {
    vi.useRealTimers();
    setShell(null);
  });

  it('takes the moment at the first character, not at Enter', async () => {
    const pane = await paneAt(12_300);
    pane.write(' ');
    pane.props.playhead = 12_900;
    flushSync();
    pane.write(' T');
    pane.props.playhead = 20_000;
    flushSync();
    expect(pane.root.textContent).toContain('At 0:00:12');
    pane.write(' Too dark ');
    vi.useFakeTimers();
    pane.press('Enter');
    await vi.advanceTimersByTimeAsync(150);
    vi.useRealTimers();
    await settled();
    const save = pane.fake.calls.find((c) => c.name === 'review_save_notes')!;
    expect(save.args).toMatchObject({ doc: 'd1', path: 'a.mov', added: 1, notes: [{ atMs: 12_900, text: 'Too dark', marked: false, shown: null }] });
  });

  it('pauses with Auto-pause on, resumes when the note ends, and leaves playback alone with it off', async () => {
    const pane = await paneAt(5_000);
    pane.write('x');
    expect(pane.pause).toHaveBeenCalledTimes(1);
    expect(pane.resume).not.toHaveBeenCalled();
    pane.press('Escape');
    expect(pane.resume).toHaveBeenCalledTimes(1);
    expect(pane.box.value).toBe('');

    [...pane.root.querySelectorAll('button')].find((b) => b.textContent === 'Auto-pause')!.click();
    flushSync();
    pane.write('y');
    pane.press('Enter');
    expect(pane.pause).toHaveBeenCalledTimes(1);
    expect(pane.resume).toHaveBeenCalledTimes(1);
    expect(localStorage.getItem('review-autopause')).toBe('off');
    localStorage.clear();
  });

  it('ends a blank note without keeping it', async () => {
    const pane = await paneAt(0);
    pane.write('   ');
    pane.press('Enter');
    await settled();
    expect(pane.root.querySelectorAll('[role="listitem"]')).toHaveLength(0);
  });

  it('shows a clip left with unsaved notes with those notes when it comes back, and saves them to it', async () => {
    const stored: Record<string, ReviewNote[]> = { d1: [], d2: [] };
    let shown = 'd1';
    let save: (args: Record<string, unknown>) => unknown = fail("Montaro's server can't be reached.");
    const pane = await paneAt(4_000, {
      review_notes: () => ({ mine: { notes: stored[shown] }, others: [] }),
      review_save_notes: (args: Record<string, unknown>) => save(args),
    });
    vi.useFakeTimers();
    const run = async (ms = 0) => {
      await vi.advanceTimersByTimeAsync(ms);
      flushSync();
    };
    const listed = () => [...pane.root.querySelectorAll('[role="listitem"] .words')].map((w) => w.textContent);
    const to = async (doc: string) => {
      shown = doc;
      pane.props.session = { ...SESSION, doc, path: doc === 'd1' ? 'a.mov' : 'b.mov' };
      await run();
    };
    pane.write('Not kept yet');
    pane.press('Enter');
    await to('d2');
    expect(listed()).toEqual([]);
    expect(pane.root.textContent).toContain("Not saved: Montaro's server can't be reached.");

    // Back on the first clip, the stored list is still empty: the unsaved one is shown instead.
    await to('d1');
    expect(listed()).toEqual(['Not kept yet']);
    save = () => 1;
    await run(150);
    const saves = pane.fake.calls.filter((c) => c.name === 'review_save_notes').map((c) => c.args);
    expect(saves.map((a) => a.doc)).toEqual(['d1', 'd1', 'd1']);
    expect(saves[2]).toMatchObject({ path: 'a.mov', added: 1, notes: [{ text: 'Not kept yet', atMs: 4_000 }] });
    expect(pane.root.textContent).toContain('Saved');
    // Taken back by the pane: no longer sent on its own.
    await run(20_000);
    expect(pane.fake.calls.filter((c) => c.name === 'review_save_notes')).toHaveLength(3);
  });
});
