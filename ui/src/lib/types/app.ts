// The application, its account, the workspaces as wholes and the connection.

import type { DeviceId, Route, UserId, WorkspaceId } from './common';

export interface AppInfo {
  version: string;
  dataDir: string;
  autostart: boolean;
  explorer: boolean;
  profile: string | null;
}

export interface AccountStatus {
  serverUrl: string;
  signedIn: boolean;
  email: string | null;
  deviceName: string;
}

export interface ConnectionStatus {
  signedIn: boolean;
  email: string | null;
  // null while signed out: the service is not asked then
  serverOk: boolean | null;
  engineStarted: boolean;
  reachableFromOutside: boolean;
  problems: string[];
  lastRoute: Route | null;
  routeHint: string | null;
  relay: string;
  relayRestart: boolean;
}

export type WorkspaceRole = 'owner' | 'editor';

// A workspace with its name opened.
export interface Workspace {
  id: WorkspaceId;
  name: string;
  role: WorkspaceRole;
  owner_email: string;
}

export interface User {
  id: UserId;
  email: string;
  name?: string;
  avatar?: string;
}

export interface Device {
  id: DeviceId;
  name: string;
  endpoint_id: string;
}

export interface Member {
  user: User;
  role: WorkspaceRole;
  devices: Device[];
  role_id: number | null;
  creator: boolean;
}

// One file of an announced shared folder.
export interface CatalogItem {
  path: string;
  size: number;
  blake3: string;
  modified_ms: number;
  sha256: string;
}

// One shared folder of a workspace, from any of its PCs, and how much of it this PC holds.
export interface WorkspaceShare {
  docId: string;
  folderName: string;
  folderPath: string;
  projectFolder: boolean;
  files: number;
  bytes: number;
  pending: number;
  catalog: CatalogItem[];
  haveFiles: number;
  haveBytes: number;
  // positions in `catalog` of the files this PC holds
  haveIndex: number[];
  ownerEmail: string;
  deviceName: string;
  updatedAt: number;
  mine: boolean;
  localId: number | null;
  project: string | null;
}
