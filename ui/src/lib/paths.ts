// Paths of this PC, shown and split with this PC's separator. Drives are mount points here, so a
// drive's "root" is a folder path rather than a letter.

export const pathSep: string =
  typeof navigator !== 'undefined' && /Windows/.test(navigator.userAgent) ? '\\' : '/';

// The parts of a path, split at either separator (texts from other PCs may use "\").
export function splitPath(path: string): string[] {
  return path.split(/[\\/]/);
}

export function trimTrailingSeparators(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  return trimmed === '' && path !== '' ? path.slice(0, 1) : trimmed;
}

export function joinPath(folder: string, name: string): string {
  const base = trimTrailingSeparators(folder);
  return base.endsWith(pathSep) ? base + name : base + pathSep + name;
}

// The folder that a drive offers for downloads: "Montaro" at its root.
export function downloadsFolderOn(root: string): string {
  return joinPath(root, 'Montaro');
}
