// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, describe, expect, it, vi } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { render, settled } from '../../test/mount';
import { setShell } from '../lib/shell';
import type { ReviewSession } from '../lib/types/review';
import NotesPane from './NotesPane.svelte';

const SESSION: ReviewSession = { name: 'a.mov', file: '/x/a.mov', sha256: '', workspace: 7, doc: 'd1', path: 'a.mov', project: null, blake3: 'b3' };

// The pane with a playhead the test moves, and the pause and resume it asks for.
async function paneAt(startMs: number) {
  const fake = fakeShell({ review_notes: { mine: { notes: [] }, others: [] }, review_save_notes: 1 });
  setShell(fake.shell);
  const props = $state({ playhead: startMs });
  const pause = vi.fn(() => true);
  const resume = vi.fn();
  const root = render(NotesPane, {
    session: SESSION,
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
});
