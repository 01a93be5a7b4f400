// What Home shows, worked out from the answers it loaded: the checklists and their done rules,
// "Needs you", the transfer and project rows, and their texts.

import { ACTIVE_PULL, downloadOffer, isActivePull, shareScopeKey, type DownloadOffer } from '../../lib/download-offer';
import { formatBytes, plural } from '../../lib/format';
import { here } from '../../lib/here';
import { emailKey, knownName, personName } from '../../lib/people.svelte';
import { allProjects, type Drawer, type Selection, type View } from '../../lib/store.svelte';
import type { WorkspaceAccess } from '../../lib/types/access';
import type { ConnectionStatus, Workspace, WorkspaceShare } from '../../lib/types/app';
import type { Removed, WorkspaceId } from '../../lib/types/common';
import type { Pull } from '../../lib/types/pulls';
import type { Note, Task } from '../../lib/types/review';
import type { Share } from '../../lib/types/shares';
import type { DriveUse, Leftover } from '../../lib/types/storage';
import type { ActivityEntry, Tree } from '../../lib/types/structure';
import { pullTitle } from '../transfers/transfers';
import { changesPlace } from '../workspace/page';

// One workspace's answers, as Home keeps them under "home:" + its id.
export interface HomeData {
  shares: WorkspaceShare[];
  access: WorkspaceAccess;
  feed: ActivityEntry[];
  notes: Note[];
  tasks: Task[];
  // editor workspaces: the user's permission bits by the scope key of each place shared with them
  rights?: Record<string, number>;
}

export type HomeMap = Record<string, HomeData | undefined>;

// What pressing a row or a checklist button does; HomeView carries it out.
export type HomeAction =
  | { kind: 'view'; view: View }
  | { kind: 'select'; sel: Selection; drawer?: Drawer; focusFile?: { docId: string; path: string } }
  | { kind: 'activity'; workspace: WorkspaceId }
  | { kind: 'recovery' }
  | { kind: 'download'; workspace: Workspace; share: WorkspaceShare }
  | { kind: 'waiting' };

export interface ChecklistItem {
  label: string;
  done: boolean;
  button: string;
  action: HomeAction;
}

const key = (id: WorkspaceId) => String(id);

export const ownedWorkspace = (list: Workspace[]) => list.find((w) => w.role === 'owner');
export const editorWorkspaces = (list: Workspace[]) => list.filter((w) => w.role !== 'owner');

// The members other than the workspace's owner.
export function otherPeople(data: HomeData | undefined) {
  return (data?.access?.people ?? []).filter((p) => p.role !== 'owner' && !p.creator);
}

// An editor's verified download shows in the owner's feed as someone else's "pulled" entry.
export const sawEditorDownload = (data: HomeData | undefined) =>
  (data?.feed ?? []).some((e) => e.kind === 'pulled' && !e.mine);

export interface CreatorInput {
  workspace: Workspace | undefined;
  data: HomeData | undefined;
  tree: Tree | undefined;
  // "invited-" + workspace is "1"
  invited: boolean;
  // "first-pull-" + workspace is "1"
  firstPull: boolean;
  recoveryPending: boolean;
}

export function creatorChecklist(input: CreatorInput): ChecklistItem[] {
  const w = input.workspace;
  const id = w?.id ?? 0;
  const others = otherPeople(input.data);
  const open = allProjects(input.tree).find((p) => !p.completed);
  const start: Selection = open ? { kind: 'project', workspace: id, id: open.id } : { kind: 'library', workspace: id };
  const toWorkspace: HomeAction = { kind: 'select', sel: { kind: 'workspace', workspace: id } };
  return [
    { label: 'Create your workspace', done: w !== undefined, button: 'Create', action: { kind: 'view', view: 'start' } },
    {
      label: 'Add your footage folder',
      done: (input.data?.shares ?? []).some((s) => s.mine),
      button: 'Add folder',
      action: { kind: 'select', sel: start },
    },
    {
      label: 'Invite your editor',
      done: others.length > 0 || input.invited,
      button: 'Invite',
      action: open ? { kind: 'select', sel: start, drawer: 'access' } : toWorkspace,
    },
    { label: 'Your editor joined', done: others.length > 0, button: 'See people', action: toWorkspace },
    {
      label: "Your editor's first verified download",
      done: sawEditorDownload(input.data) || input.firstPull,
      button: 'See activity',
      action: { kind: 'activity', workspace: id },
    },
    { label: 'Save your recovery key', done: !input.recoveryPending, button: 'Save', action: { kind: 'recovery' } },
  ];
}

