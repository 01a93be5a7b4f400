// Ids and small shapes that many commands share. The service's ids reach the page as JSON integers.

export type WorkspaceId = number;
export type UserId = number;
export type DeviceId = number;
export type RoleId = number;
// This PC's own ids of its shares and of its downloads.
export type ShareId = number;
export type PullId = number;

// A place of a workspace: a project id, "artifacts", or null for the asset library.
export type Place = string | null;

// A series or a project of a workspace, as the structure commands name it.
export type ItemKey = `series:${string}` | `project:${string}`;

// One level of a workspace as the access commands name it.
export type ScopeKey = 'ws' | 'library' | 'artifacts' | ItemKey;

// One level of a workspace as a tagged object (activity queries, grants, notes).
export type Scope =
  | { kind: 'all' }
  | { kind: 'workspace' | 'library' | 'artifacts'; workspace: WorkspaceId }
  | { kind: 'series' | 'project'; workspace: WorkspaceId; id: string };

// How the connection to a sharing PC runs.
export type Route = 'direct' | 'relay' | 'unknown';

// A file of a shared folder, as a pair of the share's document id and its path inside it.
export type FileRef = [docId: string, path: string];

// The Resolve library projects brought over to a folder's new place, and those left as they were.
export interface RelinkSummary {
  projects: number;
  stuck: string[];
}

// What moving a folder's files carried.
export interface MoveSummary {
  folders: number;
  files: number;
  bytes: number;
  resolve: RelinkSummary;
}

// A chosen folder compared with a shared folder's list of files.
export interface FolderMatch {
  matched: number;
  total: number;
  differ: number;
  links: number;
  resolve: RelinkSummary;
}

// What deleting downloaded copies removed, and the names of files kept because they changed.
export interface Removed {
  files: number;
  bytes: number;
  changed: string[];
}
