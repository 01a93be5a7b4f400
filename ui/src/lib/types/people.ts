// The people of the user's workspaces, two-factor sign-in, invitations by e-mail and account deletion.

import type { User } from './app';
import type { RoleId, ScopeKey, UserId, WorkspaceId } from './common';

export interface Person {
  id: UserId;
  email: string;
  name?: string | null;
  // a data URL
  picture?: string | null;
}

// A two-factor set-up: the secret in groups of four, and the QR code of its address as SVG text.
export interface TotpSetupView {
  secret: string;
  qrSvg: string;
}

export interface TotpStatus {
  on: boolean;
  backupsLeft: number;
}

export interface AccountDeletePreview {
  // per workspace the user owns: its name, and how many other people are in it
  workspaces: [name: string, others: number][];
  workspace_ids: WorkspaceId[];
}

export interface AccountDeleted {
  workspaces: number;
  notes_kept: number;
}

// An invitation waiting for the user.
export interface PendingInvite {
  id: string;
  workspace_id: WorkspaceId;
  from: User;
  // unix seconds
  expires_at: number;
}

// An invitation as the service issued it.
export interface Invite {
  code: string;
  expires_at: number;
  scopes: ScopeKey[];
  role_id: RoleId | null;
  // the address has an account already, which sees the invitation in the app; else it was e-mailed
  registered: boolean | null;
}

// An open invitation sent from a workspace.
export interface SentInvite {
  id: string;
  email: string;
  expires_at: number;
  registered: boolean;
}
