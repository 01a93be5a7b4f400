// One of this PC's shares in words: its state, its last check and the files still being written.

import { plural } from '../../lib/format';
import type { Share, ShareStatus } from '../../lib/types/shares';

const BADGES: Partial<Record<ShareStatus, string>> = { indexing: 'Checking files', waiting: 'Waiting', failed: 'Failed' };

// The badge of a share that is not simply sharing.
export const statusBadge = (status: ShareStatus): string => (status === 'sharing' ? '' : (BADGES[status] ?? status));

function age(secs: number): string {
  if (secs < 60) return 'just now';
  if (secs < 3600) return `${Math.round(secs / 60)} min ago`;
  return `${Math.round(secs / 3600)} h ago`;
}

export function checkedLine(share: Pick<Share, 'pending' | 'lastHashedFiles' | 'lastReusedFiles' | 'publishedAgoSecs'>): string {
  const all = share.pending.length === 0 ? 'All ' : '';
  const reused = share.lastReusedFiles ? ` (${share.lastReusedFiles} unchanged since the time before)` : '';
  return `${all}${plural(share.lastHashedFiles + share.lastReusedFiles, 'file')} checked ${age(share.publishedAgoSecs ?? 0)}${reused}`;
}

export function pendingLine(pending: readonly string[]): string {
  const one = pending.length === 1;
  const names = pending.slice(0, 3).join(', ') + (pending.length > 3 ? '…' : '');
  return `${pending.length} ${one ? 'file is' : 'files are'} still being checked or written. ${one ? "It's" : "They're"} added by ${one ? 'itself' : 'themselves'}: ${names}`;
}