// The shares of an editor workspace that are not all on this PC yet.
export const toDownload = (data: HomeData | undefined) =>
  (data?.shares ?? []).filter((s) => !s.mine && s.files > 0 && s.haveFiles < s.files);

// What stands on a share's row: Download, the download under way, or why it is not offered.
export function shareOffer(w: Workspace, share: WorkspaceShare, data: HomeData | undefined, pulls: readonly Pull[]): DownloadOffer {
  return downloadOffer({
    workspace: w.id,
    docId: share.docId,
    pulls,
    bits: data?.rights?.[shareScopeKey(share.project)],
    owner: knownName(w.owner_email || share.ownerEmail),
  });
}

// The shares "Download" and "Download all" may start now.
export const offeredShares = (w: Workspace, data: HomeData | undefined, pulls: readonly Pull[]) =>
  toDownload(data).filter((s) => shareOffer(w, s, data, pulls).kind === 'offer');

// An editor panel with nothing left to download: caught up only when nothing is on its way.
export function caughtUpText(w: Workspace, pulls: readonly Pull[]): string {
  return pulls.some((p) => isActivePull(p) && p.workspaceId === w.id)
    ? 'Nearly there: the rest of what is shared with you is on its way. Transfers shows how far it is.'
    : 'All caught up: everything shared with you is on this PC.';
}

// Shares from other PCs that hold any files.
const othersShares = (data: HomeData | undefined) => (data?.shares ?? []).filter((s) => !s.mine && s.files > 0);

export interface EditorInput {
  list: Workspace[];
  map: HomeMap;
  downloadsSet: boolean;
  pulls: Pull[];
}

export function editorChecklist(input: EditorInput): ChecklistItem[] {
  const editors = editorWorkspaces(input.list);
  const e = editors[0];
  const owner = e?.owner_email ? personName(e.owner_email) : '';
  const dataOf = (w: Workspace) => input.map[key(w.id)];
  const first = editors.map((w) => ({ w, share: offeredShares(w, dataOf(w), input.pulls)[0] })).find((x) => x.share);
  return [
    { label: "Join your creator's workspace", done: e !== undefined, button: 'Join', action: { kind: 'view', view: 'start' } },
    { label: 'Choose where downloads go', done: input.downloadsSet, button: 'Choose', action: { kind: 'view', view: 'downloads' } },
    {
      label: owner ? `${owner} shares footage with you` : 'Your creator shares footage',
      done: editors.some((w) => othersShares(dataOf(w)).length > 0),
      button: 'Waiting',
      action: { kind: 'waiting' },
    },
    {
      label: 'Download it, verified file by file',
      done:
        editors.some((w) => othersShares(dataOf(w)).some((s) => s.haveFiles > 0)) ||
        input.pulls.some((p) => p.status === 'done'),
      button: 'Download',
      action: first ? { kind: 'download', workspace: first.w, share: first.share } : { kind: 'waiting' },
    },
  ];
}

export interface ShownInput {
  signedIn: boolean;
  offline: boolean;
  list: Workspace[];
  map: HomeMap;
  dismissed: (workspace: WorkspaceId | null) => boolean;
}

export function showCreatorChecklist(input: ShownInput, items: ChecklistItem[]): boolean {
  if (!input.signedIn) return false;
  if (input.offline && input.list.length === 0) return false;
  const w = ownedWorkspace(input.list);
  if (editorWorkspaces(input.list).length > 0 && !w) return false;
  if (w && !input.map[key(w.id)]) return false;
  if (items.every((i) => i.done)) return false;
  return !(w && input.dismissed(w.id));
}

export function showEditorChecklist(input: ShownInput, items: ChecklistItem[]): boolean {
  if (!input.signedIn || ownedWorkspace(input.list)) return false;
  const e = editorWorkspaces(input.list)[0];
  if (!e || !input.map[key(e.id)]) return false;
  if (items.every((i) => i.done)) return false;
  return !input.dismissed(null);
}

// "Needs you": notes from others, cards for the user, failed downloads.
export interface NeedsEntry {
  kind: 'Flag' | 'Clip' | 'Note' | 'Card' | 'Download';
  // whose badge shows, when there is someone
  author: string | null;
  // the bold part ("Jane:") and the rest
  who: string;
  text: string;
  where: string;
  atMs: number;
  action: HomeAction;
}

export const NEEDS_YOU_MAX = 8;

