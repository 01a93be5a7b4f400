// Where a file place's shared folders are on this PC and who holds their files: the rules behind
// the "On this PC" strip and the Folders tab.

import { joinWithAnd, resolveMoveNote } from '../../lib/actions';
import { formatBytes, plural } from '../../lib/format';
import { samePath } from '../../lib/paths';
import { emailKey, personName } from '../../lib/people.svelte';
import { allProjects } from '../../lib/store.svelte';
import type { WorkspacePerson } from '../../lib/types/access';
import type { WorkspaceShare } from '../../lib/types/app';
import type { FileRef, FolderMatch, MoveSummary, Place } from '../../lib/types/common';
import type { ProjectFolderView } from '../../lib/types/folders';
import type { FolderPlace } from '../../lib/types/pulls';
import type { Send, Share } from '../../lib/types/shares';
import type { PcSummary } from '../../lib/types/storage';
import type { Tree } from '../../lib/types/structure';
import { editorsOf, folderNameOf, ownerOf, peopleWhoSee } from '../workspace/page';

export type PlaceKind = 'project' | 'library' | 'artifacts';

const sameEmail = (a: string | null | undefined, b: string | null | undefined) =>
  !!a && !!b && emailKey(a) === emailKey(b);

const sum = (values: readonly number[]) => values.reduce((total, n) => total + n, 0);

// This PC's record of one of the user's own shares.
export function localRecord(share: WorkspaceShare, localShares: readonly Share[]): Share | undefined {
  if (!share.mine || share.localId === null || share.localId === undefined) return undefined;
  return localShares.find((s) => s.id === share.localId);
}

// Where a share's files are on this PC: an own share's folder unless it went missing, another
// PC's share where it was placed, if that place still exists.
export function localPath(share: WorkspaceShare, localShares: readonly Share[], places: readonly FolderPlace[]): string | null {
  if (share.mine) {
    const record = localRecord(share, localShares);
    return record && !record.missing ? record.folder : null;
  }
  return places.find((p) => p.docId === share.docId && p.exists)?.path ?? null;
}

export function insideProjectFolder(
  share: WorkspaceShare, localShares: readonly Share[], places: readonly FolderPlace[], folder: ProjectFolderView | null,
): boolean {
  const path = localPath(share, localShares, places);
  return !!path && !!folder?.path && samePath(path, folder.path);
}

export const othersFilesHere = (shares: readonly WorkspaceShare[]): boolean =>
  shares.some((s) => !s.mine && (s.haveFiles ?? 0) > 0);

// An editor's first visit to a project whose folder nobody has settled yet.
export function firstUsePrompt(
  kind: PlaceKind | null, isOwner: boolean, folder: ProjectFolderView | null, shares: readonly WorkspaceShare[],
): boolean {
  return kind === 'project' && !isOwner && folder !== null && !folder.decided && !folder.held
    && !othersFilesHere(shares) && !folder.addedFiles && !folder.waiting;
}

// The folders of the user's own shares, the project folder and missing ones left out.
export function ownFolders(shares: readonly WorkspaceShare[], localShares: readonly Share[]): string[] {
  return shares.flatMap((s) => {
    if (!s.mine || s.projectFolder) return [];
    const record = localRecord(s, localShares);
    return record && !record.missing ? [record.folder] : [];
  });
}

export const displayName = (share: WorkspaceShare): string =>
  share.mine && share.projectFolder ? 'Added by you' : share.folderName;

// The user's own shares whose folder this PC can't find.
export function missingShares(shares: readonly WorkspaceShare[], localShares: readonly Share[]): { share: WorkspaceShare; record: Share }[] {
  return shares.flatMap((share) => {
    const record = localRecord(share, localShares);
    return record?.missing ? [{ share, record }] : [];
  });
}

export const missingWarning = (name: string, path: string): string =>
  `Montaro can't find ${name} at ${path}. If you renamed or moved it, show Montaro where it is now; editors can't download it until then.`;

