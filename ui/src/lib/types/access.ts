// Roles, per-person access and effective permissions of a workspace.

import type { RoleId, ScopeKey, UserId } from './common';
import type { WorkspaceRole } from './app';

// View 1, Download 2, Upload 4, Notes 8, Check out 16, added up.
export type PermissionBits = number;

export interface PermRole {
  id: RoleId;
  name: string;
  perms: PermissionBits;
}

// An editor of the workspace as the roles view lists them.
export interface AccessPerson {
  userId: UserId;
  email: string;
  roleId: RoleId | null;
  creator: boolean;
}

export interface AccessOverride {
  scope: ScopeKey;
  role_id: RoleId | null;
  user_id: UserId | null;
  allow: PermissionBits;
  deny: PermissionBits;
}

// A place of the workspace a permission can apply to; depth 0 is the whole workspace.
export interface AccessLevel {
  label: ScopeKey;
  name: string;
  depth: 0 | 1 | 2;
}

export interface Permissions {
  // the first is the default role
  roles: PermRole[];
  people: AccessPerson[];
  overrides: AccessOverride[];
  levels: AccessLevel[];
  // user id in decimal, then level label, to that person's bits there
  effective: Record<string, Record<string, PermissionBits>>;
}

// A member, owners included, with what they may see.
export interface WorkspacePerson {
  userId: UserId;
  email: string;
  role: WorkspaceRole;
  devices: string[];
  creator: boolean;
  roleId: RoleId | null;
  // grant entries, "deny:" ones included
  scopes: string[];
  has: ScopeKey[];
}

export interface WorkspaceAccess {
  // this PC's person owns the workspace
  owner: boolean;
  people: WorkspacePerson[];
}
