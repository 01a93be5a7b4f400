// What the activity panel derives from the feed: its rows, each entry's sentence, the news mark,
// whether the panel starts collapsed and the title of the place it shows.

import { dayLabel, fixPlurals } from '../../lib/format';
import { namesForEmails, personName } from '../../lib/people.svelte';
import type { Selection } from '../../lib/store.svelte';
import type { Workspace } from '../../lib/types/app';
import type { WorkspaceId } from '../../lib/types/common';
import type { ActivityEntry, Tree } from '../../lib/types/structure';
import { findProject, findSeries } from '../workspace/page';

export const COLLAPSED_KEY = 'activity-collapsed';
export const SEEN_KEY = 'activity-seen';
export const RELOAD_MS = 15_000;

// A "changed" entry this soon after a "shared" one is the same publish, told twice.
const SHARE_FOLD_SECS = 600;
const FEW_ENTRIES = 10;
const WIDE_WINDOW = 1400;

export interface SentenceContext {
  tree: (workspace: WorkspaceId | null) => Tree | null | undefined;
}

export interface RowContext extends SentenceContext {
  owns: (workspace: WorkspaceId | null) => boolean;
  nowMs?: number;
}

export interface Sentence {
  text: string;
  verified: boolean;
}

export type ActivityRow =
  | { type: 'day'; key: string; label: string }
  | { type: 'entry'; key: string; entry: ActivityEntry; text: string; verified: boolean };

const ITEM_ID = /\b(series|project):([A-Za-z0-9_-]+)/g;
const PLACE_WORDS: readonly [RegExp, string][] = [
  [/\bon ws\b/g, 'on the whole workspace'],
  [/\bon library\b/g, 'on the asset library'],
  [/\bon artifacts\b/g, 'on the artifacts'],
];
const SHARING = /^Sharing (.+): \d+ file(?:s|\(s\))?, [^,]+$/;
// Share entries that named the sharing PC's path before they named the folder; the path stays
// that PC's business, so only its last part shows.
const SHARE_PATH = /^(\d+ new or changed files? in |\d+ files? no longer in |Stopped sharing )(.+)$/;
const ABSOLUTE = /^(?:\/|[A-Za-z]:[\\/]|\\\\)/;
const folderOnly = (folder: string) =>
  ABSOLUTE.test(folder) ? (folder.split(/[\\/]/).filter(Boolean).pop() ?? folder) : folder;
const WORKING_ON_IT = /: others see that you're working on it$/;
const IMPORTED = /^Imported Resolve preferences from .+ \((\d+ files?)\)/;
const SHA_CHECKED = /,? SHA-256 checked$/;
const REFUSED_CONNECT = /^Refused (.+?): tried to connect$/;
const REFUSED_DOWNLOAD = /^Refused (.+?): tried to download.*$/;
const PAST_TENSE_START = /^[A-Z][a-z]*ed\b/;
// A download of theirs that the sharing PC refused: told with their name, it must not read as if
// they did the refusing.
const REFUSED_BY_SENDER = /^Refused by the other PC: (.+)$/;

function itemName(tree: Tree | null | undefined, kind: string, id: string): string {
  const found = kind === 'series' ? findSeries(tree, id) : findProject(tree, id);
  return found?.name ? `the ${kind} ${found.name}` : `a ${kind}`;
}

export function sentenceOf(entry: ActivityEntry, context: SentenceContext): Sentence {
  let text = entry.text ?? '';
  if (entry.kind !== 'signin') text = namesForEmails(text);

  const tree = context.tree(entry.workspace);
  text = text.replace(ITEM_ID, (_, kind: string, id: string) => itemName(tree, kind, id));
  for (const [words, phrase] of PLACE_WORDS) text = text.replace(words, phrase);

  text = text.replace(/^Pulled\b/, 'Downloaded');
  text = text.replace(SHARING, (_, folder: string) => `Shared ${folderOnly(folder)}`);
  text = fixPlurals(text.replace(SHARE_PATH, (_, head: string, folder: string) => head + folderOnly(folder)));
  if (!entry.mine) text = text.replace(WORKING_ON_IT, '');
  text = text.replace(IMPORTED, 'Imported your saved Resolve preferences ($1)');

  let verified = text.includes('every file verified');
  if (SHA_CHECKED.test(text)) {
    text = text.replace(SHA_CHECKED, ', verified');
    verified = true;
  }

  if (entry.kind === 'refused') {
    text = text
      .replace(REFUSED_CONNECT, 'Blocked a connection from $1: not in this workspace')
      .replace(REFUSED_DOWNLOAD, 'Blocked a download by $1: not allowed on that folder');
  }

  if (!entry.mine) {
    const name = personName(entry.who);
    const refused = REFUSED_BY_SENDER.exec(text);
    if (refused) text = `${name} was refused ${refused[1]} by the sharing PC`;
    else text = PAST_TENSE_START.test(text) ? `${name} ${text[0].toLowerCase()}${text.slice(1)}` : `${name}: ${text}`;
  }
  return { text, verified };
}

