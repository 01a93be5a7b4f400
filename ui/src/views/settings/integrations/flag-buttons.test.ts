import { describe, expect, it } from 'vitest';
import type { ObsBinding } from '../../../lib/types/obs';
import { alreadyOn, buttonLink, canAdd, hasUndo, keyErrorFor, moveUp, newFlagButton, newUndoButton } from './flag-buttons';

const flag = (label: string, key = ''): ObsBinding => ({ key, action: 'flag', label, color: 'Red' });

describe('the flag-button list', () => {
  it('makes new buttons afresh each time', () => {
    expect(newFlagButton()).toEqual({ key: '', action: 'flag', label: '', color: 'Blue' });
    expect(newUndoButton()).toEqual({ key: '', action: 'undo', label: 'Undo last flag', color: '' });
    expect(newFlagButton()).not.toBe(newFlagButton());
  });

  it.each([
    [[flag('a')], true, false],
    [[flag('a'), newUndoButton()], true, true],
    [Array.from({ length: 15 }, (_, i) => flag(`${i}`)), true, false],
    [Array.from({ length: 16 }, (_, i) => flag(`${i}`)), false, false],
  ])('with %#: adding %j, an undo %j', (list, add, undo) => {
    expect(canAdd(list)).toBe(add);
    expect(hasUndo(list)).toBe(undo);
  });

  const list = [flag('Funny', 'F13'), flag('Clip', ''), { ...newUndoButton(), key: 'Ctrl+Alt+Z' }];
  it.each([
    [1, 'F13', 'F13 is already on "Funny".'],
    [1, 'Ctrl+Alt+Z', 'Ctrl+Alt+Z is already on "Undo last flag".'],
    [0, 'F13', ''],
    [1, 'F14', ''],
    [0, '', ''],
  ])('row %i taking %j: %j', (index, key, message) => {
    expect(alreadyOn(list, index, key)).toBe(message);
  });

  it('moves a row up, and leaves the first where it is', () => {
    expect(moveUp(['a', 'b', 'c'], 2)).toEqual(['a', 'c', 'b']);
    expect(moveUp(['a', 'b', 'c'], 0)).toEqual(['a', 'b', 'c']);
  });

  it('links a button by its place from 1, and finds its key error', () => {
    expect(buttonLink('http://127.0.0.1:4465/t/abc/', 2)).toBe('http://127.0.0.1:4465/t/abc/do/3');
    expect(keyErrorFor([[0, 'taken'], [2, 'not a key']], 2)).toBe('not a key');
    expect(keyErrorFor([[0, 'taken']], 1)).toBe('');
  });
});
