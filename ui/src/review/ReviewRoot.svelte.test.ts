// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { render } from '../../test/mount';
import { confirm, settleDialog } from '../lib/dialog.svelte';
import { setShell } from '../lib/shell';
import type { PrepareStatus } from '../lib/types/media';
import type { ReviewSession } from '../lib/types/review';
import ReviewRoot from './ReviewRoot.svelte';

const SESSION: ReviewSession = { name: 'a.mov', file: '/x/a.mov', sha256: 'ab', workspace: 7, doc: 'd1', path: 'a.mov', project: 'p1', blake3: 'b3' };
const READY = {
  probe: { format: 'mov', durationMs: 40_000, video: null, audio: [{ codec: 'aac' }, { codec: 'aac' }] },
  picture: 'none', video: null, tracks: [], levels: [[], []], thumbs: [], peaks: [],
};
const status = (state: string, more: Partial<PrepareStatus> = {}) => ({ status: state, percent: 0, step: '', error: null, ready: null, needs: null, ...more });

// Runs the page's timers and frames for `ms` and lets the answers in between arrive.
const run = (ms = 0) => vi.advanceTimersByTimeAsync(ms);

function windowAt(answers: Parameters<typeof fakeShell>[0] = {}) {
  const fake = fakeShell({ review_session: SESSION, review_notes: { mine: { notes: [] }, others: [] }, player_available: true, review_prepare: status('done', { ready: READY as never }), ...answers });
  setShell(fake.shell);
  const root = render(ReviewRoot);
  const sent = (name: string) => fake.calls.filter((c) => c.name === name).map((c) => c.args);
  const stage = () => root.querySelector('[data-testid="stage"]')!.textContent!.trim();
  return { fake, root, sent, stage };
}

describe('the review window root', () => {
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ['setTimeout', 'clearTimeout', 'requestAnimationFrame', 'cancelAnimationFrame', 'performance'] });
    localStorage.clear();
    vi.spyOn(HTMLElement.prototype, 'getBoundingClientRect').mockImplementation(function (this: HTMLElement) {
      return (this.dataset.testid === 'stage' ? { left: 10.4, top: 20.6, width: 300, height: 199.5 } : { left: 0, top: 0, width: 0, height: 0 }) as DOMRect;
    });
  });
  afterEach(() => {
    vi.useRealTimers();
    vi.restoreAllMocks();
    setShell(null);
  });

  it('opens the player over the stage, shrinks it under a confirm dialog and sends the mix of the stored tracks', async () => {
    localStorage.setItem('review-tracks:p1', JSON.stringify([{}, { muted: true }]));
    const w = windowAt();
    await run(50);
    expect(w.sent('player_open')).toEqual([{ file: '/x/a.mov', rect: [10, 21, 300, 200], volumes: [1, 0], startMs: 0 }]);
    expect(w.stage()).toBe('Sound only');
    expect(w.sent('player_rect')).toEqual([]);
    void confirm({ title: 'Sure?' });
    await run(50);
    expect(w.sent('player_rect')).toEqual([{ rect: [0, 0, 0, 0] }]);
    settleDialog(false);
    await run(50);
    expect(w.sent('player_rect')).toEqual([{ rect: [0, 0, 0, 0] }, { rect: [10, 21, 300, 200] }]);
  });

  it('gives the transcript pane the dialogue tracks: the first plays from the clip while no track files are listed', async () => {
    localStorage.setItem('review-tracks:p1', JSON.stringify([{}, { dialogue: true }]));
    const w = windowAt({ review_transcript: { key: 'k', status: 'done', segments: [], doneMs: 0, durationMs: null, version: 1, sharedIn: [], fromOtherPc: false } });
    await run(50);
    expect(w.sent('review_transcript')).toEqual([{ file: '/x/a.mov', track: 1, again: null }]);
    const pane = w.root.querySelector('[aria-label="Transcript"]')!;
    expect([...pane.querySelectorAll('.chip')].map((chip) => chip.textContent)).toEqual(['Track 1', 'Track 2']);
    expect(pane.querySelector('.status')!.textContent?.trim()).toBe('Track 2: waiting for the track to be copied out…');
  });

  it('sends the mix once the tracks are known when the player opened before', async () => {
    const answers = [status('waiting'), status('done', { ready: READY as never })];
    const w = windowAt({ review_prepare: () => answers.shift() });
    await run(50);
    expect(w.sent('player_open')[0]).toMatchObject({ volumes: [] });
    expect(w.stage()).toBe('The picture shows in the desktop window.');
    await run(1_000);
    expect(w.sent('player_do')).toEqual([{ what: 'mix', value: null, track: null, volumes: [1, 1] }]);
    expect(w.sent('player_open')).toHaveLength(1);
    expect(w.stage()).toBe('Sound only');
  });

  it('shows a failed open without "Error: " and tries again at the next poll that has ready', async () => {
    let refuse = true;
    const w = windowAt({
      review_prepare: status('working', { ready: READY as never, percent: 10 }),
      player_open: () => {
        if (refuse) throw 'Error: The player could not start.';
        return null;
      },
    });
    await run(50);
    expect(w.root.querySelector('[role="alert"]')!.textContent).toContain('The player could not start.');
    expect(w.root.querySelector('[role="alert"]')!.textContent).not.toContain('Error:');
    expect(w.stage()).toBe('Opening a.mov…');
    refuse = false;
    await run(1_000);
    expect(w.sent('player_open')).toHaveLength(2);
    expect(w.stage()).toBe('Sound only');
  });

  it('starts over on review-changed, closing the player first', async () => {
    const w = windowAt();
    await run(50);
    w.fake.calls.length = 0;
    w.fake.emit('review-changed');
    await run(50);
    const names = w.fake.calls.map((c) => c.name).filter((n) => !n.startsWith('review_notes'));
    expect(names.slice(0, 3)).toEqual(['review_session', 'player_close', 'player_available']);
    expect(w.sent('player_open')).toHaveLength(1);
  });

  it('shows a failed session in the banner and loads nothing more', async () => {
    const w = windowAt({
      review_session: () => {
        throw 'Error: The review window lost its clip.';
      },
    });
    await run(50);
    expect(w.root.querySelector('[role="alert"]')!.textContent).toContain('The review window lost its clip.');
    expect(w.sent('review_prepare')).toEqual([]);
    (w.root.querySelector('[role="alert"] button') as HTMLButtonElement).click();
    await run(0);
    expect(w.root.querySelector('[role="alert"]')).toBeNull();
  });

  it("keeps the web-view's menu from the window, but not from a text field", async () => {
    const w = windowAt();
    await run(50);
    const plain = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    w.root.querySelector('[data-testid="stage"]')!.dispatchEvent(plain);
    expect(plain.defaultPrevented).toBe(true);
    const field = new MouseEvent('contextmenu', { bubbles: true, cancelable: true });
    w.root.querySelector('textarea')!.dispatchEvent(field);
    expect(field.defaultPrevented).toBe(false);
  });

  it('takes player reports only while open, and Space plays and pauses', async () => {
    const w = windowAt({ player_available: false });
    await run(50);
    expect(w.stage()).toBe("The player (libmpv) isn't installed with this copy of Montaro.");
    w.fake.emit('player-state', { timeMs: 9_000, paused: false, durationMs: 40_000, speed: 1, ready: true });
    await run(50);
    expect(w.root.querySelector('[aria-label="Time"]')!.textContent).toBe('0:00 / 0:40');
    window.dispatchEvent(new KeyboardEvent('keydown', { key: ' ', bubbles: true, cancelable: true }));
    await run(50);
    expect(w.sent('player_do')).toEqual([]);
  });
});
