import { describe, expect, it } from 'vitest';
import type { FolderCheck } from '../../lib/types/folders';
import { changeQuestion, refusal } from './change-folder';

const check = (more: Partial<FolderCheck> = {}): FolderCheck => ({
  path: '/media/jane/Ep1', thereFiles: 0, thereBytes: 0, moveFiles: 0, moveBytes: 0, clashes: [], shortBytes: 0, ...more,
});

describe('changing a project folder', () => {
  it.each([
    ['one clash', check({ clashes: ['a.mov'] }), 'a.mov is in both folders with different contents. Rename or move it in /media/jane/Ep1 first. Nothing was moved.'],
    ['several clashes', check({ clashes: ['a.mov', 'b.mov'], shortBytes: 5 }), '2 files, such as a.mov, are in both folders with different contents. Rename or move them in /media/jane/Ep1 first. Nothing was moved.'],
    ['too little space', check({ shortBytes: 3_000_000 }), "That drive needs 3.00 MB more free space for this project's files. Nothing was moved."],
    ['a usable folder', check(), null],
  ])('refuses %s', (_, reply, text) => {
    expect(refusal(reply)).toBe(text);
  });

  it('asks about an empty folder with one extra paragraph', () => {
    expect(changeQuestion(check(), 'Ep 1', true)).toEqual({
      title: 'Use this folder for Ep 1?', ok: 'Use this folder',
      body: '/media/jane/Ep1\n\nFrom now on, everything you download from Ep 1 goes there.',
    });
  });

  it('says what moves and what is already there', () => {
    const asked = changeQuestion(check({ moveFiles: 1, moveBytes: 1000, thereFiles: 2, thereBytes: 2000 }), 'Ep 1', false);
    expect(asked.ok).toBe('Move and use it');
    expect(asked.body.split('\n\n').slice(1).map((p) => p.slice(0, 60))).toEqual([
      'Montaro moves the 1 file (1.00 KB) of Ep 1 that is on this P',
      'The 2 files already in that folder stay as they are.',
    ]);
  });
});
