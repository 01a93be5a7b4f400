// Disk use, who holds which files, and freeing space safely.

import type { WorkspaceId } from './common';

export interface DriveUse {
  root: string;
  label: string;
  total: number;
  free: number;
  // bytes in Montaro's shared and downloaded folders on the drive
  montaro: number;
  other: number;
  downloadsHere: boolean;
}

// What one person's PC holds of a place's shared folders.
export interface PcSummary {
  person: string;
  device: string;
  files: number;
  bytes: number;
  totalFiles: number;
  totalBytes: number;
  sharer: boolean;
  shares: string[];
  sharedFiles: number;
  thisPc: boolean;
}

// Who holds one shared folder's files, wholly or in part.
export interface ShareHolder {
  docId: string;
  person: string;
  device: string;
  thisPc: boolean;
  sharer: boolean;
  all: boolean;
  // the paths held, for an incomplete copy whose list is known
  paths: string[];
  countsOnly: boolean;
}

// The answers of the PCs that share the files; `offload_now` takes the nonce.
export interface OffloadCheck {
  nonce: string;
  files: number;
  bytes: number;
  confirmedFiles: number;
  confirmedBytes: number;
  // files no other PC confirmed
  kept: string[];
  answeredBy: string[];
}

// A download whose shared folder or workspace is gone.
export interface Leftover {
  workspace: WorkspaceId;
  workspaceName: string;
  docId: string;
  path: string;
  files: number;
  bytes: number;
}
