// Whether the page offers Download on a shared folder of another PC, and what stands in its
// place when not: the download that already runs for it, or why the user's access keeps it off.

import type { PermissionBits } from './types/access';
import type { ScopeKey, WorkspaceId } from './types/common';
import type { Pull, PullStatus } from './types/pulls';

export const DOWNLOAD_BIT = 2;

// The statuses of a download that is under way, with the words shown for each.
export const ACTIVE_PULL: Partial<Record<PullStatus, string>> = {
  running: 'Downloading',
  waiting: 'Waiting for the other PC',
  queued: 'Starting shortly',
};

export const isActivePull = (pull: Pull) => pull.status in ACTIVE_PULL;

// The download under way of the whole folder or of some of its files, if any.
export function activePullOf(pulls: readonly Pull[], workspace: WorkspaceId, docId: string): Pull | undefined {
  return pulls.find((p) => isActivePull(p) && p.workspaceId === workspace && p.docId === docId);
}

// The scope key the user's permissions for a share are asked at: its project, the artifacts or
// the asset library.
export function shareScopeKey(project: string | null | undefined): ScopeKey {
  if (project === 'artifacts') return 'artifacts';
  if (project) return `project:${project}`;
  return 'library';
}

export const deniedText = (owner: string | null) =>
  `Your access here doesn't include downloading. ${owner ?? "The workspace's creator"} can allow it on the workspace page, under People and access.`;

export type DownloadOffer =
  | { kind: 'offer' }
  | { kind: 'busy'; text: string }
  | { kind: 'denied'; text: string };

export interface OfferInput {
  workspace: WorkspaceId;
  docId: string;
  pulls: readonly Pull[];
  // the user's bits at the share's place; undefined while unknown, and then the sharing PC decides
  bits: PermissionBits | undefined;
  // the name of the workspace's creator, for the reason; null when it isn't known
  owner: string | null;
}

export function downloadOffer(input: OfferInput): DownloadOffer {
  const pull = activePullOf(input.pulls, input.workspace, input.docId);
  if (pull) return { kind: 'busy', text: `${ACTIVE_PULL[pull.status]}…` };
  if (typeof input.bits === 'number' && (input.bits & DOWNLOAD_BIT) === 0) {
    return { kind: 'denied', text: deniedText(input.owner) };
  }
  return { kind: 'offer' };
}
