// Named events from the core: `on` for any event, `onServerChange` for changes on the service.

import type { EventName, EventPayloads } from './event-names';
import { listen } from './shell';

export type Unlisten = () => void | Promise<void>;

// The payload is what the core sends with that event (event-names.ts).
export function on<E extends EventName>(event: E, handler: (payload: EventPayloads[E]) => void): Promise<Unlisten> {
  return listen(event, (payload) => handler(payload as EventPayloads[E]));
}

export const SERVER_CHANGE_DELAY_MS = 250;

// Calls back once, 250 ms after the last delivery that concerns the shown workspace (or any
// delivery when none is shown). Answers a cancel function, whose `listening` settles once the
// subscription is in (or was refused), for a view that reads only once it listens.
export function onServerChange(
  callback: () => void,
  workspace?: () => number | string | null | undefined,
): (() => void) & { listening: Promise<void> } {
  let timer: ReturnType<typeof setTimeout> | null = null;
  let cancelled = false;
  const subscription = on('server-changed', (payload) => {
    if (cancelled) return;
    const shown = workspace ? workspace() : null;
    const relevant =
      shown === null ||
      shown === undefined ||
      payload?.mine === true ||
      (Array.isArray(payload?.workspaces) && payload.workspaces.some((id) => String(id) === String(shown)));
    if (!relevant) return;
    if (timer !== null) clearTimeout(timer);
    timer = setTimeout(() => {
      timer = null;
      if (!cancelled) callback();
    }, SERVER_CHANGE_DELAY_MS);
  });
  // A refused subscription simply never delivers.
  subscription.catch(() => {});
  const cancel = () => {
    cancelled = true;
    if (timer !== null) clearTimeout(timer);
    timer = null;
    subscription.then((unlisten) => unlisten()).catch(() => {});
  };
  return Object.assign(cancel, { listening: subscription.then(() => {}, () => {}) });
}
