// A workspace's series and projects, their changes, the page's list orders, and the activity log.

import type { WorkspaceId } from './common';

export interface TreeProject {
  id: string;
  name: string;
  // the bare id of its series, or null
  series: string | null;
  completed: boolean;
  // unix seconds
  createdAt: number;
}

export interface TreeSeries {
  id: string;
  name: string;
  completed: boolean;
  createdAt: number;
  projects: TreeProject[];
}

export interface Tree {
  series: TreeSeries[];
  // the projects outside any series
  projects: TreeProject[];
}

// What `change_item` changes of a series or project; `series` moves a project (null: out of any).
export interface ItemChange {
  name?: string;
  completed?: boolean;
  series?: string | null;
}

// What deleting a series or project would touch.
export interface DeletePreview {
  projects: string[];
  folders: string[];
  otherPcFolders: string[];
}

// The page's own orders of its lists, by list key.
export type UiOrder = Record<string, string[]>;

export interface ActivityEntry {
  // unix seconds
  at: number;
  kind: string;
  text: string;
  // "You" for this PC's rows, else the author as the page shows them
  who: string;
  mine: boolean;
  workspace: WorkspaceId | null;
  project: string | null;
}
