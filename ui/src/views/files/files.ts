// What the files browser decides about its files: state, labels, tags, filter, sort, chips,
// holders and the texts of the list. No components and no commands here.

import { personName } from '../../lib/people.svelte';
import type { Asset, TagCount } from '../../lib/types/assets';
import type { Pull } from '../../lib/types/pulls';
import type { ShareHolder } from '../../lib/types/storage';
import type { WorkspaceId } from '../../lib/types/common';

export const UNTAGGED = 'untagged';
export const PAGE_SIZE = 300;

export type FileState = 'here' | 'coming' | 'away';
export type ViewMode = 'large' | 'medium' | 'list' | 'details';
export type SortKey = 'name' | 'modified' | 'type' | 'size';

export const views: readonly { id: ViewMode; label: string; icon: string }[] = [
  { id: 'large', label: 'Large icons', icon: 'view-large' },
  { id: 'medium', label: 'Medium icons', icon: 'view-medium' },
  { id: 'list', label: 'List', icon: 'view-list' },
  { id: 'details', label: 'Details', icon: 'view-details' },
];

export const sorts: readonly { id: SortKey; label: string }[] = [
  { id: 'name', label: 'Name' },
  { id: 'modified', label: 'Date modified' },
  { id: 'type', label: 'Type' },
  { id: 'size', label: 'Size' },
];

export const stateTexts: Record<FileState, string> = {
  here: 'On this PC',
  coming: 'Downloading to this PC',
  away: 'Only on another PC: download it to use it here',
};

export const stateIcons: Record<FileState, string> = { here: 'here', coming: 'changed', away: 'cloud' };

export const keyOf = (asset: Pick<Asset, 'docId' | 'path'>): string => `${asset.docId}|${asset.path}`;

const KIND_LABELS: Record<string, string> = { video: 'Video', image: 'Picture', audio: 'Sound' };

export function typeLabel(asset: Asset): string {
  return asset.artifact?.typeLabel || KIND_LABELS[asset.kind] || 'File';
}

export function userTags(asset: Asset): string[] {
  return asset.tags.filter((tag) => tag !== asset.autoTag && tag !== UNTAGGED);
}

// The type tag first when the file carries it, then its own; `untagged` when it has none of its own.
export function displayTags(asset: Asset): string[] {
  const own = userTags(asset);
  const auto = asset.autoTag && asset.tags.includes(asset.autoTag) ? [asset.autoTag] : [];
  return [...auto, ...(own.length ? own : [UNTAGGED])];
}

const LIVE = new Set(['running', 'queued', 'waiting']);

export function activeDownloads(pulls: readonly Pull[], workspace: WorkspaceId): Pull[] {
  return pulls.filter((pull) => LIVE.has(pull.status) && String(pull.workspaceId) === String(workspace));
}

export function covers(pull: Pick<Pull, 'docId' | 'paths'>, asset: Asset): boolean {
  return pull.docId === asset.docId && (pull.paths === null || pull.paths.includes(asset.path));
}

export function fileState(asset: Asset, downloads: readonly Pull[]): FileState {
  if (asset.here) return 'here';
  return downloads.some((pull) => covers(pull, asset)) ? 'coming' : 'away';
}

export const downloadable = (asset: Asset, state: FileState) => !asset.here && !asset.mine && state !== 'coming';
export const offloadable = (asset: Asset) => asset.here && !asset.mine && !asset.usedBy;
export const playable = (asset: Asset) => asset.here && (asset.kind === 'video' || asset.kind === 'audio');
export const isDrp = (asset: Pick<Asset, 'name'>) => asset.name.toLowerCase().endsWith('.drp');

const OPENABLE_EXTENSIONS = new Set(['pdf', 'txt', 'srt', 'vtt', 'csv']);

export function openable(asset: Asset): boolean {
  if (asset.kind === 'video' || asset.kind === 'audio' || asset.kind === 'image') return true;
  const dot = asset.name.lastIndexOf('.');
  return dot >= 0 && OPENABLE_EXTENSIONS.has(asset.name.slice(dot + 1).toLowerCase());
}

// What a double click or Enter does with a file that is here.
export function openAction(asset: Asset): 'resolve' | 'open' | null {
  if (!asset.here) return null;
  if (isDrp(asset)) return 'resolve';
  return openable(asset) ? 'open' : null;
}

// Version packs belong to the Resolve tab of a project, not to its files.
export function withoutVersions(assets: readonly Asset[], project: string | null): { assets: Asset[]; versions: number } {
  if (project === null || project === 'artifacts') return { assets: [...assets], versions: 0 };
  const kept = assets.filter((asset) => !asset.path.toLowerCase().endsWith('.montaro-resolve'));
  return { assets: kept, versions: assets.length - kept.length };
}

export const searchTerms = (text: string): string[] => text.toLowerCase().split(/\s+/).filter(Boolean);

export function matches(asset: Asset, terms: readonly string[], typeFilter: string): boolean {
  if (typeFilter && asset.artifact?.typeLabel !== typeFilter) return false;
  const tags = displayTags(asset);
  const path = asset.path.toLowerCase();
  const folder = asset.folderName.toLowerCase();
  const type = typeLabel(asset).toLowerCase();
  return terms.every(
    (term) =>
      tags.some((tag) => tag.startsWith(term)) || path.includes(term) || folder.includes(term) || type.includes(term),
  );
}

const collator = new Intl.Collator(undefined, { numeric: true, sensitivity: 'base' });
const byName = (a: Asset, b: Asset) => collator.compare(a.name, b.name);

