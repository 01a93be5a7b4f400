// Downloads of other PCs' shared folders, where they go, and the transfer engine's reports on them.

import type { PullId, Route, WorkspaceId } from './common';

export interface DownloadsFolder {
  // null until the user chooses one
  path: string | null;
  free: number;
}

// A fixed drive of this PC.
export interface Drive {
  root: string;
  label: string;
  total: number;
  free: number;
}

export type PullStatus = 'running' | 'queued' | 'waiting' | 'paused' | 'failed' | 'done';

// One download of this PC; the figures stay null until an attempt has reported them.
export interface Pull {
  id: PullId;
  ticket: string;
  dest: string;
  // null for the whole folder
  paths: string[] | null;
  status: PullStatus;
  createdAt: number;
  updatedAt: number;
  files: number | null;
  bytes: number | null;
  alreadyLocal: number | null;
  payloadBytes: number | null;
  secs: number | null;
  route: Route | null;
  verifiedOk: boolean | null;
  error: string | null;
  attempts: number;
  nextTryAt: number;
  note: string | null;
  label: string | null;
  workspaceId: WorkspaceId | null;
  docId: string | null;
}

// Where one of a workspace's shared folders lies on this PC.
export interface FolderPlace {
  docId: string;
  path: string;
  how: 'download' | 'located' | 'moved';
  exists: boolean;
}

// The SHA-256 check of placed files against the sharing PC's manifest.
export interface VerifyReport {
  matched: number;
  mismatched: string[];
  missing: string[];
}

// A fetch's figures once it is complete; a double that is not finite arrives as null.
export interface FetchReport {
  files: number;
  bytesRequested: number;
  alreadyLocal: number;
  payloadBytes: number;
  secs: number | null;
  mbytesPerSec: number | null;
  route: Route;
  // only for a connection that began through a relay
  directAfterSecs: number | null;
  verify: VerifyReport;
}

// One step of a fetch, in the order a successful attempt reports them.
export type TransferEvent =
  | { event: 'connected'; data: { ms: number | null; route: Route } }
  | { event: 'checking'; data: { bytes: number } }
  | { event: 'planned'; data: { files: number; bytes: number; alreadyLocal: number } }
  | {
      event: 'progress';
      data: {
        received: number;
        have: number;
        total: number;
        mbytesPerSec: number | null;
        route: Route;
        filesDone: number;
      };
    }
  | { event: 'exported'; data: { files: number; skipped: number } }
  | { event: 'verified'; data: { report: VerifyReport } }
  | { event: 'done'; data: { summary: FetchReport } };

// The payload of `pull-event`: one step of the download `id`.
export interface PullEvent {
  id: PullId;
  event: TransferEvent;
}