// Holders.

export type HolderState = 'ok' | 'part' | 'none' | 'run';

export interface Holder {
  // the person's e-mail address, as the avatar shows it
  email: string;
  state: HolderState;
  // 0 to 1
  part: number;
  short: string;
  tip: string;
}

export interface HolderInput {
  shares: readonly WorkspaceShare[];
  people: readonly WorkspacePerson[];
  scopeKey: string | null;
  email: string;
  holdings: readonly PcSummary[];
  sends: readonly Send[];
}

// "{n folders}" for more than two shares, else their names joined by " and ".
function foldersText(names: readonly string[] | null | undefined): string {
  const list = names ?? [];
  if (list.length === 0) return 'folders';
  if (list.length > 2) return plural(list.length, 'folder');
  return list.join(' and ');
}

const ratio = (part: number, whole: number) => (whole > 0 ? part / whole : 0);

function selfHolder(email: string, shares: readonly WorkspaceShare[]): Holder {
  const total = sum(shares.map((s) => s.files ?? 0));
  const have = sum(shares.map((s) => (s.mine ? (s.files ?? 0) : (s.haveFiles ?? 0))));
  if (total > 0 && have >= total) return { email, state: 'ok', part: 1, short: '', tip: 'You: this PC has every file here.' };
  if (have > 0) {
    return {
      email, state: 'part', part: ratio(have, total), short: `${have} of ${total}`,
      tip: `You: this PC has ${have} of the ${plural(total, 'file')} here.`,
    };
  }
  return { email, state: 'none', part: 0, short: '', tip: 'You: nothing here is on this PC yet.' };
}

// A person's holdings rows other than this PC's. Without any (holdings not known on this PC),
// the shares they own here still say they hold those files.
function holdingsOf(email: string, input: HolderInput): PcSummary[] {
  const rows = input.holdings.filter((r) => !r.thisPc && sameEmail(r.person, email));
  const owned = input.shares.filter((s) => sameEmail(s.ownerEmail, email));
  if (rows.length > 0 || owned.length === 0) return rows;
  const files = sum(owned.map((s) => s.files ?? 0));
  return [{
    person: email, device: owned[0].deviceName, files, bytes: sum(owned.map((s) => s.bytes ?? 0)),
    totalFiles: sum(input.shares.map((s) => s.files ?? 0)), totalBytes: sum(input.shares.map((s) => s.bytes ?? 0)),
    sharer: true, shares: owned.map((s) => s.folderName), sharedFiles: files, thisPc: false,
  }];
}

function personHolder(email: string, input: HolderInput, folderNames: ReadonlySet<string>): Holder {
  const name = personName(email);
  const rows = holdingsOf(email, input);
  const best = Math.max(0, ...rows.map((r) => r.files ?? 0));
  const total = rows.length > 0 ? (rows[0].totalFiles ?? 0) : sum(input.shares.map((s) => s.files ?? 0));
  const send = input.sends.find((s) => s.state === 'sending' && sameEmail(s.person, email)
    && folderNames.has(folderNameOf(s.folder ?? '')));
  const sharer = rows.find((r) => r.sharer);
  const partOf = (tip: string): Holder => ({ email, state: 'part', part: ratio(best, total), short: `${best} of ${total}`, tip });

  if (sharer && !send) {
    const others = total - (sharer.sharedFiles ?? 0);
    const extra = (sharer.files ?? 0) - (sharer.sharedFiles ?? 0);
    const folders = foldersText(sharer.shares);
    if (others <= 0) return { email, state: 'ok', part: 1, short: '', tip: `${name} shares every file here.` };
    if (extra >= others) {
      return { email, state: 'ok', part: 1, short: '',
        tip: `${name} shares ${folders} and has the other ${plural(others, 'file')} too, each checked with SHA-256.` };
    }
    const has = extra > 0 ? `has ${extra} of the other ${plural(others, 'file')}` : `hasn't downloaded the other ${plural(others, 'file')}`;
    return partOf(`${name} shares ${folders} from ${sharer.device} and ${has}. They download the other files in Montaro on their PC.`);
  }
  if (send) {
    const what = send.files === 1 ? (send.current || send.folder) : plural(send.files, 'file');
    return {
      email, state: 'run', part: send.bytes ? ratio(send.sent, send.bytes) : 0,
      short: `${formatBytes(send.sent)} of ${formatBytes(send.bytes)}`,
      tip: `${name}'s PC is downloading ${what} from this PC now.`,
    };
  }
  if (total > 0 && best >= total) {
    return { email, state: 'ok', part: 1, short: '', tip: `${name}'s PC has every file here, each checked with SHA-256 when it arrived.` };
  }
  if (best > 0) {
    return partOf(`${name}'s PC has ${best} of the ${plural(total, 'file')} here. The rest arrive when they download them in Montaro.`);
  }
  return { email, state: 'none', part: 0, short: '',
    tip: `${name} can see these files but hasn't downloaded any yet. They download them in Montaro on their PC.` };
}

