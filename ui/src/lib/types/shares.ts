// This PC's shared folders, what it sends to other PCs, and the counts behind the transfers badge.

import type { Route, ShareId, WorkspaceId } from './common';

export type ShareStatus = 'sharing' | 'indexing' | 'waiting' | 'failed';

// One share of this PC.
export interface Share {
  id: ShareId;
  folder: string;
  workspaceId: WorkspaceId | null;
  // a project id, "artifacts", or null for the asset library
  project: string | null;
  auto: boolean;
  status: ShareStatus;
  files: number;
  bytes: number;
  pending: string[];
  ticket: string | null;
  publishedAgoSecs: number | null;
  lastHashedFiles: number;
  lastReusedFiles: number;
  lastMillis: number;
  announced: boolean;
  error: string | null;
  announceError: string | null;
  missing: boolean;
}

// One send of this PC's files to another PC, current or recent.
export interface Send {
  id: string;
  person: string;
  device: string;
  folder: string;
  files: number;
  filesDone: number;
  bytes: number;
  sent: number;
  current: string | null;
  state: 'sending' | 'checking' | 'done' | 'stopped';
  startedMs: number;
  updatedMs: number;
  activeMs: number;
  route: Exclude<Route, 'unknown'> | null;
}

// An earlier or the current version of a shared file whose path has more than one.
export interface FileVersion {
  path: string;
  blake3: string;
  size: number;
  modifiedMs: number;
  firstSeen: number;
  lastSeen: number;
  current: boolean;
}

export interface TransferCounts {
  // files still to download in running, queued and waiting downloads
  download: number;
  // files being sent
  send: number;
  // downloads paused or stopped
  stopped: number;
  // sends that stopped before everything was sent
  unsent: number;
}
