import { describe, expect, it } from 'vitest';
import { checkedLine, pendingLine, statusBadge } from './share-facts';

describe('a share in words', () => {
  it.each([
    [5400, [], 0, 'All 4 files checked 2 h ago'],
    [90, ['a'], 0, '4 files checked 2 min ago'],
    [5, [], 3, 'All 7 files checked just now (3 unchanged since the time before)'],
  ])('checked %i s ago', (secs, pending, reused, text) => {
    expect(checkedLine({ publishedAgoSecs: secs, pending, lastHashedFiles: 4, lastReusedFiles: reused })).toBe(text);
  });

  it('lists three pending files and an ellipsis, in the singular for one', () => {
    expect(pendingLine(['a', 'b', 'c', 'd'])).toBe("4 files are still being checked or written. They're added by themselves: a, b, c…");
    expect(pendingLine(['a'])).toBe("1 file is still being checked or written. It's added by itself: a");
  });

  it('badges every state but sharing', () => {
    expect(['sharing', 'indexing', 'waiting', 'failed'].map((s) => statusBadge(s as never))).toEqual(['', 'Checking files', 'Waiting', 'Failed']);
  });
});
