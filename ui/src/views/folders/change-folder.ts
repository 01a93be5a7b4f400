// Choosing another folder for a project on this PC: the core checks the choice first, the user
// hears what will move, and only then does anything change.

import { ensureDownloadsFolder, resolveMoveNote } from '../../lib/actions';
import { api } from '../../lib/api';
import { confirm } from '../../lib/dialog.svelte';
import { formatBytes, plural } from '../../lib/format';
import type { Place, WorkspaceId } from '../../lib/types/common';
import type { FolderCheck } from '../../lib/types/folders';

// Why the chosen folder can't be used, or null when it can.
export function refusal(check: FolderCheck): string | null {
  const clashes = check.clashes ?? [];
  if (clashes.length === 1) {
    return `${clashes[0]} is in both folders with different contents. Rename or move it in ${check.path} first. Nothing was moved.`;
  }
  if (clashes.length > 1) {
    return `${clashes.length} files, such as ${clashes[0]}, are in both folders with different contents. Rename or move them in ${check.path} first. Nothing was moved.`;
  }
  if (check.shortBytes > 0) {
    return `That drive needs ${formatBytes(check.shortBytes)} more free space for this project's files. Nothing was moved.`;
  }
  return null;
}

export function changeQuestion(check: FolderCheck, name: string, canUpload: boolean): { title: string; body: string; ok: string } {
  const paragraphs = [check.path];
  if (check.moveFiles > 0) {
    paragraphs.push(`Montaro moves the ${plural(check.moveFiles, 'file')} (${formatBytes(check.moveBytes)}) of ${name} that ${check.moveFiles === 1 ? 'is' : 'are'} on this PC there. Anything copied is checked with SHA-256 before the old file goes. Resolve projects opened with Montaro get the new paths; any others will ask you to relink their clips. Close DaVinci Resolve first.`);
  }
  if (check.thereFiles > 0) {
    paragraphs.push(canUpload
      ? `The ${plural(check.thereFiles, 'file')} (${formatBytes(check.thereBytes)}) already in that folder will be shared with everyone in ${name}.`
      : `The ${plural(check.thereFiles, 'file')} already in that folder ${check.thereFiles === 1 ? 'stays as it is' : 'stay as they are'}.`);
  }
  if (check.moveFiles <= 0 && check.thereFiles <= 0) paragraphs.push(`From now on, everything you download from ${name} goes there.`);
  return {
    title: `Use this folder for ${name}?`,
    body: paragraphs.join('\n\n'),
    ok: check.moveFiles > 0 ? 'Move and use it' : 'Use this folder',
  };
}

// The outcome as a sentence, or the empty text when the user stopped; refusals are thrown.
export async function changeProjectFolder(workspace: WorkspaceId, project: Place, name: string, canUpload: boolean): Promise<string> {
  if (!(await ensureDownloadsFolder())) return '';
  const picked = await api.pickFolder();
  if (!picked) return '';
  const check = await api.checkProjectFolder(workspace, project, picked);
  const refused = refusal(check);
  if (refused) throw new Error(refused);
  if ((await confirm(changeQuestion(check, name, canUpload))) !== true) return '';
  const moved = await api.setProjectFolder(workspace, project, check.path);
  return moved.files > 0
    ? `Moved ${plural(moved.files, 'file')} (${formatBytes(moved.bytes)}) to ${check.path}.${resolveMoveNote(moved.resolve)}`
    : `${name} now uses ${check.path} on this PC.`;
}
