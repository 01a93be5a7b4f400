// The tag editor's decisions: what a typed text means, what it suggests, the chips of one or
// several files and which contents each tag change touches.

import type { Asset, TagCount, TagTarget } from '../../lib/types/assets';
import { displayTags, UNTAGGED } from './files';

export const TAG_INPUT_MAX = 200;
const SUGGESTIONS = 6;

export const normaliseTag = (text: string): string => text.toLowerCase().replace(/,/g, ' ').split(/\s+/).filter(Boolean).join(' ');

// Every distinct non-empty tag of a comma-separated text.
export function tagsInText(text: string): string[] {
  return [...new Set(text.split(',').map(normaliseTag).filter(Boolean))];
}

// Lengths more than 2 apart are never close, so they skip the table.
export function editDistance(a: string, b: string): number {
  if (Math.abs(a.length - b.length) > 2) return 9;
  let row = Array.from({ length: b.length + 1 }, (_, j) => j);
  for (let i = 1; i <= a.length; i++) {
    const next = [i];
    for (let j = 1; j <= b.length; j++) {
      next[j] = Math.min(row[j] + 1, next[j - 1] + 1, row[j - 1] + (a[i - 1] === b[j - 1] ? 0 : 1));
    }
    row = next;
  }
  return row[b.length];
}

export interface Suggestion {
  tag: string;
  label: string;
  isNew: boolean;
}

export function suggestions(raw: string, allTags: readonly TagCount[], excluded: ReadonlySet<string>): Suggestion[] {
  const text = normaliseTag(raw);
  if (!text) return [];
  const ranked: { count: TagCount; rank: number }[] = [];
  for (const count of allTags) {
    if (excluded.has(count.tag) || count.tag === UNTAGGED) continue;
    let rank: number;
    if (count.tag === text) rank = -1;
    else if (count.tag.startsWith(text)) rank = 0;
    else if (text.length >= 3 && editDistance(text, count.tag) <= 2) rank = 1;
    else if (count.tag.includes(text)) rank = 2;
    else continue;
    ranked.push({ count, rank });
  }
  ranked.sort((a, b) => a.rank - b.rank || b.count.n - a.count.n);
  const list: Suggestion[] = ranked
    .slice(0, SUGGESTIONS)
    .map(({ count }) => ({ tag: count.tag, label: `${count.tag} used ${count.n}×`, isNew: false }));
  if (!ranked.some(({ rank }) => rank === -1) && !excluded.has(text) && text !== UNTAGGED) {
    list.push({ tag: text, label: `Add “${text}” as a new tag`, isNew: true });
  }
  return list;
}

export interface TagChip {
  tag: string;
  n: number;
  removable: boolean;
  auto: boolean;
}

export function editorChips(files: readonly Asset[]): TagChip[] {
  const chips = new Map<string, TagChip & { autoEverywhere: boolean }>();
  for (const file of files) {
    for (const tag of displayTags(file)) {
      const isAuto = tag === file.autoTag;
      const chip = chips.get(tag) ?? { tag, n: 0, removable: false, auto: false, autoEverywhere: true };
      chip.n++;
      chip.removable = chip.removable || (!isAuto && tag !== UNTAGGED);
      chip.autoEverywhere = chip.autoEverywhere && isAuto;
      chips.set(tag, chip);
    }
  }
  const list = [...chips.values()].map(({ autoEverywhere, ...chip }) => ({ ...chip, auto: autoEverywhere }));
  list.sort((a, b) => Number(b.auto) - Number(a.auto) || b.n - a.n || a.tag.localeCompare(b.tag));
  return list;
}

// The tags every target already carries, which no suggestion offers again.
export function tagsOnAll(files: readonly Asset[]): Set<string> {
  if (files.length === 1) return new Set(files[0].tags);
  return new Set(editorChips(files).filter((chip) => chip.n === files.length).map((chip) => chip.tag));
}

// The contents that one tag change touches, each once: an add goes to those without the tag,
// a remove to those with it.
export function tagTargets(files: readonly Asset[], tag: string, on: boolean): TagTarget[] {
  const seen = new Set<string>();
  const targets: TagTarget[] = [];
  for (const file of files) {
    if (file.tags.includes(tag) === on || seen.has(file.blake3)) continue;
    seen.add(file.blake3);
    targets.push({ asset: file.blake3, name: file.name });
  }
  return targets;
}
