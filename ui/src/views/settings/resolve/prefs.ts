// What the preferences panel says about Resolve's preferences here and in the account, and when
// it holds back an import or a restore.

import { formatDateTime } from '../../../lib/format';
import type { BackupSummary, PrefsStatus, SavedPath, SavedPrefs } from '../../../lib/types/prefs';

const versionOr = (version: string) => version || '(version unknown)';

export function thisPcLine(status: PrefsStatus): string {
  const present = status.files.filter((file) => file.present).length;
  return `Resolve ${versionOr(status.version)} · ${present} of ${status.files.length} files`;
}

export function savedLine(saved: SavedPrefs): string {
  return `From ${saved.deviceName}, ${formatDateTime(saved.exportedAt)} · Resolve ${versionOr(saved.resolveVersion)}`;
}

// Preferences taken from the demo's stand-in folder only belong in another demo.
export const standInRefused = (status: PrefsStatus): boolean => status.saved?.standIn === true && !status.standIn;

const major = (version: string) => version.split('.')[0];

export function majorVersionWarning(status: PrefsStatus): string {
  const saved = status.saved;
  if (!saved || !saved.resolveVersion || !status.version || major(saved.resolveVersion) === major(status.version)) return '';
  return `These were saved from Resolve ${saved.resolveVersion}; this PC has ${status.version}. Preferences from another major version may not load correctly.`;
}

export function missingFoldersWarning(paths: readonly SavedPath[]): string {
  const missing = paths.filter((path) => !path.exists).map((path) => path.path);
  if (missing.length === 0) return '';
  return `The saved preferences point to ${missing.length === 1 ? 'a folder' : 'folders'} this PC does not have: ${missing.join(', ')}. Resolve will ask, or use its default, until you change it in Resolve's preferences.`;
}

export const canSave = (status: PrefsStatus, busy: boolean): boolean => !busy && status.found;

export const canImport = (status: PrefsStatus, busy: boolean): boolean =>
  !busy && status.saved !== null && !status.resolveOpen && !standInRefused(status);

export const canRestore = (status: PrefsStatus, busy: boolean): boolean => !busy && !status.resolveOpen;

export function backupLine(backup: BackupSummary): string {
  const version = backup.resolveVersion ? ` · Resolve ${backup.resolveVersion}` : '';
  return `${formatDateTime(backup.madeAt)} · ${backup.reason} · ${backup.files} files${version}`;
}

export const backupsLink = (open: boolean, count: number): string => `${open ? 'Hide' : 'Show'} backups (${count})`;

export const restoreBody = (backup: BackupSummary): string =>
  `Puts back the preferences backed up on ${formatDateTime(backup.madeAt)}. The current ones are backed up first.`;

export const savedFilesLine = (count: number): string => `Saved ${count} files to your account.`;
