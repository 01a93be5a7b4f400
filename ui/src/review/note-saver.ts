// Saving the user's own review notes of a clip: a short wait after each change, one save at a
// time, and the count of new notes kept for the next save when one fails.

import { errorText, stripErrorPrefix } from '../lib/errors';
import type { ReviewNote } from '../lib/types/review';

// Soon after a new note, so that it is safe quickly; longer after an edit, which often comes in runs.
export const ADDED_DELAY_MS = 150;
export const CHANGED_DELAY_MS = 1_200;

export type SaveState = { kind: 'none' } | { kind: 'saving' } | { kind: 'saved' } | { kind: 'failed'; error: string };

export interface SaveTarget {
  doc: string;
  path: string;
}

export type SendNotes = (target: SaveTarget, notes: ReviewNote[], added: number) => Promise<unknown>;

export class NoteSaver {
  private target: SaveTarget | null = null;
  private timer: ReturnType<typeof setTimeout> | null = null;
  private added = 0;
  private queued = false;
  private chain: Promise<void> = Promise.resolve();

  constructor(
    private readonly send: SendNotes,
    private readonly notes: () => ReviewNote[],
    private readonly onState: (state: SaveState) => void,
  ) {}

  // A new clip: called once the old clip's saves are done (`flush`).
  retarget(target: SaveTarget | null) {
    this.cancelTimer();
    this.target = target;
    this.added = 0;
    this.onState({ kind: 'none' });
  }

  // The own list changed; `added` notes are new in it.
  changed(added = 0) {
    if (!this.target) return;
    this.added += added;
    this.cancelTimer();
    this.timer = setTimeout(() => {
      this.timer = null;
      this.enqueue();
    }, added > 0 ? ADDED_DELAY_MS : CHANGED_DELAY_MS);
    this.onState({ kind: 'saving' });
  }

  // Starts a waiting save at once and settles when every save has ended.
  flush(): Promise<void> {
    if (this.timer !== null) {
      this.cancelTimer();
      this.enqueue();
    }
    return this.chain;
  }

  private cancelTimer() {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
  }

  // A save already waiting its turn takes the newest list when it starts, so one is enough.
  private enqueue() {
    if (this.queued) return;
    this.queued = true;
    this.chain = this.chain.then(() => this.saveOnce());
  }

  private async saveOnce() {
    this.queued = false;
    const target = this.target;
    if (!target) return;
    const added = this.added;
    this.added = 0;
    try {
      await this.send(target, this.notes().map((note) => ({ ...note })), added);
      if (this.target === target && this.timer === null && !this.queued) this.onState({ kind: 'saved' });
    } catch (error) {
      if (this.target !== target) return;
      this.added += added;
      this.onState({ kind: 'failed', error: stripErrorPrefix(errorText(error)) });
    }
  }
}
