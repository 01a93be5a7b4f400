// What the folder rows, the strip and the Folders tab do. Each action runs through the page's
// busy wrapper, so its error lands in the page error; outcomes go to the shared status line.

import { downloadFiles, offloadFiles } from '../../lib/actions';
import { downloadOffer, type DownloadOffer } from '../../lib/download-offer';
import { api } from '../../lib/api';
import { confirm } from '../../lib/dialog.svelte';
import { errorText } from '../../lib/errors';
import { here } from '../../lib/here';
import { openMenu, type MenuItem } from '../../lib/menu.svelte';
import { knownName, personName } from '../../lib/people.svelte';
import type { WorkspacePerson } from '../../lib/types/access';
import type { WorkspaceShare } from '../../lib/types/app';
import type { FileRef, Place, WorkspaceId } from '../../lib/types/common';
import type { Share } from '../../lib/types/shares';
import type { Tree } from '../../lib/types/structure';
import { changeProjectFolder } from './change-folder';
import type { FolderData } from './folder-data.svelte';
import {
  heldFiles, localPath, localRecord, locateText, moveBody, moveChoices, moveHereBody, movedText, rowOffer,
  type PlaceKind,
} from './folders';

// The page a folder view sits on, with its data and its busy wrapper.
export interface FolderHost {
  workspace: WorkspaceId;
  kind: PlaceKind;
  place: Place;
  title: string;
  scopeKey: string | null;
  tree: Tree;
  people: WorkspacePerson[];
  isOwner: boolean;
  email: string;
  canUpload: boolean;
  busy: boolean;
  // the shares of the place, and this PC's own shares
  shares: WorkspaceShare[];
  localShares: Share[];
  data: FolderData;
  act: (run: () => Promise<void>) => Promise<void>;
  reloadPage: () => Promise<void>;
  setError: (text: string) => void;
  addFolder: () => void;
}

const reloadBoth = (host: FolderHost) => Promise.all([host.data.reload(), host.reloadPage()]);

// Whether Download can start on a share of another PC: not while it is on its way down, nor
// where the user's access lacks Download.
export function shareDownload(host: FolderHost, share: WorkspaceShare): DownloadOffer {
  const creator = host.people.find((p) => p.role === 'owner')?.email ?? share.ownerEmail;
  return downloadOffer({
    workspace: host.workspace,
    docId: share.docId,
    pulls: host.data.pulls,
    bits: host.isOwner ? undefined : host.data.bits,
    owner: knownName(creator),
  });
}

export function downloadShare(host: FolderHost, share: WorkspaceShare) {
  void host.act(async () => {
    host.data.status = await downloadFiles(host.workspace, [{ docId: share.docId, path: null }]);
    await host.data.reload();
  });
}

// Offloads the files, or everything of the place for none; its progress and its outcome go to
// `tell`. Answers the outcome, or null when it failed (the error is shown).
export async function offloadWith(host: FolderHost, files: FileRef[] | null, tell: (text: string) => void): Promise<string | null> {
  const { data } = host;
  data.checking = true;
  try {
    const text = await offloadFiles(host.workspace, host.place, files, tell);
    tell(text);
    await reloadBoth(host);
    return text;
  } catch (error) {
    tell('');
    host.setError(errorText(error));
    return null;
  } finally {
    data.checking = false;
  }
}

// Offloads one share's files that are here, or everything of the place.
export async function offload(host: FolderHost, share: WorkspaceShare | null) {
  await offloadWith(host, share ? heldFiles(share) : null, (text) => (host.data.status = text));
}

export function openPath(host: FolderHost, path: string) {
  void host.act(async () => void (await api.openFolder(path)));
}

export function openProjectFolder(host: FolderHost) {
  void host.act(async () => void (await api.openProjectFolder(host.workspace, host.place)));
}

export async function moveToPlace(host: FolderHost, share: WorkspaceShare) {
  if (share.localId === null || share.localId === undefined) return;
  const id = share.localId;
  const { tree, people } = host;
  const answer = await confirm({
    title: `Move ${share.folderName} to…`,
    ok: 'Move',
    choices: moveChoices(tree, share.project),
    body: (value) => moveBody(people, share.project, String(value ?? ''), tree),
  });
  if (typeof answer !== 'string') return;
  await host.act(async () => {
    await api.moveShare(id, answer === '' ? null : answer);
    await host.reloadPage();
  });
}

// Moves an own folder to another parent on this PC; the project folder moves with the project.
export async function moveHere(host: FolderHost, share: WorkspaceShare) {
  if (share.projectFolder) {
    await host.act(async () => {
      host.data.status = await changeProjectFolder(host.workspace, host.place, host.title, host.data.folder?.canUpload ?? false);
      await reloadBoth(host);
    });
    return;
  }
  if (share.localId === null || share.localId === undefined) return;
  const id = share.localId;
  await host.act(async () => {
    const parent = await api.pickFolder();
    if (!parent) return;
    const yes = await confirm({ title: `Move ${share.folderName} on this PC?`, body: moveHereBody(parent), ok: 'Move' });
    if (yes !== true) return;
    const moved = await api.moveSharedFolder(id, parent);
    host.data.status = movedText(share.folderName, moved);
    await reloadBoth(host);
  });
}

// Finds a folder again after it was renamed or moved.
export async function locate(host: FolderHost, share: WorkspaceShare) {
  await host.act(async () => {
    const path = await api.pickFolder();
    if (!path) return;
    const record = localRecord(share, host.localShares);
    const match = record
      ? await api.locateShare(record.id, path)
      : await api.locateFolder(host.workspace, share.docId, path);
    host.data.status = locateText(match, share.folderName, !!record, personName(share.ownerEmail));
    await reloadBoth(host);
  });
}

export function shareMenu(host: FolderHost, share: WorkspaceShare, event: MouseEvent) {
  const record = localRecord(share, host.localShares);
  const offer = rowOffer(share, record, host.isOwner);
  const path = localPath(share, host.localShares, host.data.places);
  const { data } = host;
  const items: (MenuItem | null)[] = [
    offer.download && shareDownload(host, share).kind === 'offer'
      ? { label: 'Download', action: () => downloadShare(host, share) }
      : null,
    offer.choose ? { label: 'Choose files…', action: () => (data.picker = share.docId) } : null,
    offer.offload ? { label: 'Offload from this PC…', disabled: data.checking, action: () => void offload(host, share) } : null,
    { label: here.showInFiles, disabled: !path, action: () => path && openPath(host, path) },
    { sep: true },
    offer.moveToPlace ? { label: 'Move to another project…', action: () => void moveToPlace(host, share) } : null,
    offer.moveHere ? { label: 'Move it on this PC…', action: () => void moveHere(host, share) } : null,
    offer.details
      ? { label: data.details.includes(share.docId) ? 'Hide details' : 'Details', action: () => data.toggleDetails(share.docId) }
      : null,
    offer.locate ? { label: 'Find on this PC…', action: () => void locate(host, share) } : null,
    { sep: true },
    { label: 'Copy folder name', action: () => void navigator.clipboard?.writeText(share.folderName).catch(() => {}) },
  ];
  openMenu(event, items);
}

// The row's "More" button opens the same menu, under the button.
export function shareMenuAt(host: FolderHost, share: WorkspaceShare, button: HTMLElement) {
  const box = button.getBoundingClientRect();
  shareMenu(host, share, { clientX: box.right - 200, clientY: box.bottom + 4, preventDefault() {}, stopPropagation() {} } as MouseEvent);
}
