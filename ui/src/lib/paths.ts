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

// The last part of a folder's path, either separator; the path itself where it has none.
export function folderNameOf(path: string): string {
  const parts = splitPath(path.replace(/[\\/]+$/, '')).filter(Boolean);
  return parts[parts.length - 1] ?? path;
}

export function joinPath(folder: string, name: string): string {
  const base = trimTrailingSeparators(folder);
  return base.endsWith(pathSep) ? base + name : base + pathSep + name;
}

// The folder that a drive offers for downloads: "Montaro" at its root.
export function downloadsFolderOn(root: string): string {
  return joinPath(root, 'Montaro');
}

// Where a path lies. A folder written the Windows way (a drive letter, or any "\", as paths of
// other PCs come) follows Windows rules: "\" separates, case is ignored. Any other folder is one
// of this PC's: "/" separates, case counts, "." and ".." are resolved, and a Windows-form path
// never lies in it. The core decides the same way, from the same table of cases.

export function windowsForm(path: string): boolean {
  return path.includes('\\') || /^[A-Za-z]:/.test(path);
}

const stripTrailing = (text: string, separators: RegExp) => text.replace(separators, '');

function inside(path: string, folder: string, separator: string): boolean {
  return path === folder || (path.length > folder.length && path.startsWith(folder) && path[folder.length] === separator);
}

// A path of this PC without "." and "..", repeated or trailing "/".
function normalPath(path: string): string {
  if (path === '') return '';
  const absolute = path.startsWith('/');
  const parts: string[] = [];
  for (const part of path.split('/')) {
    if (part === '' || part === '.') continue;
    if (part === '..') {
      if (parts.length > 0 && parts[parts.length - 1] !== '..') parts.pop();
      else if (!absolute) parts.push(part);
    } else {
      parts.push(part);
    }
  }
  const joined = parts.join('/');
  if (absolute) return joined === '' ? '' : `/${joined}`;
  return joined === '' ? '.' : joined;
}

// The part of `path` below `folder`, without its leading separator: "" for the folder itself,
// null when the path lies elsewhere. A Windows-form rest keeps the case it was written in.
export function restBelow(path: string, folder: string): string | null {
  if (windowsForm(folder)) {
    const p = stripTrailing(path, /[\\/]+$/);
    const f = stripTrailing(folder, /[\\/]+$/).toLowerCase();
    const lowered = p.toLowerCase();
    if (!inside(lowered, f, '\\')) return null;
    if (lowered === f) return '';
    for (let at = p.indexOf('\\'); at >= 0; at = p.indexOf('\\', at + 1)) {
      if (p.slice(0, at).toLowerCase() === f) return p.slice(at + 1);
    }
    return lowered.slice(f.length + 1);
  }
  if (windowsForm(path)) return null;
  const p = normalPath(path);
  const f = normalPath(folder);
  if (!inside(p, f, '/')) return null;
  return p === f ? '' : p.slice(f.length + 1);
}

// True when `path` is `folder` itself or lies inside it.
export const samePath = (path: string, folder: string): boolean => restBelow(path, folder) !== null;