const noteKind = (kind: string): NeedsEntry['kind'] => (kind === 'flag' ? 'Flag' : kind === 'clip' ? 'Clip' : 'Note');

function placeOf(workspace: WorkspaceId, project: string | null): Selection {
  if (project === 'artifacts') return { kind: 'artifacts', workspace };
  if (project) return { kind: 'project', workspace, id: project };
  return { kind: 'library', workspace };
}

const projectName = (tree: Tree | undefined, id: string | null) =>
  id ? allProjects(tree).find((p) => p.id === id)?.name : undefined;

export interface NeedsInput {
  email: string;
  list: Workspace[];
  map: HomeMap;
  trees: Record<string, Tree | undefined>;
  pulls: Pull[];
}

export function needsYou(input: NeedsInput): NeedsEntry[] {
  const me = emailKey(input.email);
  const entries: NeedsEntry[] = [];
  for (const w of input.list) {
    const data = input.map[key(w.id)];
    const tree = input.trees[key(w.id)];
    for (const note of data?.notes ?? []) {
      if (note.done || emailKey(note.author ?? '') === me) continue;
      entries.push({
        kind: noteKind(note.kind),
        author: note.author || null,
        who: `${personName(note.author)}:`,
        text: note.text,
        where: [note.name, projectName(tree, note.project)].filter(Boolean).join(' · '),
        atMs: note.createdMs,
        action: { kind: 'select', sel: placeOf(w.id, note.project), focusFile: { docId: note.docId, path: note.path } },
      });
    }
    for (const task of data?.tasks ?? []) {
      if (task.status === 'done' || !task.assignee || emailKey(task.assignee) !== me) continue;
      entries.push({
        kind: 'Card',
        author: task.author || null,
        who: personName(task.author),
        text: task.title,
        where: projectName(tree, task.project) ?? w.name,
        atMs: task.createdMs,
        action: task.project
          ? { kind: 'select', sel: { kind: 'project', workspace: w.id, id: task.project }, drawer: 'board' }
          : { kind: 'select', sel: { kind: 'workspace', workspace: w.id } },
      });
    }
  }
  for (const pull of input.pulls) {
    if (pull.status !== 'failed') continue;
    entries.push({
      kind: 'Download',
      author: null,
      who: '',
      text: `${pull.label ? pullTitle(pull) : 'A download'} didn't finish`,
      where: pull.error ?? '',
      atMs: pull.updatedAt * 1000,
      action: { kind: 'view', view: 'transfers' },
    });
  }
  return entries.sort((a, b) => b.atMs - a.atMs).slice(0, NEEDS_YOU_MAX);
}

// A time in seconds for `timeAgo`, from seconds or milliseconds.
export const asSeconds = (time: number) => (time > 1_000_000_000_000 ? time / 1000 : time);

export function inProgress(pulls: Pull[]): { id: number; label: string; state: string }[] {
  return pulls
    .filter(isActivePull)
    .map((p) => ({ id: p.id, label: p.label ? pullTitle(p) : 'A download', state: ACTIVE_PULL[p.status] ?? '' }));
}

// "Needs you" without an entry: not "all caught up" while a download is still on its way.
export const needsEmptyText = (inProgressCount: number) =>
  inProgressCount > 0
    ? 'Nothing needs you now. Notes from others, cards for you and stopped downloads show up here.'
    : "You're all caught up. Notes from others, cards for you and stopped downloads show up here.";

// The transfers card: null when nothing runs, waits or failed.
export function transfersCard(pulls: Pull[]): { state: string; stopped: string } | null {
  const count = (...statuses: string[]) => pulls.filter((p) => statuses.includes(p.status)).length;
  const running = count('running');
  const waiting = count('queued', 'waiting');
  const failed = count('failed');
  if (running + waiting + failed === 0) return null;
  const state = running > 0 ? `${running} running` : waiting > 0 ? `${waiting} waiting` : 'Stopped';
  return { state, stopped: failed > 0 ? `${plural(failed, 'download')} stopped: open Transfers to try again` : '' };
}

export function sharePlace(share: WorkspaceShare, tree: Tree | undefined): string {
  if (share.project === 'artifacts') return 'Artifacts';
  if (share.project) return projectName(tree, share.project) ?? 'A project';
  return 'Asset library';
}

export const shareSelection = (workspace: WorkspaceId, share: WorkspaceShare) => placeOf(workspace, share.project);

export function shareFilesText(share: WorkspaceShare): string {
  if (share.haveFiles > 0) return `${share.haveFiles} of ${plural(share.files, 'file')} here`;
  return `${plural(share.files, 'file')}, ${formatBytes(share.bytes)}`;
}

