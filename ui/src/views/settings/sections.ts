// The settings view's sections in their order, and the one this PC opened last.

import { storageGet, storageSet } from '../../lib/storage';

export type SectionKey = 'general' | 'sharing' | 'resolve' | 'integrations' | 'transcripts' | 'review' | 'storage' | 'advanced';

export interface Section {
  key: SectionKey;
  label: string;
  // what stands in the section while its part of Montaro isn't in this version
  later?: string;
}

export const SECTIONS: readonly Section[] = [
  { key: 'general', label: 'General' },
  { key: 'sharing', label: 'Sharing' },
  { key: 'resolve', label: 'DaVinci Resolve' },
  { key: 'integrations', label: 'Integrations' },
  { key: 'transcripts', label: 'Transcripts', later: 'Transcripts come in a later version of Montaro.' },
  { key: 'review', label: 'Review' },
  { key: 'storage', label: 'Storage' },
  { key: 'advanced', label: 'Advanced' },
];

export const SECTION_KEY = 'settings-section';

// Older builds kept the integrations under this name.
const RENAMED: Readonly<Record<string, SectionKey>> = { recording: 'integrations' };

export function sectionFor(stored: string | null): SectionKey {
  const key = stored === null ? null : (RENAMED[stored] ?? stored);
  return SECTIONS.find((section) => section.key === key)?.key ?? 'general';
}

export const rememberedSection = (): SectionKey => sectionFor(storageGet(SECTION_KEY));

export const rememberSection = (key: SectionKey): void => storageSet(SECTION_KEY, key);

export const sectionOf = (key: SectionKey): Section => SECTIONS.find((section) => section.key === key)!;
