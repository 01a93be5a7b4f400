// How a settings panel keeps itself current: a load on mount, on its change event (when it has
// one) and every 5 s, all stopped when the panel goes.

import type { EventName } from '../../lib/event-names';
import { on } from '../../lib/events';

export const RELOAD_MS = 5_000;

// For `onMount`: starts following and gives the function that stops it.
export function follow(event: EventName | null, load: () => Promise<void>): () => void {
  void load();
  const unlisten = event === null ? null : on(event, () => void load());
  unlisten?.catch(() => {});
  const timer = setInterval(() => void load(), RELOAD_MS);
  return () => {
    clearInterval(timer);
    void unlisten?.then((stop) => stop()).catch(() => {});
  };
}