function rowHolder(row: PcSummary): Holder {
  const files = row.files ?? 0;
  const totalFiles = row.totalFiles ?? 0;
  const part = ratio(files, totalFiles);
  const state: HolderState = totalFiles > 0 && part >= 1 ? 'ok' : part > 0 ? 'part' : 'none';
  const who = `${personName(row.person)} (${row.device})`;
  const has = state === 'ok' ? 'has every file here'
    : state === 'part' ? `has ${files} of ${plural(totalFiles, 'file')}`
    : 'has no files here yet';
  const shares = row.sharer ? ` and shares ${foldersText(row.shares)}` : '';
  return {
    email: row.person, state, part: state === 'ok' ? 1 : part, short: state === 'part' ? `${files} of ${totalFiles}` : '',
    tip: `${who} ${has}${shares}.`,
  };
}

// Who holds the place's files: the owner and the people who see the place, then PCs of anyone
// else, those who shared the most files here first.
export function holders(input: HolderInput): Holder[] {
  if (input.shares.length === 0) return [];
  const owner = ownerOf(input.people);
  const seeing = peopleWhoSee(input.people, input.scopeKey);
  const people = owner ? [owner, ...seeing] : seeing;
  const folderNames = new Set(input.shares.map((s) => s.folderName));
  const list = people.map((p) =>
    sameEmail(p.email, input.email) ? selfHolder(p.email, input.shares) : personHolder(p.email, input, folderNames));
  const further = input.holdings.filter((r) => !r.thisPc && (people.length === 0 || !people.some((p) => sameEmail(p.email, r.person))));
  list.push(...further.map(rowHolder));
  const sharedBy = (email: string) => sum(input.shares.filter((s) => sameEmail(s.ownerEmail, email)).map((s) => s.files ?? 0));
  return list
    .map((holder, i) => ({ holder, i, files: sharedBy(holder.email) }))
    .sort((a, b) => b.files - a.files || a.i - b.i)
    .map((entry) => entry.holder);
}

// The strip's first line.

export type StripLine =
  | { kind: 'project'; name: string; path: string; offload: boolean }
  | { kind: 'own'; name: string; title: string; open: string | null }
  | { kind: 'nothing' };

export function stripLine(
  folder: ProjectFolderView | null, firstUse: boolean, shares: readonly WorkspaceShare[], localShares: readonly Share[],
): StripLine | null {
  const others = othersFilesHere(shares);
  if (folder?.path && !firstUse && (others || folder.addedFiles || folder.waiting || folder.decided)) {
    return { kind: 'project', name: folderNameOf(folder.path), path: folder.path, offload: others };
  }
  const own = ownFolders(shares, localShares);
  if (own.length > 0) {
    return {
      kind: 'own', name: own.length === 1 ? folderNameOf(own[0]) : `${own.length} folders`,
      title: own.join('\n'), open: own.length === 1 ? own[0] : null,
    };
  }
  // Files of others that are here, with no project folder known, are not "nothing".
  if (shares.some((s) => !s.mine) && !firstUse && !others) return { kind: 'nothing' };
  return null;
}

