// Every named event the page hears, with what it carries. The core keeps the same names, with who
// sends each and whether it is sent yet, in app/core/event_names.hpp; event-names.test.ts compares
// the two lists.

import type { WorkspaceId } from './types/common';
import type { PullEvent } from './types/pulls';
import type { PlayerState } from './types/review';

// The service's change feed reported these workspaces changed, or (`mine`) the user's own data.
export interface ServerChange {
  workspaces: WorkspaceId[];
  mine: boolean;
}

// A window's new inner size (physical pixels) or maximised state; every window hears every notice.
export interface ResizedNotice {
  window: string;
  width: number;
  height: number;
  maximised: boolean;
}

// The payload of each event; null for the ones that only say "fetch again".
export interface EventPayloads {
  'account-changed': null;
  'people-changed': null;
  'access-changed': null;
  'keys-changed': null;
  'shares-changed': null;
  'pulls-changed': null;
  'pull-event': PullEvent;
  'activity-changed': null;
  'thumbs-changed': null;
  'versions-changed': null;
  'review-changed': null;
  'player-state': PlayerState;
  // the media key of the transcript that changed
  'transcript-changed': string;
  'transcripts-changed': null;
  'obs-changed': null;
  'twitch-changed': null;
  'update-changed': null;
  'server-changed': ServerChange;
  'first-close': null;
  'shell:window.resized': ResizedNotice;
}

export type EventName = keyof EventPayloads;

// Each name once: a missing or an extra one is a type error here.
const listed: Record<EventName, true> = {
  'account-changed': true,
  'people-changed': true,
  'access-changed': true,
  'keys-changed': true,
  'shares-changed': true,
  'pulls-changed': true,
  'pull-event': true,
  'activity-changed': true,
  'thumbs-changed': true,
  'versions-changed': true,
  'review-changed': true,
  'player-state': true,
  'transcript-changed': true,
  'transcripts-changed': true,
  'obs-changed': true,
  'twitch-changed': true,
  'update-changed': true,
  'server-changed': true,
  'first-close': true,
  'shell:window.resized': true,
};

export const eventNames = Object.keys(listed) as EventName[];
