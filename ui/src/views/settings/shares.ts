// The folders this PC shares, in words: each share's title and place, the panel's order and
// summary, a share's version history and the question before it stops.

import { formatBytes, formatDateTime, plural } from '../../lib/format';
import { allProjects } from '../../lib/store.svelte';
import type { Workspace } from '../../lib/types/app';
import type { FileVersion, Share } from '../../lib/types/shares';
import type { Tree } from '../../lib/types/structure';

type Shared = Pick<Share, 'folder' | 'auto' | 'workspaceId' | 'project' | 'bytes'>;

// The last non-empty part of the path, split at either separator, or the whole text.
export function folderName(folder: string): string {
  const parts = folder.split(/[\\/]/).filter((part) => part !== '');
  return parts.at(-1) ?? folder;
}

export const shareTitle = (share: Pick<Share, 'folder' | 'auto'>): string =>
  share.auto ? 'Files you add to the project folder' : folderName(share.folder);

export interface Places {
  list: readonly Workspace[];
  trees: Readonly<Record<string, Tree>>;
}

export function placeLabel(share: Pick<Share, 'workspaceId' | 'project'>, places: Places): string {
  if (share.workspaceId === null) return 'Not in a workspace (shared by ticket)';
  const workspace = places.list.find((w) => w.id === share.workspaceId);
  if (!workspace) return "A workspace you're no longer in, or one that was deleted";
  if (share.project === 'artifacts') return `${workspace.name} › Artifacts`;
  if (share.project === null) return `${workspace.name} › Asset library`;
  const project = allProjects(places.trees[String(workspace.id)]).find((p) => p.id === share.project);
  if (!project) return `${workspace.name} › a project that was deleted`;
  return `${workspace.name} › ${project.seriesName ? `${project.seriesName} › ` : ''}${project.name}`;
}

export interface ShareEntry<S extends Shared> {
  share: S;
  title: string;
  place: string;
}

// Sorted by place, then by folder name, as the user's language orders them.
export function shareEntries<S extends Shared>(shares: readonly S[], places: Places): ShareEntry<S>[] {
  const collator = new Intl.Collator();
  return shares
    .map((share) => ({ share, title: shareTitle(share), place: placeLabel(share, places), name: folderName(share.folder) }))
    .sort((a, b) => collator.compare(a.place, b.place) || collator.compare(a.name, b.name))
    .map(({ share, title, place }) => ({ share, title, place }));
}

export function sharesSummary(shares: readonly Pick<Share, 'bytes'>[]): string {
  const bytes = shares.reduce((sum, share) => sum + share.bytes, 0);
  return `${plural(shares.length, 'folder')}, ${formatBytes(bytes)}. Stopping a share never touches your files.`;
}

export interface HistoryGroup {
  path: string;
  versions: FileVersion[];
}

// Versions grouped by path, in the order the answer first names each path.
export function historyGroups(entries: readonly FileVersion[]): HistoryGroup[] {
  const groups = new Map<string, FileVersion[]>();
  for (const entry of entries) {
    const group = groups.get(entry.path);
    if (group) group.push(entry);
    else groups.set(entry.path, [entry]);
  }
  return [...groups].map(([path, versions]) => ({ path, versions }));
}

export function versionLine(version: Pick<FileVersion, 'size' | 'firstSeen' | 'lastSeen'>): string {
  const until = version.lastSeen !== version.firstSeen ? ` to ${formatDateTime(version.lastSeen)}` : '';
  return `${formatBytes(version.size)} · ${formatDateTime(version.firstSeen)}${until}`;
}

export function stopSharingQuestion(share: Pick<Share, 'folder' | 'auto'>): { title: string; body: string } {
  const [title, note] = share.auto
    ? ['Stop sharing the files you add here?',
      "Files you add to this project folder stay on this PC from now on, and nobody else can download the ones you added. Your files stay where they are. You can turn it on again on the project's Folders tab."]
    : ['Stop sharing this folder?', 'Nobody else can download from it any more. Your files stay where they are.'];
  return { title, body: `${share.folder}\n\n${note}` };
}