// A share row.

export function sizeLine(share: WorkspaceShare): string {
  const pending = share.pending ? ` · ${share.pending} still being checked or written` : '';
  return ` · ${plural(share.files ?? 0, 'file')}, ${formatBytes(share.bytes ?? 0)}${pending}`;
}

export const allHere = (share: WorkspaceShare): boolean => (share.files ?? 0) > 0 && (share.haveFiles ?? 0) >= share.files;

export function whereLine(share: WorkspaceShare): string {
  if (share.mine) return share.projectFolder ? 'In your project folder' : 'Shared from this PC';
  const have = share.haveFiles ?? 0;
  const here = allHere(share) ? 'all on this PC' : have > 0 ? `${have} of ${share.files} on this PC` : 'not on this PC';
  return `From ${personName(share.ownerEmail)} · ${here}`;
}

// What a row offers, for its buttons and its menu.
export interface RowOffer {
  missing: boolean;
  open: boolean;
  details: boolean;
  download: boolean;
  choose: boolean;
  offload: boolean;
  moveToPlace: boolean;
  moveHere: boolean;
  locate: boolean;
}

export function rowOffer(share: WorkspaceShare, record: Share | undefined, isOwner: boolean): RowOffer {
  const others = !share.mine && (share.files ?? 0) > 0;
  const missing = share.mine && record?.missing === true;
  return {
    missing,
    open: share.mine && !share.projectFolder && !!record && !record.missing,
    details: share.mine && !!record,
    download: others && !allHere(share),
    choose: others,
    offload: !share.mine && (share.haveFiles ?? 0) > 0,
    moveToPlace: share.mine && share.localId !== null && share.localId !== undefined && isOwner && !share.projectFolder,
    moveHere: share.mine && !!record && !record.missing,
    locate: !share.mine || missing,
  };
}

// The files of one share that this PC holds, as the offload check takes them.
export const heldFiles = (share: WorkspaceShare): FileRef[] =>
  (share.haveIndex ?? []).flatMap((i) => (share.catalog?.[i] ? [[share.docId, share.catalog[i].path] as FileRef] : []));

// The Folders tab.

export const folderHeading: Record<PlaceKind, string> = {
  project: 'Project Folder',
  library: 'Library Folder',
  artifacts: 'Artifacts Folder',
};

export function folderIntro(folder: ProjectFolderView | null): string {
  if (!folder?.path) return '';
  const made = folder.isDefault ? 'Created by Montaro. ' : '';
  const shared = folder.canUpload && folder.shareAdded ? ', and files you add are shared' : '';
  return `${made}Downloads go here${shared}.`;
}

// The sharing of files added to the place's folder.

export function shareAddedLabel(kind: PlaceKind): string {
  return `Share the files I add to this folder with ${kind === 'project' ? 'everyone in the project' : 'the workspace'}`;
}

// After the box: how many added files are shared and how many are still on their way; empty when
// there is no share of them or nothing to say.
export function addedSummary(folder: ProjectFolderView): string {
  if (!folder.docId) return '';
  const parts: string[] = [];
  if (folder.addedFiles > 0) parts.push(`${plural(folder.addedFiles, 'file')} added by you`);
  if (folder.waiting > 0) parts.push(`${plural(folder.waiting, 'file')} still being checked or written`);
  return parts.join(', ');
}

export function heldText(held: number): string {
  if (held <= 0) return '';
  const one = held === 1;
  return `${plural(held, 'file')} ${one ? 'was' : 'were'} here before Montaro shared added files, so nothing you add is shared yet. `
    + `Tick the box to share ${one ? 'it' : 'them'} and what you add from now on.`;
}

