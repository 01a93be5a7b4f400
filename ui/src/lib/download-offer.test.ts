import { describe, expect, it } from 'vitest';
import { pullRow } from '../../test/records';
import { deniedText, downloadOffer, shareScopeKey, type DownloadOffer } from './download-offer';
import type { Pull } from './types/pulls';

describe('deniedText', () => {
  it.each([
    ['a known name', 'Ann', "Your access here doesn't include downloading. Ann can allow it on the workspace page, under People and access."],
    ['no name known', null, "Your access here doesn't include downloading. The workspace's creator can allow it on the workspace page, under People and access."],
  ])('reads well with %s', (_, owner, text) => {
    expect(deniedText(owner)).toBe(text);
  });
});

describe('downloadOffer', () => {
  const base = { workspace: 1, docId: 'share:a', owner: 'Ann' };
  const denied: DownloadOffer = { kind: 'denied', text: deniedText('Ann') };
  it.each<[string, Pull[], number | undefined, DownloadOffer]>([
    ['nothing under way, Download allowed', [], 3, { kind: 'offer' }],
    ['bits not known yet', [], undefined, { kind: 'offer' }],
    ['a role without Download', [], 1, denied],
    ['no access at all', [], 0, denied],
    ['the folder downloading', [pullRow('running', { docId: 'share:a' })], 3, { kind: 'busy', text: 'Downloading…' }],
    ['the folder queued', [pullRow('queued', { docId: 'share:a' })], 3, { kind: 'busy', text: 'Starting shortly…' }],
    ['the folder waiting', [pullRow('waiting', { docId: 'share:a' })], 3, { kind: 'busy', text: 'Waiting for the other PC…' }],
    ['some of its files downloading', [pullRow('running', { docId: 'share:a', paths: ['x.mov'] })], 3, { kind: 'busy', text: 'Downloading…' }],
    ['under way even where access went since', [pullRow('running', { docId: 'share:a' })], 0, { kind: 'busy', text: 'Downloading…' }],
    ['a paused download', [pullRow('paused', { docId: 'share:a' })], 3, { kind: 'offer' }],
    ['a stopped download', [pullRow('failed', { docId: 'share:a' })], 3, { kind: 'offer' }],
    ['another folder downloading', [pullRow('running', { docId: 'share:b' })], 3, { kind: 'offer' }],
    ['the same id in another workspace', [pullRow('running', { docId: 'share:a', workspaceId: 2 })], 3, { kind: 'offer' }],
  ])('%s', (_, pulls, bits, offer) => expect(downloadOffer({ ...base, pulls, bits })).toEqual(offer));
});

describe('shareScopeKey', () => {
  it.each([
    [null, 'library'],
    ['artifacts', 'artifacts'],
    ['p1', 'project:p1'],
  ])('%s is asked at %s', (project, key) => expect(shareScopeKey(project)).toBe(key));
});
