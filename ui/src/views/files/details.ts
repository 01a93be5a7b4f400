// The sentences of the details and selection panes: artifact states, the Resolve project check
// and what opening a project in Resolve did.

import { formatBytes, plural } from '../../lib/format';
import type { Asset, InstallState } from '../../lib/types/assets';
import type { OpenedInResolve, ResolveCheck } from '../../lib/types/resolve';

export const installTexts: Record<InstallState, string> = {
  installed: 'Installed in Resolve',
  different: 'Another file of this name is already installed, so it was left alone',
  manual: 'Install by hand',
  noresolve: 'Resolve not found on this PC',
  none: 'Not installed',
};

export const VERIFIED_TIP = 'Checked with SHA-256: every byte matches the original.';
export const DRAG_FIRST = 'Download it first: only files on this PC can be dragged.';
export const CANT_PREVIEW = "Can't preview this format here. Right-click › Open plays it in your usual player.";
export const HAS_PROJECT_NOW = 'has this project now';

export function artifactLine(asset: Asset): { line: string; under: string } | null {
  const artifact = asset.artifact;
  if (!artifact) return null;
  const line = `${artifact.typeLabel} · ${installTexts[artifact.install] ?? artifact.install}` +
    (artifact.dest ? ` · goes into ${artifact.dest}` : '');
  const under = artifact.install === 'none' && !asset.here ? 'Download it first, then install it.' : artifact.hint;
  return { line, under };
}

export type CheckState = null | 'pending' | { error: string } | ResolveCheck;

const isOrAre = (n: number) => (n === 1 ? 'is' : 'are');
const MAX_PATHS = 6;

export interface CheckLines {
  summary: string;
  toDownload: boolean;
  notes: string[];
  paths: string[];
  more: number;
}

export function missingClips(check: ResolveCheck): { count: number; bytes: number } {
  return check.toDownload.reduce(
    (sum, group) => ({ count: sum.count + group.paths.length, bytes: sum.bytes + group.bytes }),
    { count: 0, bytes: 0 },
  );
}

// The Resolve project panel: one line for the clips, then what won't be there for whom.
export function checkLines(check: ResolveCheck): CheckLines {
  const missing = missingClips(check);
  let summary = `${plural(check.clips, 'clip')} · ${check.here} on this PC`;
  if (missing.count > 0) summary += ` · ${missing.count} to download (${formatBytes(missing.bytes)})`;
  const notes: string[] = [];
  const outside = check.outside ?? [];
  if (outside.length > 0) {
    const n = outside.length;
    notes.push(check.mine
      ? `${plural(n, 'clip')} ${isOrAre(n)} outside your shared folders, so your editor won't get them. Share their folder, or they'll be offline:`
      : `${plural(n, 'clip')} ${n === 1 ? "isn't" : "aren't"} in any shared folder you can see, so they'll be offline. Ask the creator to share them with you:`);
  }
  for (const entry of check.noAccess ?? []) {
    notes.push(`${plural(entry.clips, 'clip')} ${isOrAre(entry.clips)} in "${entry.folderName}", another project's folder that ${entry.editors.join(', ')} can't see. Give them access to it, or those clips will be offline for them.`);
  }
  if (check.mine && outside.length === 0 && (check.noAccess ?? []).length === 0) {
    notes.push('Every clip is in a shared folder your editors can see: they can open it with nothing offline.');
  }
  return {
    summary,
    toDownload: missing.count > 0,
    notes,
    paths: outside.slice(0, MAX_PATHS),
    more: Math.max(0, outside.length - MAX_PATHS),
  };
}

export function openedText(opened: OpenedInResolve, mine: boolean): string {
  const offline = opened.offline ?? [];
  const note = offline.length > 0
    ? ` ${plural(offline.length, 'clip')} ${isOrAre(offline.length)} outside the shared folders and will be offline.`
    : '';
  if (opened.launched) {
    return (mine
      ? 'Opening it in Resolve.'
      : `Opening it in Resolve: a copy for this PC, with ${opened.remappedPaths} paths changed to your folders. Resolve asks for a name when it imports it.`) + note;
  }
  return (mine
    ? `Demo: Resolve wasn't started. It would open ${opened.file}.`
    : `Demo: Resolve wasn't started. The copy for this PC is ${opened.file}.`) + note;
}

export const missingDownloadText = (count: number, bytes: number) =>
  `Downloading ${plural(count, 'clip')}, ${formatBytes(bytes)}. Open in Resolve works once they're here. See Transfers.`;
