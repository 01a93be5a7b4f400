// Confirm-and-do flows shared by several views: each asks the core what an action would touch,
// explains it, does it and reports it in one sentence, so every view asks the same questions.

import { api } from './api';
import { confirm } from './dialog.svelte';
import { errorText } from './errors';
import { formatBytes, plural } from './format';
import { here } from './here';
import { personName } from './people.svelte';
import { appStore, loadWorkspaces, showSelection, type Selection } from './store.svelte';
import type { FileRef, ItemKey, Place, RelinkSummary, UserId, WorkspaceId } from './types/common';

export type ItemKind = 'series' | 'project';

export function joinWithAnd(texts: readonly string[]): string {
  if (texts.length <= 1) return texts[0] ?? '';
  return `${texts.slice(0, -1).join(', ')} and ${texts[texts.length - 1]}`;
}

export function stopSharingNote(folders: readonly string[]): string {
  if (folders.length === 0) return '';
  return ` This PC stops sharing ${plural(folders.length, 'folder')} (${joinWithAnd(folders)}); the files stay on your disk.`;
}

const itemKey = (kind: ItemKind, id: string): ItemKey => `${kind}:${id}`;

// Selects again, staying on the view the user is on when that is not the workspace page.
function reselect(sel: Selection) {
  if (appStore.view === 'workspaces') showSelection(sel);
  else appStore.sel = sel;
}

const sameWorkspace = (a: unknown, b: WorkspaceId) => a !== undefined && String(a) === String(b);

export async function setCompleted(workspace: WorkspaceId, kind: ItemKind, id: string, completed: boolean) {
  try {
    await api.changeItem(workspace, itemKey(kind, id), { completed });
    await loadWorkspaces();
  } catch (error) {
    appStore.error = errorText(error);
  }
}

const DELETE_CLOSING = " Editors keep anything they already downloaded. This can't be undone.";

// The two choices of deleting a series that holds projects.
const KEEP_PROJECTS = 'keep';
const WITH_PROJECTS = 'all';

export async function deleteItemFlow(workspace: WorkspaceId, kind: ItemKind, id: string, name: string) {
  try {
    const item = itemKey(kind, id);
    const preview = await api.deletePreview(workspace, item, true);
    const others = preview?.otherPcFolders ?? [];
    const projects = preview?.projects ?? [];
    const folders = preview?.folders ?? [];
    if (others.length > 0) {
      await confirm({
        title: `${name} can't be deleted yet`,
        body: `Folders in it are shared from another PC: ${joinWithAnd(others)}. On that PC, stop sharing them or move them to the asset library, then try again.`,
        ok: 'OK',
      });
      return;
    }
    let withProjects = true;
    if (kind === 'series' && projects.length > 0) {
      const many = projects.length > 1;
      const names = joinWithAnd(projects);
      const answer = await confirm({
        title: `Delete the series ${name}?`,
        danger: true,
        ok: 'Delete',
        choices: [
          {
            value: KEEP_PROJECTS,
            label: `Delete only the series, and keep its ${many ? plural(projects.length, 'project') : 'project'} outside any series`,
          },
          { value: WITH_PROJECTS, label: `Delete the series and its ${plural(projects.length, 'project')}` },
        ],
        value: KEEP_PROJECTS,
        body: (choice) =>
          choice === WITH_PROJECTS
            ? `This deletes ${names}, with their notes, tags and history in Montaro.${stopSharingNote(folders)}${DELETE_CLOSING}`
            : `${names} ${many ? 'move' : 'moves'} out of the series and ${many ? 'stay as they are' : 'stays as it is'}. Editors who could see ${many ? 'them' : 'it'} only through this series lose access.${DELETE_CLOSING}`,
      });
      if (answer !== KEEP_PROJECTS && answer !== WITH_PROJECTS) return;
      withProjects = answer === WITH_PROJECTS;
    } else {
      const yes = await confirm({
        title: `Delete the ${kind} ${name}?`,
        body: `This deletes it, with its notes, tags and history in Montaro.${stopSharingNote(folders)}${DELETE_CLOSING}`,
        ok: 'Delete',
        danger: true,
      });
      if (yes !== true) return;
    }
    await api.deleteItem(workspace, item, withProjects);
    const sel = appStore.sel;
    if (sameWorkspace(sel.workspace, workspace) && sel.id !== undefined) {
      const gone = new Set<string>([`${kind}:${id}`]);
      if (kind === 'series' && withProjects) {
        const series = appStore.trees[String(workspace)]?.series?.find((s) => s.id === id);
        for (const project of series?.projects ?? []) gone.add(`project:${project.id}`);
      }
      if (gone.has(`${sel.kind}:${sel.id}`)) reselect({ kind: 'workspace', workspace });
    }
    await loadWorkspaces();
  } catch (error) {
    appStore.error = errorText(error);
  }
}

export async function deleteWorkspaceFlow(workspace: WorkspaceId, name: string) {
  try {
    const local = (await api.workspaceLocalFolders(workspace)) ?? [];
    const yes = await confirm({
      title: `Delete the workspace ${name}?`,
      body: `This deletes ${name} for everyone: its series, projects, notes, board, tags, history and who can see what. Editors lose access to it.${stopSharingNote(local)} Files on every PC stay where they are, and editors keep anything they already downloaded. This can't be undone.`,
      ok: 'Delete workspace',
      danger: true,
    });
    if (yes !== true) return;
    await api.deleteWorkspace(workspace);
    if (sameWorkspace(appStore.sel.workspace, workspace)) reselect({ kind: 'all' });
    await loadWorkspaces();
  } catch (error) {
    appStore.error = errorText(error);
  }
}