// Folds a "changed" entry into the "shared" entry just before it in time, by the same side.
function foldedIntoShare(entry: ActivityEntry, next: ActivityEntry | undefined): boolean {
  return (
    entry.kind === 'changed' &&
    next?.kind === 'shared' &&
    next.mine === entry.mine &&
    entry.at - next.at < SHARE_FOLD_SECS
  );
}

// The entries (newest first) as the list shows them, with a heading at each new day.
export function activityRows(entries: readonly ActivityEntry[], context: RowContext): ActivityRow[] {
  const rows: ActivityRow[] = [];
  let heading: string | null = null;
  entries.forEach((entry, i) => {
    if (entry.kind === 'refused' && !entry.mine && !context.owns(entry.workspace)) return;
    if (foldedIntoShare(entry, entries[i + 1])) return;
    const day = dayLabel(entry.at, context.nowMs);
    if (day !== heading) {
      heading = day;
      rows.push({ type: 'day', key: `day:${i}`, label: day });
    }
    rows.push({ type: 'entry', key: `entry:${i}`, entry, ...sentenceOf(entry, context) });
  });
  return rows;
}

export function hasNews(entries: readonly ActivityEntry[], seen: number): boolean {
  return entries.some((e) => e.kind !== 'signin' && !e.mine && e.at > seen);
}

// "1" collapsed, "0" open, anything else: never chosen.
export function storedChoice(text: string | null): boolean | null {
  if (text === '1') return true;
  if (text === '0') return false;
  return null;
}

export function seenMark(text: string | null): number {
  const value = Number(text ?? 0);
  return Number.isFinite(value) && value > 0 ? value : 0;
}

export function isCollapsed(options: { stored: boolean | null; loaded: boolean; entries: number; width: number }): boolean {
  if (options.stored !== null) return options.stored;
  if (!options.loaded) return false;
  return options.entries < FEW_ENTRIES || options.width < WIDE_WINDOW;
}

export function scopeTitle(scope: Selection, list: readonly Workspace[], trees: Record<string, Tree>): string {
  const tree = scope.workspace === undefined ? undefined : trees[String(scope.workspace)];
  switch (scope.kind) {
    case 'workspace':
      return list.find((w) => String(w.id) === String(scope.workspace))?.name || 'This workspace';
    case 'library':
      return 'Asset library';
    case 'artifacts':
      return 'Artifacts';
    case 'series':
      return findSeries(tree, scope.id ?? '')?.name || 'Series';
    case 'project':
      return findProject(tree, scope.id ?? '')?.name || 'Project';
    default:
      return 'All activity';
  }
}

const KIND_ICONS: Record<string, string> = {
  pulled: 'download',
  checked: 'check',
  queued: 'queued',
  waiting: 'waiting',
  failed: 'alert',
  shared: 'share',
  changed: 'changed',
  unshared: 'unshare',
  signin: 'signin',
  structure: 'structure',
  access: 'shield',
  refused: 'blocked',
  tagged: 'tag',
  copied: 'copy',
  installed: 'installed',
  prefs: 'sliders',
  noted: 'note',
  board: 'board',
  flag: 'flag',
  clip: 'clip',
};

export const kindIcon = (kind: string): string => KIND_ICONS[kind] ?? KIND_ICONS.structure;

// Who the row's avatar shows: the user for their own entries, else the author; none for
// refusals and failures, which show their warning icon instead.
export function actorOf(entry: ActivityEntry, selfEmail: string): string | null {
  if (entry.kind === 'refused' || entry.kind === 'failed') return null;
  const actor = entry.mine ? selfEmail : entry.who;
  return actor ? actor : null;
}
