// End-to-end encryption as the last key upkeep round left it.

import type { DeviceId, UserId, WorkspaceId } from './common';

// The empty text is a round that failed; `error` then says why.
export type KeyState = 'signed_out' | 'starting' | 'ready' | 'locked' | 'server_old' | '';

// Another PC of the account waiting for the user key.
export interface DeviceApproval {
  deviceId: DeviceId;
  name: string;
}

// A member whose key this PC cannot confirm, or who lacks the workspace's current key.
export interface KeyRequest {
  workspace: WorkspaceId;
  workspaceName: string;
  userId: UserId;
  email: string;
  // empty in `notUpdated`
  reason: 'new_key' | 'email' | 'code' | '';
  publicKey: string;
}

export interface E2eStatus {
  state: KeyState;
  // a new recovery key waiting to be confirmed as saved
  recovery: string | null;
  approvals: DeviceApproval[];
  waiting: KeyRequest[];
  notUpdated: KeyRequest[];
  // names of the workspaces whose key this PC still waits for
  noKey: string[];
  error: string | null;
}