export interface MemberRef {
  userId: UserId;
  email: string;
}

export async function removeMemberFlow(workspace: WorkspaceId, workspaceName: string, person: MemberRef): Promise<boolean> {
  const who = personName(person.email);
  const yes = await confirm({
    title: `Remove ${who} from ${workspaceName}?`,
    body: `${who} loses access to everything in ${workspaceName}, and your PC gives the workspace a new key, so they can't read what's written from now on. They keep anything they already downloaded. You can invite them again later.`,
    ok: 'Remove',
    danger: true,
  });
  if (yes !== true) return false;
  await api.removeMember(workspace, person.userId);
  return true;
}

// Folder picker, then the downloads folder set to the choice; the new path, or null when cancelled.
export async function chooseDownloadsFolder(): Promise<string | null> {
  const picked = await api.pickFolder();
  if (!picked) return null;
  await api.setDownloadsFolder(picked);
  const folder = await api.downloadsFolder();
  return folder?.path ?? null;
}

export async function ensureDownloadsFolder(): Promise<boolean> {
  const folder = await api.downloadsFolder();
  if (folder?.path) return true;
  const yes = await confirm({
    title: 'Where should downloads go?',
    body: `Choose one folder for everything you download with Montaro, for example ${here.exampleDownloadsFolder} or a folder on your footage drive. Each workspace and project gets its own folder inside it. You can change it later in Transfers.`,
    ok: 'Choose a folder…',
  });
  if (yes !== true) return false;
  return (await chooseDownloadsFolder()) !== null;
}

export interface DownloadItem {
  docId: string;
  // null: the whole shared folder
  path: string | null;
}

// The items by shared folder, in the order each folder first appears; null paths: the whole folder.
export function groupDownloads(items: readonly DownloadItem[]): { docId: string; paths: string[] | null }[] {
  const groups = new Map<string, string[] | null>();
  for (const { docId, path } of items) {
    const paths = groups.has(docId) ? groups.get(docId)! : [];
    groups.set(docId, path === null || paths === null ? null : [...paths, path]);
  }
  return [...groups].map(([docId, paths]) => ({ docId, paths }));
}

export async function downloadFiles(workspace: WorkspaceId, items: readonly DownloadItem[]): Promise<string> {
  if (items.length === 0) return '';
  if (!(await ensureDownloadsFolder())) return '';
  const groups = groupDownloads(items);
  for (const group of groups) {
    const dest = await api.downloadTarget(workspace, group.docId);
    await api.startPull(null, dest, group.paths, workspace, group.docId);
  }
  const wholeFolder = groups.some((group) => group.paths === null);
  const what = wholeFolder
    ? plural(groups.length, 'folder')
    : plural(groups.reduce((sum, group) => sum + (group.paths?.length ?? 0), 0), 'file');
  return `Downloading ${what} into this project's folder. Each file is checked with SHA-256 when it arrives.`;
}

// The first five names, and "…" when there are more.
export function shortList(names: readonly string[]): string {
  return names.slice(0, 5).join(', ') + (names.length > 5 ? '…' : '');
}

export async function offloadFiles(
  workspace: WorkspaceId,
  place: Place,
  files: FileRef[] | null,
  progress?: (text: string) => void,
): Promise<string> {
  progress?.('Asking the PCs that share these files whether they have them right now… (up to 90 seconds)');
  const check = await api.offloadCheck(workspace, place, files);
  const answeredBy = check.answeredBy ?? [];
  const kept = check.kept ?? [];
  if (!check.confirmedFiles) {
    return answeredBy.length > 0
      ? `Nothing can be offloaded: ${answeredBy.join(', ')} didn't confirm any of these files. They all stay.`
      : "Nothing can be offloaded: the PC that shares these files didn't answer. It has to be on and running Montaro. Every file stays.";
  }
  const many = check.confirmedFiles > 1;
  let body = `${answeredBy.join(', ')} confirmed ${many ? 'them' : 'it'} just now. Montaro checks each of your copies with SHA-256 and deletes only exact copies; files you changed or made stay.`;
  if (kept.length > 0) {
    const manyKept = kept.length > 1;
    body += ` ${plural(kept.length, 'file')} ${manyKept ? 'stay' : 'stays'}, because no other PC confirmed ${manyKept ? 'them' : 'it'}: ${shortList(kept)}.`;
  }
  body += ` Deleted files skip ${here.trash}. You can download them again any time.`;
  const yes = await confirm({
    title: `Offload ${plural(check.confirmedFiles, 'file')} (${formatBytes(check.confirmedBytes)}) from this PC?`,
    body,
    ok: 'Offload',
    danger: true,
  });
  if (yes !== true) return '';
  const removed = await api.offloadNow(check.nonce);
  const changed = removed.changed ?? [];
  let text = `Offloaded ${plural(removed.files, 'file')} (${formatBytes(removed.bytes)}).`;
  if (changed.length > 0) {
    text += ` ${plural(changed.length, 'file')} stayed because your copy differs or is in use: ${shortList(changed)}.`;
  }
  return text;
}

export function resolveMoveNote(resolve: RelinkSummary | null | undefined): string {
  if (!resolve) return '';
  let text = '';
  if (resolve.projects > 0) {
    const verb = resolve.projects > 1 ? 'use' : 'uses';
    text += ` ${plural(resolve.projects, 'Resolve project')} in Montaro's library now ${verb} the new place.`;
  }
  const stuck = resolve.stuck ?? [];
  if (stuck.length > 0) {
    text += ` Not updated: ${stuck.join(', ')}. Clips from the old place show as offline there: in Resolve, select them in the Media Pool, right-click, Relink Selected Clips.`;
  }
  return text;
}
