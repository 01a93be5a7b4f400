// What the file picker of a shared folder lists: the files matching the find text, grouped by
// sub-folder, as many as the shown count allows, and how the ticks stand per group.

import type { CatalogItem } from '../../lib/types/app';

// Files listed at first, and added each time the user asks for more.
export const PAGE = 300;
// Up to this many files the whole list fits at a glance, so there is no find box.
export const FIND_FROM = 12;

export interface PickerFile {
  path: string;
  // the part after the last "/"
  name: string;
  size: number;
  here: boolean;
}

export interface PickerGroup {
  // the part before the last "/"; empty for the files at the top
  folder: string;
  files: PickerFile[];
}

export interface ShownGroup extends PickerGroup {
  shown: PickerFile[];
}

export interface PickerPage {
  groups: ShownGroup[];
  // the files left out of the page
  more: number;
}

export type TickState = 'all' | 'some' | 'none';

const folderOrder = new Intl.Collator(undefined, { numeric: true });

export function pickerFiles(catalog: readonly Pick<CatalogItem, 'path' | 'size'>[] | null | undefined, haveIndex: readonly number[] | null | undefined): PickerFile[] {
  const held = new Set(haveIndex ?? []);
  return (catalog ?? []).map(({ path, size }, i) => ({ path, name: path.slice(path.lastIndexOf('/') + 1), size, here: held.has(i) }));
}

export const findTerms = (text: string): string[] => text.toLowerCase().split(/\s+/).filter((term) => term !== '');

export function findFiles(files: readonly PickerFile[], text: string): PickerFile[] {
  const terms = findTerms(text);
  if (terms.length === 0) return [...files];
  return files.filter((file) => {
    const path = file.path.toLowerCase();
    return terms.every((term) => path.includes(term));
  });
}

// Groups in folder order, each with its files in catalog order.
export function groupFiles(files: readonly PickerFile[]): PickerGroup[] {
  const groups = new Map<string, PickerFile[]>();
  for (const file of files) {
    const cut = file.path.lastIndexOf('/');
    const folder = cut < 0 ? '' : file.path.slice(0, cut);
    const group = groups.get(folder);
    if (group) group.push(file);
    else groups.set(folder, [file]);
  }
  return [...groups]
    .map(([folder, list]) => ({ folder, files: list }))
    .sort((a, b) => folderOrder.compare(a.folder, b.folder));
}

// Spends the shown count group by group: a group shows what is left of it and costs its files and
// its header, so once it runs out the later groups stay out whole.
export function pageGroups(groups: readonly PickerGroup[], count: number): PickerPage {
  let left = count;
  let more = 0;
  const shown: ShownGroup[] = [];
  for (const group of groups) {
    if (left <= 0) {
      more += group.files.length;
      continue;
    }
    const part = group.files.slice(0, left);
    shown.push({ ...group, shown: part });
    more += group.files.length - part.length;
    left -= group.files.length + 1;
  }
  return { groups: shown, more };
}

export function tickState(files: readonly PickerFile[], ticked: ReadonlySet<string>): TickState {
  const on = files.filter((file) => ticked.has(file.path)).length;
  return on === 0 ? 'none' : on === files.length ? 'all' : 'some';
}

// A group's box ticks every file of the group, shown or not, unless all are ticked already.
export function tickGroup(ticked: ReadonlySet<string>, files: readonly PickerFile[]): Set<string> {
  const next = new Set(ticked);
  const off = tickState(files, ticked) === 'all';
  for (const file of files) {
    if (off) next.delete(file.path);
    else next.add(file.path);
  }
  return next;
}

export function tickFile(ticked: ReadonlySet<string>, path: string, on: boolean): Set<string> {
  const next = new Set(ticked);
  if (on) next.add(path);
  else next.delete(path);
  return next;
}

// The ticked files split by what can be done with them: fetched when away, offloaded when here.
export function chosenFiles(files: readonly PickerFile[], ticked: ReadonlySet<string>): { away: PickerFile[]; here: PickerFile[] } {
  const picked = files.filter((file) => ticked.has(file.path));
  return { away: picked.filter((file) => !file.here), here: picked.filter((file) => file.here) };
}

export const totalSize = (files: readonly PickerFile[]): number => files.reduce((sum, file) => sum + file.size, 0);
