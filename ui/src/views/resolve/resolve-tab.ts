// The Resolve tab's words and choices, kept apart from the view so each can be tested alone.

import { formatBytes, plural } from '../../lib/format';
import type {
  CheckedIn, ClipsToDownload, OpenedProject, ProjectVersions, ResolveLaunch, SentVersion, StartedProject, VersionRow,
} from '../../lib/types/resolve';

export const SHOWN_VERSIONS = 5;
export const OPEN_LATEST_MS = 15_000;

// A version's name as people read it: the pack or project-file ending cut off, in any case.
export function displayName(name: string): string {
  return name.replace(/\.montaro-resolve$/i, '').replace(/\.drp$/i, '');
}

export function placeText(folder: string, projectName: string): string {
  return `the “${folder}” folder › “${projectName}”`;
}

// The last part of a Windows or portable path.
function lastPart(path: string): string {
  const cut = Math.max(path.lastIndexOf('\\'), path.lastIndexOf('/'));
  return cut < 0 ? path : path.slice(cut + 1);
}

function firstThree(items: readonly string[]): string {
  return items.slice(0, 3).join(', ') + (items.length > 3 ? '…' : '');
}

export function launchText(launch: ResolveLaunch | null, folder: string, projectName: string, tail: string): string {
  const place = placeText(folder, projectName);
  switch (launch) {
    case 'started':
      return `Resolve is starting. In its Project Manager, open ${place}${tail}.`;
    case 'alreadyRunning':
      return `In Resolve's Project Manager, right-click › Refresh, then open ${place}${tail}.`;
    case 'demo':
      return `Demo: Resolve wasn't started. The project is in Montaro's library at ${place}.`;
    default:
      return `Montaro couldn't find DaVinci Resolve on this PC. Start it yourself and open ${place}${tail}.`;
  }
}

// Clips that will show offline in Resolve: who can mend it, in a sentence; '' for none.
export function offlineNote(offline: readonly string[]): string {
  if (offline.length === 0) return '';
  const names = firstThree(offline.map(lastPart));
  const them = offline.length === 1 ? 'it' : 'them';
  return ` ${plural(offline.length, 'clip')} in no shared folder and not on this PC will show offline in Resolve: ${names}. Whoever has ${them} can share that folder in this project.`;
}

export function openedText(reply: OpenedProject, readOnly: boolean): string {
  if (readOnly) {
    return launchText(reply.launch, reply.folder, reply.projectName, '') +
      " It's a separate copy: changes to it go nowhere." + offlineNote(reply.offline);
  }
  const kept = reply.kept ? ` Your earlier copy had changes that weren't checked in; it's kept in ${reply.kept}.` : '';
  return launchText(reply.launch, reply.folder, reply.projectName, '. When you close it there, Montaro checks it in') +
    kept + offlineNote(reply.offline);
}

// The launches after which the "open" guide may show by itself.
export function guideAfter(launch: ResolveLaunch | null): boolean {
  return launch === 'started' || launch === 'alreadyRunning' || launch === 'demo';
}

export function checkedInText({ released, version }: CheckedIn): string {
  if (released && version) return `Checked in as ${version}. Others can edit it now.`;
  if (released) return 'Nothing had changed, so no new version. Others can edit it now.';
  if (version) {
    return `Checked in as ${version}. It stays yours until it's listed for others (usually within a minute), so nobody opens the version before it.`;
  }
  return 'Nothing had changed. Your last version is still on its way: others can edit it once it\'s listed for them.';
}

export function sentText(reply: SentVersion): { status: string; error: string } {
  let status = `Sent version ${reply.number}: ${reply.name}.`;
  if (reply.remapped !== 0) status += ` ${reply.remapped} clip paths were changed back to the shared folders.`;
  if (reply.handedBack) status += " Handed back once it's listed for everyone.";
  status += ' Others see it within a minute while this PC is on.';
  const n = reply.outside.length;
  const error = n === 0 ? ''
    : `${plural(n, 'clip')} ${n === 1 ? 'is' : 'are'} in no shared folder, so they'll be offline for others: ${firstThree(reply.outside)}. Share their folder in this project.`;
  return { status, error };
}

export function startedText(reply: StartedProject): string {
  const place = placeText(reply.folder, reply.projectName);
  if (reply.fromTemplate) {
    return reply.launch === 'demo'
      ? `Demo: Resolve wasn't started. It would import the template as “${reply.projectName}”.`
      : `Resolve is importing the template as “${reply.projectName}” (if it asks for a name, keep that one). Montaro moves it to ${place} and checks it in as the first version.`;
  }
  return reply.launch === 'demo'
    ? `Demo: Resolve wasn't started. Make a new project named “${reply.projectName}” in Montaro's library.`
    : `In Resolve's Project Manager (Montaro's library), make a New Project named exactly “${reply.projectName}”. Montaro moves it to ${place} and checks it in as the first version.`;
}

export function openedFileText(
  opened: { file: string; launched: boolean; remappedPaths: number }, name: string, mine: boolean, lookOnly: boolean,
): string {
  if (!opened.launched) return `Demo: Resolve wasn't started. It would open ${opened.file}.`;
  const changed = mine ? '' : ` (a copy with ${opened.remappedPaths} paths changed to this PC's folders)`;
  return `Opening ${name} in Resolve${changed}.` + (lookOnly ? ' Only to look: send nothing from it.' : '');
}

export function checkOutText(newest: VersionRow | undefined): string {
  return newest
    ? `Checked out to you. Open the latest version (${displayName(newest.name)}) in Resolve, and send a new version when you're done.`
    : 'Checked out to you.';
}

