// What the workspace page derives from the selection and its data: scope keys, titles, the project
// list's rows, the tab bar, the version count and the "Download all" plan.

import { formatBytes, plural, timeAgo } from '../../lib/format';
import { personName } from '../../lib/people.svelte';
import { folderNameOf } from '../../lib/paths';
import type { Drawer, Project, Selection } from '../../lib/store.svelte';
import type { WorkspaceShare } from '../../lib/types/app';
import type { WorkspacePerson } from '../../lib/types/access';
import type { Place, ScopeKey } from '../../lib/types/common';
import type { ProjectVersions } from '../../lib/types/resolve';
import type { Share } from '../../lib/types/shares';
import type { ActivityEntry, Tree } from '../../lib/types/structure';

export const UPLOAD_BIT = 4;
export const MAX_AVATARS = 5;

export type FilePlaceKind = 'project' | 'library' | 'artifacts';

export const isFilePlace = (sel: Selection): boolean =>
  sel.kind === 'project' || sel.kind === 'library' || sel.kind === 'artifacts';

export const insideWorkspace = (sel: Selection): boolean =>
  sel.kind !== 'all' && sel.kind !== 'add' && sel.workspace !== undefined;

export function scopeKeyOf(sel: Selection): ScopeKey | null {
  switch (sel.kind) {
    case 'workspace':
      return 'ws';
    case 'library':
      return 'library';
    case 'artifacts':
      return 'artifacts';
    case 'series':
      return `series:${sel.id ?? ''}`;
    case 'project':
      return `project:${sel.id ?? ''}`;
    default:
      return null;
  }
}

// The place argument of the file-place commands.
export function placeOf(sel: Selection): Place {
  if (sel.kind === 'project') return sel.id ?? null;
  if (sel.kind === 'artifacts') return 'artifacts';
  return null;
}

export const findSeries = (tree: Tree | null | undefined, id: string) => tree?.series?.find((s) => s.id === id);

export function findProject(tree: Tree | null | undefined, id: string) {
  for (const series of tree?.series ?? []) {
    const found = series.projects?.find((p) => p.id === id);
    if (found) return found;
  }
  return tree?.projects?.find((p) => p.id === id);
}

export function scopePhrase(key: string, workspaceName: string | null | undefined, tree: Tree | null | undefined): string {
  if (key === 'ws') return workspaceName ? `the whole of ${workspaceName}` : 'the whole of the workspace';
  if (key === 'library') return 'the asset library';
  if (key === 'artifacts') return 'the artifacts';
  if (key.startsWith('series:')) return `the series ${findSeries(tree, key.slice(7))?.name ?? '(removed)'}`;
  if (key.startsWith('project:')) return `the project ${findProject(tree, key.slice(8))?.name ?? '(removed)'}`;
  return key;
}

export function pageTitle(sel: Selection, workspaceName: string | undefined, tree: Tree | null | undefined): string {
  switch (sel.kind) {
    case 'add':
      return 'New or join a workspace';
    case 'workspace':
      return workspaceName ?? '';
    case 'library':
      return 'Asset library';
    case 'artifacts':
      return 'Artifacts';
    case 'series':
      return findSeries(tree, sel.id ?? '')?.name ?? '';
    case 'project':
      return findProject(tree, sel.id ?? '')?.name ?? '';
    default:
      return 'Workspaces';
  }
}

// The workspace shares of one place argument: a project id, "artifacts", or null for the library.
export const sharesIn = (shares: readonly WorkspaceShare[], place: Place): WorkspaceShare[] =>
  shares.filter((s) => (place === null ? !s.project : s.project === place));

// The workspace shares that belong to the selected file place; none on other pages.
export const placeShares = (shares: readonly WorkspaceShare[], sel: Selection): WorkspaceShare[] =>
  isFilePlace(sel) ? sharesIn(shares, placeOf(sel)) : [];

export const editorsOf = (people: readonly WorkspacePerson[]) => people.filter((p) => p.role !== 'owner');

export const ownerOf = (people: readonly WorkspacePerson[]) => people.find((p) => p.role === 'owner');

// The people other than the owner who see this scope key.
export function peopleWhoSee(people: readonly WorkspacePerson[], key: string | null): WorkspacePerson[] {
  if (key === null) return [];
  return editorsOf(people).filter((p) => (p.has ?? []).some((k) => k === key));
}

