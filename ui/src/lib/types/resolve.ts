// Shared Resolve project files, and the check-out, versions and library copy of a workspace project.

// Clips of a shared folder this PC has not downloaded.
export interface ClipsToDownload {
  docId: string;
  folderName: string;
  paths: string[];
  bytes: number;
}

// Clips in another project's folder that those editors can't see.
export interface ClipsWithoutAccess {
  folderName: string;
  clips: number;
  editors: string[];
}

// A shared .drp file's media paths, classified.
export interface ResolveCheck {
  clips: number;
  here: number;
  toDownload: ClipsToDownload[];
  // media paths in no shared folder
  outside: string[];
  mine: boolean;
  noAccess: ClipsWithoutAccess[];
}

export interface OpenedInResolve {
  // the file Resolve was asked to open
  file: string;
  // false in the demo mode
  launched: boolean;
  remappedPaths: number;
  // clip paths that will be offline
  offline: string[];
}

export type ResolveLaunch = 'started' | 'alreadyRunning' | 'demo' | 'notFound';

// Who has the project checked out.
export interface ProjectHolder {
  email: string;
  deviceName: string;
  sinceMs: number;
  version: string | null;
  // the version file on its way back while a hand-back is pending
  returning: string | null;
  me: boolean;
}

// A version file of a project: a version pack ("folder") or a sent .drp file.
export interface VersionRow {
  kind: 'folder' | 'drp';
  docId: string;
  path: string;
  name: string;
  size: number;
  sha256: string;
  modifiedMs: number;
  byEmail: string;
  deviceName: string;
  mine: boolean;
  here: boolean;
  latest: boolean;
}

// This PC's copy of the project in its Resolve library.
export interface LocalCopy {
  open: boolean;
  modified: boolean;
  upToDate: boolean;
  checkedOut: boolean;
  seenOpen: boolean;
}

export interface ProjectLibrary {
  root: string;
  ready: boolean;
  resolveVersion: string | null;
  folder: string;
  projectName: string;
  local: LocalCopy | null;
  readOnlyOpen: boolean;
  // the newest version pack's name
  latest: string | null;
  adopt: boolean;
  error: string | null;
}

// A .drp file of the workspace's artifacts that a project can start from.
export interface TemplateRow {
  docId: string;
  path: string;
  name: string;
  size: number;
  here: boolean;
}

export interface ProjectVersions {
  holder: ProjectHolder | null;
  // newest first
  versions: VersionRow[];
  owner: boolean;
  // where this user's versions of the project go; null without a downloads folder
  sentFolder: string | null;
  library: ProjectLibrary;
  templates: TemplateRow[];
}

// What must be downloaded before the project can open.
export interface OpenNeeds {
  version: VersionRow | null;
  clips: ClipsToDownload[];
}

export interface OpenedProject {
  // null when something must be downloaded first (`needs`)
  launch: ResolveLaunch | null;
  folder: string;
  projectName: string;
  // where an earlier copy with changes that were not checked in was set aside
  kept: string | null;
  needs: OpenNeeds | null;
  offline: string[];
}

export interface CheckedIn {
  // the new version's name; null when nothing changed
  version: string | null;
  released: boolean;
}

export interface StartedProject {
  launch: ResolveLaunch;
  folder: string;
  projectName: string;
  fromTemplate: boolean;
}

export interface SentVersion {
  name: string;
  file: string;
  number: number;
  remapped: number;
  outside: string[];
  handedBack: boolean;
}
