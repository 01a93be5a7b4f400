// A workspace's asset library, artifacts and project files, with their tags.

export type MediaKind = 'video' | 'image' | 'audio' | 'other';

export type InstallState = 'installed' | 'different' | 'manual' | 'noresolve' | 'none';

// What an artifact is for Resolve and whether it is installed on this PC.
export interface Artifact {
  typeId: string;
  typeLabel: string;
  install: InstallState;
  dest: string;
  hint: string;
}

export interface Asset {
  docId: string;
  folderName: string;
  path: string;
  name: string;
  size: number;
  modifiedMs: number;
  blake3: string;
  kind: MediaKind;
  // the automatic tag first, then the file's own
  tags: string[];
  here: boolean;
  thumb: boolean;
  mine: boolean;
  ownerEmail: string;
  // only in the artifacts listing
  artifact?: Artifact;
  // left out when the name has no extension that makes one
  autoTag?: string;
  // only on files a project's Resolve project uses: that project file's name
  usedBy?: string;
}

export interface TagCount {
  tag: string;
  n: number;
}

export interface AssetList {
  assets: Asset[];
  allTags: TagCount[];
  resolveStandIn: boolean;
}

// One content whose tags change.
export interface TagTarget {
  asset: string;
  name: string;
}

// Tag lists after a change, by the content's BLAKE3 hash.
export type TagLists = Record<string, string[]>;

export interface InstalledArtifact {
  target: string;
  hint: string;
}