const ORDERS: Record<SortKey, (a: Asset, b: Asset) => number> = {
  name: byName,
  modified: (a, b) => a.modifiedMs - b.modifiedMs || byName(a, b),
  size: (a, b) => a.size - b.size || byName(a, b),
  type: (a, b) => collator.compare(typeLabel(a), typeLabel(b)) || byName(a, b),
};

export function sortAssets(assets: readonly Asset[], sort: string, desc: boolean): Asset[] {
  const sorted = [...assets].sort(ORDERS[sort as SortKey] ?? byName);
  return desc ? sorted.reverse() : sorted;
}

export interface Chip {
  label: string;
  n: number;
}

// The artifact types with their counts; none unless there are at least two.
export function typeChips(assets: readonly Asset[]): Chip[] {
  const counts = new Map<string, number>();
  for (const asset of assets) {
    const label = asset.artifact?.typeLabel;
    if (label) counts.set(label, (counts.get(label) ?? 0) + 1);
  }
  const chips = [...counts].map(([label, n]) => ({ label, n }));
  chips.sort((a, b) => b.n - a.n || collator.compare(a.label, b.label));
  return chips.length >= 2 ? chips : [];
}

export function tagChips(all: readonly Asset[], shown: readonly Asset[], terms: readonly string[]): Chip[] {
  const counts = new Map<string, number>();
  for (const asset of shown) for (const tag of displayTags(asset)) counts.set(tag, (counts.get(tag) ?? 0) + 1);
  // A searched tag that the search itself filtered away stays, so it can be switched off.
  for (const term of terms) {
    if (!counts.has(term) && all.some((asset) => displayTags(asset).includes(term))) counts.set(term, 0);
  }
  const searched = new Set(terms);
  const chips = [...counts].map(([label, n]) => ({ label, n }));
  const rank = (chip: Chip) => (searched.has(chip.label) ? 0 : chip.label === UNTAGGED ? 2 : 1);
  chips.sort((a, b) => rank(a) - rank(b) || b.n - a.n || collator.compare(a.label, b.label));
  return chips;
}

// The search text with the tag switched on or off.
export function toggleTerm(text: string, tag: string): string {
  const terms = searchTerms(text);
  return (terms.includes(tag) ? terms.filter((term) => term !== tag) : [...terms, tag]).join(' ');
}

const pad2 = (n: number) => String(n).padStart(2, '0');

export function durationText(seconds: number | null | undefined): string {
  if (!seconds || !Number.isFinite(seconds)) return '';
  const total = Math.round(seconds);
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  return h > 0 ? `${h}:${pad2(m)}:${pad2(s)}` : `${m}:${pad2(s)}`;
}

// Preview positions: minutes and two-digit seconds, "0:00" when unknown.
export function positionText(seconds: number | null | undefined): string {
  const total = seconds && Number.isFinite(seconds) ? Math.floor(seconds) : 0;
  return `${Math.floor(total / 60)}:${pad2(total % 60)}`;
}

export interface MediaFacts {
  d: number;
  w: number;
  h: number;
}

export function formatText(asset: Asset, media: MediaFacts | undefined): string {
  return asset.kind === 'video' && media?.h ? `${media.w}×${media.h}` : typeLabel(asset);
}

export interface Holder {
  email: string;
  thisPc: boolean;
  sharer: boolean;
  devices: string[];
}

// Who holds a copy: the sharer, then everyone whose holdings cover the file, one entry a person.
export function holdersOf(asset: Asset, holdings: readonly ShareHolder[]): Holder[] {
  const found: Holder[] = [];
  const byEmail = new Map<string, Holder>();
  const sharerKey = asset.ownerEmail.toLowerCase();
  if (asset.ownerEmail) {
    const sharer = { email: asset.ownerEmail, thisPc: asset.mine, sharer: true, devices: [] };
    found.push(sharer);
    byEmail.set(sharerKey, sharer);
  }
  for (const record of holdings) {
    if (record.docId !== asset.docId || !record.person) continue;
    if (!record.all && !(record.paths ?? []).includes(asset.path)) continue;
    const key = record.person.toLowerCase();
    let holder = byEmail.get(key);
    if (!holder) {
      holder = { email: record.person, thisPc: false, sharer: key === sharerKey, devices: [] };
      byEmail.set(key, holder);
      found.push(holder);
    }
    holder.thisPc = holder.thisPc || record.thisPc;
    if (record.device) holder.devices.push(record.device);
  }
  const rank = (holder: Holder) => (holder.sharer ? 0 : holder.thisPc ? 1 : 2);
  return found.map((holder, i) => ({ holder, i })).sort((a, b) => rank(a.holder) - rank(b.holder) || a.i - b.i)
    .map(({ holder }) => holder);
}

export function holderText(holders: readonly Holder[]): string {
  return holders.map((holder) => (holder.thisPc ? 'this PC' : `${personName(holder.email)}'s PC`)).join(', ');
}

export function itemTooltip(asset: Asset): string {
  return asset.here
    ? `${asset.path}\nDrag into Resolve or a folder`
    : `${asset.path}\nNot on this PC yet: download it first`;
}

export function scopeTitle(project: string | null): string {
  if (project === 'artifacts') return 'Artifacts';
  return project === null ? 'Asset library' : 'Files';
}

export const totalSize = (assets: readonly Asset[]) => assets.reduce((sum, asset) => sum + asset.size, 0);

export const tagsOf = (counts: readonly TagCount[]) => counts.map((count) => count.tag);