export const downloadingText = (what: string, owner: string) =>
  `Downloading ${what}. It continues by itself, even if ${owner}'s PC goes off for a while.`;

// The size a "pulled" entry names after ": ", e.g. "Downloaded Footage: 12.3 MB, every file verified".
export function downloadedSize(text: string): string | null {
  return /: (\d+(?:\.\d+)? (?:B|KB|MB|GB|TB))\b/.exec(text)?.[1] ?? null;
}

export interface RecentProject {
  workspace: Workspace;
  id: string;
  name: string;
  // null while the workspace's answers are not loaded
  files: number | null;
  bytes: number;
  last: ActivityEntry | null;
  lastPull: ActivityEntry | null;
}

export const RECENT_MAX = 5;

export function recentProjects(list: Workspace[], trees: Record<string, Tree | undefined>, map: HomeMap): RecentProject[] {
  const rows: RecentProject[] = [];
  for (const w of list) {
    const data = map[key(w.id)];
    for (const project of allProjects(trees[key(w.id)])) {
      if (project.completed) continue;
      const shares = (data?.shares ?? []).filter((s) => s.project === project.id);
      const feed = (data?.feed ?? []).filter((e) => e.project === project.id);
      rows.push({
        workspace: w,
        id: project.id,
        name: project.name,
        files: data ? shares.reduce((sum, s) => sum + s.files, 0) : null,
        bytes: shares.reduce((sum, s) => sum + s.bytes, 0),
        last: feed.find(changesPlace) ?? null,
        lastPull: feed.find((e) => e.kind === 'pulled' && !e.mine) ?? null,
      });
    }
  }
  return rows.sort((a, b) => (b.last?.at ?? 0) - (a.last?.at ?? 0)).slice(0, RECENT_MAX);
}

export function projectFilesText(row: RecentProject): string {
  if (row.files === null) return '';
  return row.files > 0 ? `${plural(row.files, 'file')} · ${formatBytes(row.bytes)}` : 'No files yet';
}

// Drives that hold Montaro's files and have less than 5 % free.
export const almostFull = (drives: DriveUse[]) => drives.filter((d) => d.montaro > 0 && d.free < d.total * 0.05);

export function connectionChip(status: ConnectionStatus, offline: boolean): { text: string; warn: boolean } {
  if (!status.signedIn) return { text: 'Not signed in', warn: true };
  if (status.serverOk !== true || offline) return { text: 'Server not reachable', warn: true };
  if (status.reachableFromOutside) return { text: 'Connected', warn: false };
  return { text: 'Connected · this network only', warn: true };
}

export function connectionDetails(status: ConnectionStatus): string[] {
  const transfers = status.reachableFromOutside
    ? 'can reach this PC from anywhere.'
    : status.engineStarted
      ? 'work on this network only for now.'
      : 'are starting…';
  const restart = status.relayRestart
    ? '. Restart Montaro (tray › Quit, then open it) to switch to the relay the server lists now'
    : '';
  return [
    `Signed in as ${status.email ?? ''}`,
    status.serverOk ? "Montaro's server is reachable." : "Montaro's server can't be reached.",
    `Transfers ${transfers}`,
    ...(status.routeHint ? [status.routeHint] : []),
    `When two PCs can't connect directly, transfers go through ${status.relay}${restart}.`,
  ];
}

export function attentionText(shares: Share[]): string {
  const n = shares.filter((s) => s.error || s.announceError).length;
  if (n === 0) return '';
  return n === 1 ? '1 shared folder needs attention.' : `${n} shared folders need attention.`;
}

export const lastPathPart = (path: string) => path.split(/[\\/]/).filter(Boolean).pop() ?? path;

export function removeLeftoverBody(leftover: Leftover): string {
  return `${leftover.path} came from a folder that is no longer shared with you (in ${leftover.workspaceName}). Montaro removes only the ${plural(leftover.files, 'file')} it downloaded there, each checked with SHA-256 first; anything else in that folder stays. Deleted files skip ${here.trash}, and the creator may no longer have them.`;
}

export function removedText(removed: Removed): string {
  const changed = removed.changed ?? [];
  const kept = changed.length
    ? ` ${plural(changed.length, 'file')} stayed because they differ from what was downloaded: ${changed.slice(0, 5).join(', ')}.`
    : '';
  return `Removed ${plural(removed.files, 'file')} (${formatBytes(removed.bytes)}).${kept}`;
}
