import { describe, expect, it } from 'vitest';
import { formatDateTime } from '../../../lib/format';
import type { PrefsStatus, SavedPrefs } from '../../../lib/types/prefs';
import {
  backupLine, backupsLink, canImport, canRestore, canSave, majorVersionWarning, missingFoldersWarning, restoreBody, savedLine,
  standInRefused, thisPcLine,
} from './prefs';
import { prefsStatus, savedPrefs } from '../../../../test/prefs-records';

describe('the preferences in words', () => {
  it.each([
    ['19.1.4', [true, true, false, true, false, false], 'Resolve 19.1.4 · 3 of 6 files'],
    ['', [false, false, false, false, false, false], 'Resolve (version unknown) · 0 of 6 files'],
  ])('tells this PC with Resolve %j', (version, present, line) => {
    const files = present.map((here, i) => ({ name: `f${i}`, label: `File ${i}`, present: here }));
    expect(thisPcLine(prefsStatus({ version, files }))).toBe(line);
  });

  it.each([
    ['20.0', `From Studio, ${formatDateTime(1_767_000_000)} · Resolve 20.0`],
    ['', `From Studio, ${formatDateTime(1_767_000_000)} · Resolve (version unknown)`],
  ])('tells what was saved from Resolve %j', (resolveVersion, line) => {
    expect(savedLine(savedPrefs({ resolveVersion }))).toBe(line);
  });

  it.each([
    ['19.1.4', '20.0', 'These were saved from Resolve 19.1.4; this PC has 20.0. Preferences from another major version may not load correctly.'],
    ['19.1.4', '19.0.2', ''],
    ['', '20.0', ''],
    ['19.1.4', '', ''],
    ['19', '19.2', ''],
    ['9.0', '19.0', 'These were saved from Resolve 9.0; this PC has 19.0. Preferences from another major version may not load correctly.'],
  ])('warns of a major version saved %j against %j here: %j', (saved, here, warning) => {
    expect(majorVersionWarning(prefsStatus({ version: here, saved: savedPrefs({ resolveVersion: saved }) }))).toBe(warning);
  });

  it('gives no version warning with nothing saved', () => {
    expect(majorVersionWarning(prefsStatus({ version: '20.0', saved: null }))).toBe('');
  });

  it.each([
    [[], ''],
    [[{ path: '/mnt/cache', exists: true }], ''],
    [[{ path: '/mnt/cache', exists: false }, { path: '/home/sam/Gallery', exists: true }],
      "The saved preferences point to a folder this PC does not have: /mnt/cache. Resolve will ask, or use its default, until you change it in Resolve's preferences."],
    [[{ path: '/mnt/cache', exists: false }, { path: '/mnt/gallery', exists: false }],
      "The saved preferences point to folders this PC does not have: /mnt/cache, /mnt/gallery. Resolve will ask, or use its default, until you change it in Resolve's preferences."],
  ])('names the missing folders of %j', (paths, warning) => {
    expect(missingFoldersWarning(paths)).toBe(warning);
  });

  const saved = (over: Partial<SavedPrefs> = {}) => savedPrefs(over);
  it.each<[string, Partial<PrefsStatus>, boolean, { save: boolean; import: boolean; restore: boolean; refused: boolean }]>([
    ['a normal PC with preferences saved', { saved: saved() }, false, { save: true, import: true, restore: true, refused: false }],
    ['a busy panel', { saved: saved() }, true, { save: false, import: false, restore: false, refused: false }],
    ['no folder here', { found: false, saved: saved() }, false, { save: false, import: true, restore: true, refused: false }],
    ['nothing saved', { saved: null }, false, { save: true, import: false, restore: true, refused: false }],
    ['Resolve open', { resolveOpen: true, saved: saved() }, false, { save: true, import: false, restore: false, refused: false }],
    ['stand-in preferences on a normal PC', { saved: saved({ standIn: true }) }, false, { save: true, import: false, restore: true, refused: true }],
    ['stand-in preferences in a demo', { standIn: true, saved: saved({ standIn: true }) }, false, { save: true, import: true, restore: true, refused: false }],
    ['real preferences in a demo', { standIn: true, saved: saved() }, false, { save: true, import: true, restore: true, refused: false }],
  ])('allows on %s', (_, over, busy, allowed) => {
    const status = prefsStatus(over);
    expect({ save: canSave(status, busy), import: canImport(status, busy), restore: canRestore(status, busy), refused: standInRefused(status) })
      .toEqual(allowed);
  });

  it.each([
    ['19.1.4', `${formatDateTime(1_767_100_000)} · Before import · 4 files · Resolve 19.1.4`],
    ['', `${formatDateTime(1_767_100_000)} · Before import · 4 files`],
  ])('lists a backup from Resolve %j', (resolveVersion, line) => {
    expect(backupLine({ id: 'b1', madeAt: 1_767_100_000, reason: 'Before import', files: 4, resolveVersion })).toBe(line);
  });

  it('asks about a restore by the backup\'s date and names the link by its state', () => {
    expect(restoreBody({ id: 'b1', madeAt: 1_767_100_000, reason: 'Before import', files: 4, resolveVersion: '' })).toBe(
      `Puts back the preferences backed up on ${formatDateTime(1_767_100_000)}. The current ones are backed up first.`);
    expect([backupsLink(false, 1), backupsLink(true, 3)]).toEqual(['Show backups (1)', 'Hide backups (3)']);
  });
});