export function latestVersionName(name: string): string {
  return name.replace(/\.(montaro-resolve|drp)$/i, '');
}

// How many versions the project has and the latest one's name; a library that is ready and holds
// version packs counts only those.
export function versionSummary(reply: ProjectVersions | null | undefined): { count: number; latest: string | null } {
  const versions = reply?.versions ?? [];
  const packsOnly = reply?.library?.ready === true && versions.some((v) => v.kind === 'folder');
  const counted = packsOnly ? versions.filter((v) => v.kind === 'folder') : versions;
  return { count: counted.length, latest: counted.length > 0 ? latestVersionName(counted[0].name) : null };
}

// Projects as a list shows them: completed ones only while they are asked for.
export const visibleProjects = <P extends { completed: boolean }>(projects: readonly P[], showCompleted: boolean): P[] =>
  projects.filter((p) => showCompleted || !p.completed);

// Every project of the workspace a list shows: those of a completed series only while asked for.
export function workspaceProjects(tree: Tree | null | undefined, showCompleted: boolean): Project[] {
  const open = (tree?.series ?? []).filter((series) => showCompleted || !series.completed);
  return [
    ...open.flatMap((series) => (series.projects ?? []).map((p) => ({ ...p, seriesName: series.name }))),
    ...(tree?.projects ?? []),
  ];
}

export function filesText(shares: readonly WorkspaceShare[]): string {
  if (shares.length === 0) return 'No files yet';
  const files = shares.reduce((sum, s) => sum + (s.files ?? 0), 0);
  const bytes = shares.reduce((sum, s) => sum + (s.bytes ?? 0), 0);
  return `${plural(files, 'file')} · ${formatBytes(bytes)}`;
}

export interface LastChange {
  email: string;
  text: string;
}

// The newest feed entry of the project, as "You · 5 min ago" or "{who} · …", with the e-mail
// its avatar shows.
// Entries about getting a place's files, not about changing them: a download, its queueing,
// waiting, stopping or check, and a refused connection.
const NOT_CHANGES = new Set(['pulled', 'checked', 'queued', 'waiting', 'failed', 'refused']);
export const changesPlace = (entry: ActivityEntry) => !NOT_CHANGES.has(entry.kind);

export function lastChange(
  feed: readonly ActivityEntry[], projectId: string, selfEmail: string, nowMs = Date.now(),
): LastChange | null {
  const entry = feed.find((e) => e.project === projectId && changesPlace(e));
  if (!entry) return null;
  const who = entry.mine ? 'You' : personName(entry.who);
  return { email: entry.mine ? selfEmail : entry.who, text: `${who} · ${timeAgo(entry.at, nowMs)}` };
}

export interface EditorsCell {
  shown: string[];
  more: number;
  label: string;
}

export function editorsCell(people: readonly WorkspacePerson[], projectId: string): EditorsCell {
  const seeing = peopleWhoSee(people, `project:${projectId}`);
  return {
    shown: seeing.slice(0, MAX_AVATARS).map((p) => p.email),
    more: Math.max(0, seeing.length - MAX_AVATARS),
    label: seeing.length === 0 ? '' : `Can see it: ${seeing.map((p) => personName(p.email)).join(', ')}`,
  };
}

export interface ProjectRow {
  id: string;
  name: string;
  completed: boolean;
  series: string;
  files: string;
  last: LastChange | null;
  editors: EditorsCell;
}

export function projectRows(
  projects: readonly Project[],
  options: { shares: readonly WorkspaceShare[]; feed: readonly ActivityEntry[]; people: readonly WorkspacePerson[];
    showSeries: boolean; showCompleted: boolean; selfEmail: string; nowMs?: number },
): ProjectRow[] {
  return visibleProjects(projects, options.showCompleted).map((p) => ({
    id: p.id,
    name: p.name,
    completed: p.completed,
    series: options.showSeries && p.seriesName ? p.seriesName : '',
    files: filesText(options.shares.filter((s) => s.project === p.id)),
    last: lastChange(options.feed, p.id, options.selfEmail, options.nowMs),
    editors: editorsCell(options.people, p.id),
  }));
}

export interface Tab {
  label: string;
  drawer: Drawer;
  count: number | null;
}

