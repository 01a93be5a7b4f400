// The texts and checks of the general and advanced sections.

import { formatBytes } from '../../lib/format';
import type { DownloadsFolder } from '../../lib/types/pulls';

export const DOWNLOADS_SAVED =
  "Saved. New downloads go here. To move what's already downloaded, use Change folder… on the project's Folders tab.";
export const SERVER_SAVED = 'Saved. Sign in to this server.';
export const REPORT_COPIED_MS = 2000;

// The core leaves the free space out for a folder off the fixed drives.
export function freeLine(folder: Pick<DownloadsFolder, 'free'> | { free?: number | null }): string {
  return typeof folder.free === 'number' ? `${formatBytes(folder.free)} free on that drive` : '';
}

export const canUseServer = (typed: string, inUse: string): boolean => typed.trim() !== '' && typed.trim() !== inUse;
