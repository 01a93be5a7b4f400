// Saving the user's own review notes of a clip: a short wait after each change, one save at a
// time, and the count of new notes kept for the next save when one fails. A clip left while its
// notes were unsaved keeps its list here and goes on sending it to that clip, as the core still
// takes saves for the clips opened lately, until one is stored or the core no longer takes it.

import { errorText, hasErrorCode, stripErrorPrefix } from '../lib/errors';
import type { ReviewNote } from '../lib/types/review';

// Soon after a new note, so that it is safe quickly; longer after an edit, which often comes in runs.
export const ADDED_DELAY_MS = 150;
export const CHANGED_DELAY_MS = 1_200;
// How often the list of a clip left unsaved is sent again while it fails.
export const RETRY_MS = 5_000;

export type SaveState = { kind: 'none' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'failed'; error: string };

export interface SaveTarget {
  doc: string;
  path: string;
}

// The unsaved list of a clip no longer shown, and the notes added to it since its last save.
export interface Unsaved {
  notes: ReviewNote[];
  added: number;
}

interface LeftBehind extends Unsaved {
  target: SaveTarget;
  // the last failure's text; '' before the first try
  error: string;
}

export type SendNotes = (target: SaveTarget, notes: ReviewNote[], added: number) => Promise<unknown>;

const sameClip = (a: SaveTarget | null, b: SaveTarget) => a !== null && a.doc === b.doc && a.path === b.path;
const copyOf = (notes: ReviewNote[]) => notes.map((note) => ({ ...note }));
const failureText = (error: unknown) => stripErrorPrefix(errorText(error));

export class NoteSaver {
  private target: SaveTarget | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private added = 0;
  // The shown clip has changes that no save has stored yet.
  private unsaved = false;
  private edits = 0;
  private wantCurrent = false;
  private passQueued = false;
  private chain: Promise<void> = Promise.resolve();
  private leftBehind: LeftBehind[] = [];
  private retryTimer: ReturnType<typeof setTimeout> | null = null;
  private current: SaveState = { kind: 'none' };
  // Why a left-behind list was given up, shown until the user's next change.
  private notice: string | null = null;

  constructor(
    private readonly send: SendNotes,
    private readonly notes: () => ReviewNote[],
    private readonly onState: (state: SaveState) => void,
  ) {}

  // A new clip: called once the old clip's saves are done (`flush`). Changes to the old clip that
  // are still unsaved stay behind and are sent to it again.
  retarget(target: SaveTarget | null) {
    this.cancelTimer();
    if (this.target && this.unsaved) {
      const error = this.current.kind === 'failed' ? this.current.error : '';
      this.leaveBehind(this.target, copyOf(this.notes()), this.added, error, true);
    }
    this.target = target;
    this.added = 0;
    this.unsaved = false;
    this.current = { kind: 'none' };
    this.report();
    // A list left behind without a failure yet was changed during the flush: send it now.
    if (this.leftBehind.some((left) => left.error === '')) this.schedulePass(false);
    else this.armRetry();
  }

  // Takes back the unsaved list of a clip shown again, once its notes have loaded: it is newer
  // than the stored one and is saved from the pane from now on.
  adopt(target: SaveTarget): Unsaved | null {
    const left = this.leftBehind.find((one) => sameClip(one.target, target));
    if (!left) return null;
    this.forget(left);
    this.report();
    return { notes: left.notes, added: left.added };
  }

  // The own list changed; `added` notes are new in it.
  changed(added = 0) {
    if (!this.target) return;
    this.added += added;
    this.edits++;
    this.unsaved = true;
    this.notice = null;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.schedulePass(true);
    }, added > 0 ? ADDED_DELAY_MS : CHANGED_DELAY_MS);
    this.current = { kind: 'saving' };
    this.report();
  }

  // Sends the lists left behind again now (the service changed: it may be back).
  retry() {
    if (this.leftBehind.length > 0) this.schedulePass(false);
  }

  // Starts a waiting save, and the lists left behind, at once; settles when every save has ended.
  flush(): Promise<void> {
    if (this.timer !== null) {
      this.cancelTimer();
      this.schedulePass(true);
    } else if (this.leftBehind.length > 0) {
      this.schedulePass(false);
    }
    return this.chain;
  }

  private cancelTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  private armRetry() {
    if (this.leftBehind.length === 0 || this.retryTimer !== null || this.passQueued) return;
    this.retryTimer = setTimeout(() => {
      this.retryTimer = null;
      this.schedulePass(false);
    }, RETRY_MS);
  }

  // One pass sends the lists left behind, then the shown clip's when asked. A pass already
  // waiting its turn takes the newest lists when it starts, so one is enough.
  private schedulePass(current: boolean) {
    if (current) this.wantCurrent = true;
    if (this.passQueued) return;
    this.passQueued = true;
    if (this.retryTimer !== null) clearTimeout(this.retryTimer);
    this.retryTimer = null;
    this.chain = this.chain.then(() => this.pass());
  }

  private async pass() {
    this.passQueued = false;
    const current = this.wantCurrent;
    this.wantCurrent = false;
    for (const left of [...this.leftBehind]) await this.sendLeftBehind(left);
    if (current) await this.saveCurrent();
    this.armRetry();
  }

  private async saveCurrent() {
    const target = this.target;
    if (!target) return;
    const added = this.added;
    this.added = 0;
    const edits = this.edits;
    const notes = copyOf(this.notes());
    try {
      await this.send(target, notes, added);
      if (sameClip(this.target, target)) {
        if (edits === this.edits) this.unsaved = false;
        if (this.timer === null && !this.wantCurrent) this.current = { kind: 'saved' };
      }
    } catch (error) {
      if (sameClip(this.target, target)) {
        this.added += added;
        this.current = { kind: 'failed', error: failureText(error) };
      } else {
        // The clip changed while this save ran: its list was left behind, and this count goes with it.
        this.leaveBehind(target, notes, added, failureText(error), false);
      }
    }
    this.report();
  }

  private async sendLeftBehind(left: LeftBehind) {
    const { notes, added } = left;
    try {
      await this.send(left.target, copyOf(notes), added);
      // A newer list or notes counted meanwhile (a save that failed late) go with the next try.
      if (left.notes === notes && left.added === added) this.forget(left);
      else left.added -= added;
      if (this.current.kind === 'none') this.current = { kind: 'saved' };
    } catch (error) {
      if (!this.leftBehind.includes(left)) return;
      if (hasErrorCode(error, 'review.clip_not_open')) {
        this.forget(left);
        this.notice = failureText(error);
      } else {
        left.error = failureText(error);
      }
    }
    this.report();
  }

  // `newest`: the list is the clip's latest, not one sent before the list already kept.
  private leaveBehind(target: SaveTarget, notes: ReviewNote[], added: number, error: string, newest: boolean) {
    const known = this.leftBehind.find((left) => sameClip(left.target, target));
    if (!known) {
      this.leftBehind.push({ target, notes, added, error });
      return;
    }
    if (newest) known.notes = notes;
    known.added += added;
    if (error !== '') known.error = error;
  }

  private forget(left: LeftBehind) {
    this.leftBehind = this.leftBehind.filter((one) => one !== left);
  }

  // The shown clip's state, unless it is fine while a list left behind fails or was given up.
  private report() {
    let state = this.current;
    if (state.kind === 'none' || state.kind === 'saved') {
      const failing = this.leftBehind.find((left) => left.error !== '');
      if (failing) state = { kind: 'failed', error: failing.error };
      else if (this.notice !== null) state = { kind: 'failed', error: this.notice };
    }
    this.onState(state);
  }
}