const uploadScope: Record<PlaceKind, string> = { project: 'this project', library: 'the asset library', artifacts: 'the artifacts' };

export function noUploadText(kind: PlaceKind): string {
  return `Files you add here stay on this PC: you don't have permission to upload to ${uploadScope[kind]}.`;
}

// Moving a share to another place of the workspace.

export interface PlaceChoice {
  value: string;
  label: string;
}

const projectLabel = (p: { name: string; seriesName?: string }) => (p.seriesName ? `${p.seriesName} › ${p.name}` : p.name);

// The places a share can move to: the library, the artifacts and every open project, its own
// place left out. The asset library's value is the empty text.
export function moveChoices(tree: Tree | null | undefined, current: Place): PlaceChoice[] {
  const here = current ?? '';
  return [
    { value: '', label: 'Asset library' },
    { value: 'artifacts', label: 'Artifacts' },
    ...allProjects(tree).filter((p) => !p.completed).map((p) => ({ value: p.id, label: projectLabel(p) })),
  ].filter((choice) => choice.value !== here);
}

export function placeName(value: string, tree: Tree | null | undefined): string {
  if (value === '') return 'Asset library';
  if (value === 'artifacts') return 'Artifacts';
  const project = allProjects(tree).find((p) => p.id === value);
  return project ? projectLabel(project) : 'a project';
}

const placeKey = (value: string) => (value === '' ? 'library' : value === 'artifacts' ? 'artifacts' : `project:${value}`);

// Who loses and who gains sight of a share's files when it moves from `current` to `target`.
export function moveBody(people: readonly WorkspacePerson[], current: Place, target: string, tree: Tree | null | undefined): string {
  const from = placeKey(current ?? '');
  const to = placeKey(target);
  const editors = editorsOf(people);
  const sees = (p: WorkspacePerson, key: string) => (p.has ?? []).some((k) => k === key);
  const losing = editors.filter((p) => sees(p, from) && !sees(p, to)).map((p) => personName(p.email));
  const gaining = editors.filter((p) => sees(p, to) && !sees(p, from)).map((p) => personName(p.email));
  const they = losing.length > 1 ? 'they all' : 'they';
  let body = losing.length > 0
    ? `${joinWithAnd(losing)} can see ${placeName(current ?? '', tree)} but not ${placeName(target, tree)}, so ${they} will lose access to these files.`
    : 'Nobody loses access to these files.';
  if (gaining.length > 0) body += `\n${joinWithAnd(gaining)} will be able to see them.`;
  return body;
}

// Outcomes.

export function locateText(match: FolderMatch, folderName: string, own: boolean, ownerName: string): string {
  let text = `Found ${match.matched} of ${match.total} files of ${folderName} in that folder, checked with SHA-256.`;
  if (match.differ) {
    text += own
      ? ` ${match.differ} differ from the last check and will be shared as they are now.`
      : ` ${match.differ} differ from ${ownerName}'s and stay as they are.`;
  }
  if (match.links === 1) text += ' The link at the old place now points here, so Resolve projects using the old paths work again.';
  else if (match.links > 1) text += ` ${match.links} links at the old place now point here, so Resolve projects using the old paths work again.`;
  return text + resolveMoveNote(match.resolve);
}

export const moveHereBody = (parent: string): string =>
  `Montaro copies it into ${parent}, checks every copy with SHA-256, and only then removes the old files. Resolve projects opened with Montaro get the new paths; any others will ask you to relink their clips. If OBS records into this folder, choose the new one in OBS too. Close DaVinci Resolve first.`;

export const movedText = (folderName: string, moved: MoveSummary): string =>
  `Moved ${folderName} (${plural(moved.files, 'file')}, ${formatBytes(moved.bytes)}). Every file was verified before the old copy was removed.${resolveMoveNote(moved.resolve)}`;
