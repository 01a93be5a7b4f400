// The rules of the flag-button list the page keeps before the core stores it.

import type { ObsBinding } from '../../../lib/types/obs';

export const MAX_BUTTONS = 16;
export const LABEL_MAX = 60;

export const newFlagButton = (): ObsBinding => ({ key: '', action: 'flag', label: '', color: 'Blue' });
export const newUndoButton = (): ObsBinding => ({ key: '', action: 'undo', label: 'Undo last flag', color: '' });

export const hasUndo = (list: readonly ObsBinding[]): boolean => list.some((b) => b.action === 'undo');
export const canAdd = (list: readonly ObsBinding[]): boolean => list.length < MAX_BUTTONS;

// Why `key` can't go on button `index`, or "" when no other button has it.
export function alreadyOn(list: readonly ObsBinding[], index: number, key: string): string {
  const other = list.findIndex((b, i) => i !== index && b.key !== '' && b.key === key);
  return other < 0 ? '' : `${key} is already on "${list[other].label}".`;
}

// The dock address ends in "/"; buttons count from 1 there.
export const buttonLink = (dockUrl: string, index: number): string => `${dockUrl}do/${index + 1}`;

export function moveUp<T>(list: readonly T[], index: number): T[] {
  if (index <= 0 || index >= list.length) return [...list];
  const moved = [...list];
  [moved[index - 1], moved[index]] = [moved[index], moved[index - 1]];
  return moved;
}

export const keyErrorFor = (errors: readonly [number, string][], index: number): string =>
  errors.find(([i]) => i === index)?.[1] ?? '';