// What a download-then-open fetches: one version, or clips of shared folders.
export type Needed =
  | { version: Pick<VersionRow, 'docId' | 'path' | 'name' | 'size'> }
  | { clips: Pick<ClipsToDownload, 'docId' | 'paths' | 'bytes'>[] };

export function neededWhat(needed: Needed): string {
  if ('version' in needed) return displayName(needed.version.name);
  return plural(needed.clips.reduce((sum, group) => sum + group.paths.length, 0), 'clip');
}

export function neededQuestion(needed: Needed): { title: string; body: string; ok: string } {
  const what = neededWhat(needed);
  const body = 'version' in needed
    ? `${what} isn't on this PC yet (${formatBytes(needed.version.size)}). Montaro downloads it, checks it, and then opens the project.`
    : `The project uses ${what} that aren't on this PC yet (${formatBytes(needed.clips.reduce((sum, g) => sum + g.bytes, 0))}). Montaro downloads them, checks each one, and then opens the project.`;
  return { title: `Download ${what} and open?`, body, ok: 'Download and open' };
}

// The downloads one needed thing queues: a shared folder and the paths of it.
export function neededPulls(needed: Needed): { docId: string; paths: string[] }[] {
  if ('version' in needed) return [{ docId: needed.version.docId, paths: [needed.version.path] }];
  return needed.clips.map((group) => ({ docId: group.docId, paths: [...group.paths] }));
}

// Where a download-then-open job stands after one look at the downloads list.
export type JobTurn = { kind: 'wait' } | { kind: 'failed'; error: string } | { kind: 'removed' } | { kind: 'done' };

export function jobTurn(ids: readonly number[], pulls: readonly { id: number; status: string; error: string | null }[]): JobTurn {
  const mine = pulls.filter((pull) => ids.includes(pull.id));
  const failed = mine.find((pull) => pull.status === 'failed');
  if (failed) return { kind: 'failed', error: failed.error || 'see Transfers' };
  if (mine.length < ids.length) return { kind: 'removed' };
  if (mine.every((pull) => pull.status === 'done')) return { kind: 'done' };
  return { kind: 'wait' };
}

export function jobFailedText(what: string, error: string): string {
  return `Downloading ${what} failed: ${error}. Nothing was opened.`;
}

export function jobRemovedText(what: string): string {
  return `The download of ${what} was removed from the list, so nothing was opened.`;
}

export function jobQueuedText(what: string): string {
  return `Downloading ${what}. Montaro opens the project when it's here (see Transfers).`;
}

// Which way the tab works in, and the versions it lists for that way.
export function libraryWay(model: ProjectVersions): boolean {
  return model.library.ready;
}

export function folderVersions(model: ProjectVersions): VersionRow[] {
  return model.versions.filter((v) => v.kind === 'folder');
}

export function newestDrp(model: ProjectVersions): VersionRow | undefined {
  return model.versions.find((v) => v.kind === 'drp');
}

// What the page's "Open in Resolve" asks of the tab, once this project's model is loaded.
export type OpenLatest =
  | { kind: 'library'; readOnly: boolean }
  | { kind: 'open'; version: VersionRow }
  | { kind: 'download'; version: VersionRow }
  | { kind: 'none' };

export function openLatestAction(model: ProjectVersions): OpenLatest {
  if (model.library.ready && folderVersions(model).length > 0) {
    const other = model.holder !== null && !model.holder.me;
    return { kind: 'library', readOnly: other };
  }
  const drp = newestDrp(model);
  if (!drp) return { kind: 'none' };
  return drp.here ? { kind: 'open', version: drp } : { kind: 'download', version: drp };
}

// Whether a request to open the latest version is for this project and still fresh.
export function openLatestApplies(
  request: { project: string; at: number } | null, project: string, nowMs: number,
): boolean {
  return request !== null && request.project === project && nowMs - request.at <= OPEN_LATEST_MS;
}

// The status dot before the holder line: this PC has it, another has it, or nobody.
export type HolderDot = 'ok' | 'warn' | 'soft';

export function holderDot(model: ProjectVersions): HolderDot {
  if (model.holder?.me) return 'ok';
  if (model.holder) return 'warn';
  return 'soft';
}

// The one note under the library way's holder line, or ''.
export function libraryNote(model: ProjectVersions): { text: string; checkOut: boolean } {
  const local = model.library.local;
  const holder = model.holder;
  if (local?.open && !local.checkedOut) {
    return {
      text: "It's open in Resolve on this PC without being checked out: changes made now won't reach anyone.",
      checkOut: holder === null,
    };
  }
  if ((holder === null || !holder.me) && local?.modified) {
    return {
      text: "Your copy on this PC has changes that weren't checked in. Open it to edit to check them in, or they're set aside when a newer version arrives.",
      checkOut: false,
    };
  }
  if (local && !local.upToDate && !holder?.me && model.library.latest) {
    return {
      text: `A newer version (${displayName(model.library.latest)}) is put in place on this PC when it's here and the project is closed.`,
      checkOut: false,
    };
  }
  return { text: '', checkOut: false };
}

// "Versions: …" errors belong to loading and go with the next load that works.
export const LOAD_ERROR_PREFIX = 'Versions: ';

export function afterLoad(error: string): string {
  return error.startsWith('Versions:') ? '' : error;
}

// What the tab's words are about: who holds the project, what is on its way, whether the library
// waits for a new project and whether this PC's copy is open. Versions arriving don't count.
export function projectPhase(model: ProjectVersions): string {
  const { holder, library } = model;
  return JSON.stringify([
    holder?.email ?? null, holder?.returning ?? null, library.ready, library.adopt, library.local?.open ?? false,
  ]);
}
