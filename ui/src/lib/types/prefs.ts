// Resolve's preference files with their backups and the copy in the account, the window's
// appearance, and updates of the program.

export interface PrefsFile {
  name: string;
  label: string;
  present: boolean;
}

// A path the saved preferences name, and whether it exists on this PC.
export interface SavedPath {
  path: string;
  exists: boolean;
}

// The preferences saved in the account.
export interface SavedPrefs {
  standIn: boolean;
  resolveVersion: string;
  // unix seconds
  exportedAt: number;
  deviceName: string;
  labels: string[];
  paths: SavedPath[];
}

export interface BackupSummary {
  id: string;
  madeAt: number;
  reason: string;
  resolveVersion: string;
  files: number;
}

export interface PrefsStatus {
  folder: string;
  standIn: boolean;
  found: boolean;
  version: string;
  // always six, one per preference file
  files: PrefsFile[];
  resolveOpen: boolean;
  // at most one of `saved` and `savedError` is set; neither when the account holds none
  saved: SavedPrefs | null;
  savedError: string | null;
  // newest first
  backups: BackupSummary[];
}

export type Colourway = 'teal' | 'dusk' | 'slate' | 'ember' | 'frost' | 'forest' | 'graphite';

export interface Appearance {
  colourway: Colourway;
  glass: number;
  reduce: boolean;
  // no choice is saved, so `reduce` follows the system
  followsWindows: boolean;
  windowsTransparency: boolean | null;
  mica: boolean;
}

// An update the checker found.
export interface UpdateInfo {
  version: string;
  current: string;
  notes: string | null;
}
