import { describe, expect, it } from 'vitest';
import { cleanInviteCode, isCompleteCode } from './invite-code';

describe('the invite code as typed', () => {
  it.each([
    ['rt4kwd7mhc.zx82plmveb3haj9y', 'RT4KWD7MHC.ZX82PLMVEB3HAJ9Y'],
    ['RT4K WD7M-HC.ZX82 PLMV-EB3H AJ9Y', 'RT4KWD7MHC.ZX82PLMVEB3HAJ9Y'],
    ['  rt4kwd7mhc . zx82  ', 'RT4KWD7MHC.ZX82'],
    ['montaro://join/rt4kwd7mhc.zx82plmveb3haj9y', 'MONTARO://JOIN/RT4KWD7MHC.ZX82PLMVEB3HAJ9Y'],
    ['\tab\n-cd', 'ABCD'],
    ['', ''],
  ])('%j becomes %j', (typed, shown) => {
    expect(cleanInviteCode(typed)).toBe(shown);
  });
});

describe('whether a code is complete', () => {
  it.each([
    ['RT4KWD7MHC.ZX82PLMVEB3HAJ9Y', true],
    ['ABCDEF.12345678', true],
    ['ABCDE.12345678', false],
    ['ABCDEF.1234567', false],
    ['ABCDEFGHIJ', false],
    ['.ABCDEFGH12345678', false],
    ['MONTARO://JOIN/RT4KWD7MHC.ZX82PLMVEB3HAJ9Y', true],
    ['montaro://join/ABCDEF.12345678', true],
    // the link's own characters count for nothing
    ['MONTARO://JOIN/ABC.12345678', false],
    ['MONTARO://JOIN/', false],
  ])('%j: %s', (code, complete) => {
    expect(isCompleteCode(code)).toBe(complete);
  });
});
