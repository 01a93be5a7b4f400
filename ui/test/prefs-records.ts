// Status records for the preferences panel's tests, each field overridable.

import type { PrefsStatus, SavedPrefs } from '../src/lib/types/prefs';

const NAMES = ['shortcuts', 'layout', 'preferences', 'smart bins', 'workspace', 'ui'];

export const savedPrefs = (over: Partial<SavedPrefs> = {}): SavedPrefs => ({
  standIn: false,
  resolveVersion: '19.1.4',
  exportedAt: 1_767_000_000,
  deviceName: 'Studio',
  labels: ['Keyboard shortcuts', 'Window layout'],
  paths: [],
  ...over,
});

export const prefsStatus = (over: Partial<PrefsStatus> = {}): PrefsStatus => ({
  folder: '/home/sam/.local/share/Resolve/Preferences',
  standIn: false,
  found: true,
  version: '19.1.4',
  files: NAMES.map((name, i) => ({ name, label: name, present: i < 4 })),
  resolveOpen: false,
  saved: null,
  savedError: null,
  backups: [],
  ...over,
});