export function tabsFor(
  kind: FilePlaceKind,
  options: { shares: number; versions: number; isOwner: boolean; seeing: number | null },
): Tab[] {
  const tabs: Tab[] = [{ label: 'Files', drawer: null, count: null }];
  if (kind !== 'artifacts') tabs.push({ label: 'Notes', drawer: 'notes', count: null });
  if (kind === 'project') tabs.push({ label: 'Resolve', drawer: 'resolve', count: options.versions > 0 ? options.versions : null });
  if (options.shares > 0 || kind !== 'artifacts') {
    tabs.push({ label: 'Folders', drawer: 'folders', count: options.shares > 0 ? options.shares : null });
  }
  if (options.isOwner) tabs.push({ label: 'People', drawer: 'access', count: options.seeing });
  return tabs;
}

// The drawer that the page shows: the first that applies, or none (the files browser).
export function shownDrawer(drawer: Drawer, kind: FilePlaceKind, isOwner: boolean): Drawer {
  if (drawer === 'resolve') return kind === 'project' ? drawer : null;
  if (drawer === 'notes' || drawer === 'board') return kind === 'artifacts' ? null : drawer;
  if (drawer === 'folders' || drawer === 'access') return drawer;
  if (drawer === 'settings') return kind === 'project' && isOwner ? drawer : null;
  return null;
}

// The tab that shows as pressed for a drawer ("Notes" stays pressed while the board shows).
export const tabPressed = (tab: Tab, drawer: Drawer): boolean =>
  tab.drawer === drawer || (tab.drawer === 'notes' && drawer === 'board');

// The shares of a place that "Download all" fetches: other people's, with files, not fully here.
export const sharesToDownload = (shares: readonly WorkspaceShare[]): WorkspaceShare[] =>
  shares.filter((s) => !s.mine && (s.files ?? 0) > 0 && (s.haveFiles ?? 0) < s.files);

export const totalBytes = (shares: readonly WorkspaceShare[]): number =>
  shares.reduce((sum, s) => sum + (s.bytes ?? 0), 0);

// A path without its last part, in the path's own separators.
export function parentFolder(path: string): string {
  const trimmed = path.replace(/[\\/]+$/, '');
  const cut = Math.max(trimmed.lastIndexOf('/'), trimmed.lastIndexOf('\\'));
  if (cut < 0) return '';
  if (cut === 0) return trimmed.slice(0, 1);
  return trimmed.slice(0, cut);
}

export function downloadAllQuestion(targets: readonly string[], bytes: number): { title: string; body: string } {
  const parents = [...new Set(targets.map(parentFolder))];
  const into = parents.length === 1 ? parents[0] : "this project's folder on this PC";
  return {
    title: `Download ${plural(targets.length, 'folder')}?`,
    body: `Up to ${formatBytes(bytes)}, into ${into}. Files already here are skipped, and every file is verified.`,
  };
}

export const queuedText = (n: number) =>
  `Queued ${plural(n, 'download')}. They wait if the other PC is off and continue by themselves.`;

// The last part of a chosen folder's path: the name its share gets.
export { folderNameOf };

export const chipsOf = (
  tree: Tree | null | undefined,
  projects: number,
  libraryFolders: number,
  editors: number,
): string[] => [
  plural(tree?.series?.length ?? 0, 'series', 'series'),
  plural(projects, 'project'),
  `${plural(libraryFolders, 'folder')} in the asset library`,
  plural(editors, 'editor'),
];

// The places this PC shares the same folder in already, other than the one it is added to now.
// The same files shared in two places reach an editor who sees both twice, so adding says so.
export function alsoSharedText(
  folder: string,
  shares: readonly Pick<Share, 'folder' | 'workspaceId' | 'project' | 'auto'>[],
  workspace: number,
  place: Place,
  placeName: (workspace: number | null, project: string | null) => string,
): string {
  const key = (path: string) => path.replace(/[\\/]+$/, '');
  const others = shares.filter(
    (s) => !s.auto && key(s.folder) === key(folder) && !(s.workspaceId === workspace && (s.project ?? null) === (place ?? null)),
  );
  if (others.length === 0) return '';
  const where = others.map((s) => placeName(s.workspaceId, s.project ?? null));
  return `${folderNameOf(folder)} is also shared in ${where.join(' and ')}. An editor who can see both places downloads its files once for each.`;
}
