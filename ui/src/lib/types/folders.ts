// The folder of each workspace project on this PC.

// Paths are null while no downloads folder is chosen.
export interface ProjectFolderView {
  path: string | null;
  defaultPath: string | null;
  isDefault: boolean;
  exists: boolean;
  // the user chose or kept the folder
  decided: boolean;
  canUpload: boolean;
  // files the user adds there are shared
  shareAdded: boolean;
  held: number;
  // the automatic share of the added files, with its last snapshot's counts
  docId: string | null;
  addedFiles: number;
  waiting: number;
  error: string | null;
}

// A proposed folder checked against the current one; nothing has changed yet.
export interface FolderCheck {
  path: string;
  thereFiles: number;
  thereBytes: number;
  moveFiles: number;
  moveBytes: number;
  // files in both folders with different contents
  clashes: string[];
  // free space missing on the target drive
  shortBytes: number;
}
