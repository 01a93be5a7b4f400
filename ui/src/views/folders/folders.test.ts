import { describe, expect, it } from 'vitest';
import type { WorkspacePerson } from '../../lib/types/access';
import type { WorkspaceShare } from '../../lib/types/app';
import type { ProjectFolderView } from '../../lib/types/folders';
import type { FolderPlace } from '../../lib/types/pulls';
import type { Send, Share } from '../../lib/types/shares';
import type { PcSummary } from '../../lib/types/storage';
import type { Tree } from '../../lib/types/structure';
import {
  addedSummary, firstUsePrompt, heldText, holders, noUploadText, shareAddedLabel, insideProjectFolder, localPath, locateText, moveBody, moveChoices, movedText, rowOffer,
  stripLine, whereLine, type HolderInput,
} from './folders';

const share = (docId: string, more: Partial<WorkspaceShare> = {}): WorkspaceShare => ({
  docId, folderName: docId, folderPath: `C:\\Footage\\${docId}`, projectFolder: false, files: 10, bytes: 10_000, pending: 0,
  catalog: [], haveFiles: 0, haveBytes: 0, haveIndex: [], ownerEmail: 'jane@example.com', deviceName: 'Studio PC',
  updatedAt: 0, mine: false, localId: null, project: 'p1', ...more,
});

const local = (id: number, folder: string, more: Partial<Share> = {}): Share => ({
  id, folder, workspaceId: 7, project: 'p1', auto: false, status: 'sharing', files: 10, bytes: 10_000, pending: [],
  ticket: null, publishedAgoSecs: null, lastHashedFiles: 0, lastReusedFiles: 0, lastMillis: 0, announced: true,
  error: null, announceError: null, missing: false, ...more,
});

const person = (email: string, has: string[], role: 'owner' | 'editor' = 'editor'): WorkspacePerson => ({
  userId: email.length, email, role, devices: [], creator: role === 'owner', roleId: null, scopes: [], has: has as never,
});

const pc = (person: string, more: Partial<PcSummary> = {}): PcSummary => ({
  person, device: `${person.split('@')[0]} PC`, files: 0, bytes: 0, totalFiles: 10, totalBytes: 10_000, sharer: false,
  shares: [], sharedFiles: 0, thisPc: false, ...more,
});

const folder = (more: Partial<ProjectFolderView> = {}): ProjectFolderView => ({
  path: 'C:\\Work\\Ep1', defaultPath: null, isDefault: false, exists: true, decided: false, canUpload: false,
  shareAdded: false, held: 0, docId: null, addedFiles: 0, waiting: 0, error: null, ...more,
});

const sending = (more: Partial<Send>): Send => ({
  id: 's1', person: 'amy@example.com', device: 'Amy PC', folder: 'A', files: 3, filesDone: 0, bytes: 2_000_000,
  sent: 500_000, current: null, state: 'sending', startedMs: 0, updatedMs: 0, activeMs: 0, route: 'direct', ...more,
});

const place = (docId: string, path: string, exists = true): FolderPlace => ({ docId, path, how: 'download', exists });

describe('local paths', () => {
  it.each([
    ['a downloaded folder inside, written in other case', 'c:\\work\\ep1\\cam A', true],
    ['a sibling whose name starts alike', 'C:\\Work\\Ep10', false],
    ['the folder itself', 'C:\\Work\\Ep1\\', true],
  ])('%s', (_, path, inside) => {
    expect(insideProjectFolder(share('A'), [], [place('A', path)], folder())).toBe(inside);
  });

  it('takes only places that still exist, and own folders only while found', () => {
    expect(localPath(share('A'), [], [place('A', '/gone', false), place('A', '/here')])).toBe('/here');
    expect(localPath(share('A'), [], [place('A', '/gone', false)])).toBeNull();
    const mine = share('M', { mine: true, localId: 3 });
    expect(localPath(mine, [local(3, '/home/jane/M')], [])).toBe('/home/jane/M');
    expect(localPath(mine, [local(3, '/home/jane/M', { missing: true })], [])).toBeNull();
    expect(insideProjectFolder(share('A'), [], [place('A', '/x')], null)).toBe(false);
  });
});

describe('the first-use prompt', () => {
  it.each([
    ['an editor on an unsettled project', 'project', false, folder(), [], true],
    ['the creator', 'project', true, folder(), [], false],
    ['the asset library', 'library', false, folder(), [], false],
    ['no project folder known', 'project', false, null, [], false],
    ['a decided folder', 'project', false, folder({ decided: true }), [], false],
    ['files held back', 'project', false, folder({ held: 2 }), [], false],
    ['added files', 'project', false, folder({ addedFiles: 1 }), [], false],
    ["others' files already here", 'project', false, folder(), [share('A', { haveFiles: 1 })], false],
  ] as const)('%s', (_, kind, isOwner, record, shares, shown) => {
    expect(firstUsePrompt(kind, isOwner, record, shares)).toBe(shown);
  });
});

describe('sharing the files added to the folder', () => {
  it('says with whom, what is shared and what was there before', () => {
    expect(shareAddedLabel('project')).toBe('Share the files I add to this folder with everyone in the project');
    expect(shareAddedLabel('library')).toBe('Share the files I add to this folder with the workspace');
    expect(addedSummary(folder({ addedFiles: 3, waiting: 1 }))).toBe('');  // no share of them
    expect(addedSummary(folder({ docId: 'share:7:42', addedFiles: 3, waiting: 1 })))
      .toBe('3 files added by you, 1 file still being checked or written');
    expect(addedSummary(folder({ docId: 'share:7:42', waiting: 2 }))).toBe('2 files still being checked or written');
    expect(addedSummary(folder({ docId: 'share:7:42' }))).toBe('');
    expect(heldText(0)).toBe('');
    expect(heldText(1)).toBe('1 file was here before Montaro shared added files, so nothing you add is shared yet. '
      + 'Tick the box to share it and what you add from now on.');
    expect(heldText(3)).toMatch(/^3 files were here .* share them and/);
    expect(noUploadText('artifacts')).toBe("Files you add here stay on this PC: you don't have permission to upload to the artifacts.");
    expect(noUploadText('project')).toMatch(/to this project\.$/);
  });
});

describe('the strip line', () => {
  it('names the project folder once it is in use, with offload for files of others', () => {
    const shares = [share('A', { haveFiles: 3 })];
    expect(stripLine(folder(), false, shares, [])).toEqual({ kind: 'project', name: 'Ep1', path: 'C:\\Work\\Ep1', offload: true });
    expect(stripLine(folder({ decided: true }), false, [share('A')], [])).toMatchObject({ kind: 'project', offload: false });
  });

  it('falls back to the own folders, then to "nothing downloaded"', () => {
    const mine = [share('M', { mine: true, localId: 1 }), share('N', { mine: true, localId: 2 })];
    const records = [local(1, '/home/jane/Cards'), local(2, '/home/jane/Audio')];
    expect(stripLine(null, false, mine.slice(0, 1), records)).toEqual({ kind: 'own', name: 'Cards', title: '/home/jane/Cards', open: '/home/jane/Cards' });
    expect(stripLine(null, false, mine, records)).toEqual({ kind: 'own', name: '2 folders', title: '/home/jane/Cards\n/home/jane/Audio', open: null });
    expect(stripLine(folder(), false, [share('A')], [])).toEqual({ kind: 'nothing' });
    expect(stripLine(folder(), true, [share('A')], [])).toBeNull();
    expect(stripLine(null, false, [share('A', { haveFiles: 2 })], []), "others' files are here").toBeNull();
  });
});

describe('holders', () => {
  const base = (more: Partial<HolderInput>): HolderInput => ({
    shares: [share('A', { ownerEmail: 'jane@example.com' })],
    people: [person('jane@example.com', ['ws'], 'owner'), person('amy@example.com', ['project:p1']), person('bob@example.com', ['library'])],
    scopeKey: 'project:p1', email: 'jane@example.com', holdings: [], sends: [], ...more,
  });
  const amy = (input: HolderInput) => holders(input).find((h) => h.email === 'amy@example.com')!;

  it('lists the owner and the people who see the place, not the others', () => {
    expect(holders(base({})).map((h) => h.email)).toEqual(['jane@example.com', 'amy@example.com']);
    expect(holders(base({ shares: [] }))).toEqual([]);
  });

  it.each([
    ['an editor with 4 of 10', [pc('amy@example.com', { files: 4 })], [], 'part', '4 of 10',
      "Amy's PC has 4 of the 10 files here. The rest arrive when they download them in Montaro."],
    ['an editor with everything', [pc('amy@example.com', { files: 10 })], [], 'ok', '',
      "Amy's PC has every file here, each checked with SHA-256 when it arrived."],
    ['a sharer of 6 who has the other 4', [pc('amy@example.com', { files: 10, sharer: true, sharedFiles: 6, shares: ['A'] })], [], 'ok', '',
      'Amy shares A and has the other 4 files too, each checked with SHA-256.'],
    ['a sharer of every file', [pc('amy@example.com', { files: 10, sharer: true, sharedFiles: 10 })], [], 'ok', '', 'Amy shares every file here.'],
    ['a sharer missing some of the rest', [pc('amy@example.com', { files: 7, sharer: true, sharedFiles: 6, shares: ['A', 'B'] })], [], 'part', '7 of 10',
      'Amy shares A and B from amy PC and has 1 of the other 4 files. They download the other files in Montaro on their PC.'],
    ['a sharer with none of the rest', [pc('amy@example.com', { files: 6, sharer: true, sharedFiles: 6, shares: ['A', 'B', 'C'] })], [], 'part', '6 of 10',
      "Amy shares 3 folders from amy PC and hasn't downloaded the other 4 files. They download the other files in Montaro on their PC."],
    ['a running send of a folder here', [pc('amy@example.com', { files: 2 })], [sending({})], 'run', '500.0 KB of 2.00 MB',
      "Amy's PC is downloading 3 files from this PC now."],
    ['a send of one file names it', [], [sending({ files: 1, current: 'A/clip.mov' })], 'run', '500.0 KB of 2.00 MB',
      "Amy's PC is downloading A/clip.mov from this PC now."],
    ['a send of a folder elsewhere', [], [sending({ folder: '/home/jane/Other' })], 'none', '',
      "Amy can see these files but hasn't downloaded any yet. They download them in Montaro on their PC."],
  ] as const)('%s', (_, holdings, sends, state, short, tip) => {
    expect(amy(base({ holdings: [...holdings], sends: [...sends] }))).toMatchObject({ state, short, tip });
  });

  it('takes the shares a person owns here when no holdings are known', () => {
    const shares = [share('A', { ownerEmail: 'amy@example.com', deviceName: 'Amy PC', files: 6 }), share('B', { mine: true, files: 4 })];
    expect(amy(base({ shares }))).toMatchObject({ state: 'part', short: '6 of 10',
      tip: "Amy shares A from Amy PC and hasn't downloaded the other 4 files. They download the other files in Montaro on their PC." });
    expect(amy(base({ shares: shares.slice(0, 1) }))).toMatchObject({ state: 'ok', tip: 'Amy shares every file here.' });
  });

  it('fills the running ring to the bytes sent', () => {
    expect(amy(base({ sends: [sending({ folder: '/home/jane/A', sent: 1_500_000 })] })).part).toBe(0.75);
  });

  it.each([
    ['every file', [share('A', { mine: true })], 'ok', '', 'You: this PC has every file here.'],
    ['some', [share('A', { mine: true, files: 2 }), share('B', { haveFiles: 1, files: 4 })], 'part', '3 of 6', 'You: this PC has 3 of the 6 files here.'],
    ['nothing', [share('A')], 'none', '', 'You: nothing here is on this PC yet.'],
  ] as const)('this PC holding %s', (_, shares, state, short, tip) => {
    const input = base({ shares: [...shares], email: 'JANE@example.com' });
    expect(holders(input).find((h) => h.email === 'jane@example.com')).toMatchObject({ state, short, tip });
  });

  it("adds other people's PCs, and sorts by files shared here", () => {
    const input = base({
      shares: [share('A', { ownerEmail: 'jane@example.com', files: 2, mine: true }), share('B', { ownerEmail: 'zed@example.com', files: 8 })],
      holdings: [
        pc('zed@example.com', { device: 'Zed PC', files: 8, totalFiles: 10, sharer: true, shares: ['B'] }),
        pc('jane@example.com', { thisPc: true, files: 2 }),
        pc('kim@example.com', { device: 'Kim PC', files: 0, totalFiles: 10 }),
      ],
    });
    expect(holders(input).map((h) => [h.email, h.state, h.short, h.tip])).toEqual([
      ['zed@example.com', 'part', '8 of 10', 'Zed (Zed PC) has 8 of 10 files and shares B.'],
      ['jane@example.com', 'part', '2 of 10', 'You: this PC has 2 of the 10 files here.'],
      ['amy@example.com', 'none', '', "Amy can see these files but hasn't downloaded any yet. They download them in Montaro on their PC."],
      ['kim@example.com', 'none', '', 'Kim (Kim PC) has no files here yet.'],
    ]);
  });
});

describe('moving a share to another place', () => {
  const tree: Tree = {
    series: [{ id: 's1', name: 'Shows', completed: false, createdAt: 0, projects: [
      { id: 'p1', name: 'Ep 1', series: 's1', completed: false, createdAt: 0 },
      { id: 'p2', name: 'Ep 2', series: 's1', completed: true, createdAt: 0 },
    ] }],
    projects: [{ id: 'p3', name: 'Trailer', series: null, completed: false, createdAt: 0 }],
  };

  it('offers the other places, open projects only', () => {
    expect(moveChoices(tree, 'p1').map((c) => c.label)).toEqual(['Asset library', 'Artifacts', 'Trailer']);
    expect(moveChoices(tree, null).map((c) => c.value)).toEqual(['artifacts', 'p1', 'p3']);
    expect(moveChoices(tree, 'artifacts').map((c) => c.label)).toEqual(['Asset library', 'Shows › Ep 1', 'Trailer']);
  });

  it.each([
    ['names the editor who loses access', '', [person('amy@example.com', ['project:p1', 'library']), person('bob@example.com', ['project:p1'])],
      'Bob can see Shows › Ep 1 but not Asset library, so they will lose access to these files.'],
    ['says "they all" for several', 'artifacts', [person('amy@example.com', ['project:p1']), person('bob@example.com', ['project:p1'])],
      'Amy and Bob can see Shows › Ep 1 but not Artifacts, so they all will lose access to these files.'],
    ['names who gains it', 'p3', [person('amy@example.com', ['project:p3']), person('own@example.com', [], 'owner')],
      'Nobody loses access to these files.\nAmy will be able to see them.'],
    ['names an unknown project', 'gone', [person('amy@example.com', ['project:p1'])],
      'Amy can see Shows › Ep 1 but not a project, so they will lose access to these files.'],
  ])('%s', (_, target, people, body) => {
    expect(moveBody(people, 'p1', target, tree)).toBe(body);
  });
});

describe('outcome texts', () => {
  const resolve = { projects: 0, stuck: [] };
  it.each([
    ['everything matched', { matched: 4, total: 4, differ: 0, links: 0, resolve }, true,
      'Found 4 of 4 files of Cards in that folder, checked with SHA-256.'],
    ['own files that changed, one link', { matched: 3, total: 4, differ: 1, links: 1, resolve }, true,
      'Found 3 of 4 files of Cards in that folder, checked with SHA-256. 1 differ from the last check and will be shared as they are now. The link at the old place now points here, so Resolve projects using the old paths work again.'],
    ["another's files that differ, two links, a Resolve project", { matched: 2, total: 4, differ: 2, links: 2, resolve: { projects: 1, stuck: [] } }, false,
      "Found 2 of 4 files of Cards in that folder, checked with SHA-256. 2 differ from Ann's and stay as they are. 2 links at the old place now point here, so Resolve projects using the old paths work again. 1 Resolve project in Montaro's library now uses the new place."],
  ])('locate: %s', (_, match, own, text) => {
    expect(locateText(match, 'Cards', own, 'Ann')).toBe(text);
  });

  it('reports a move on this PC', () => {
    expect(movedText('Cards', { folders: 1, files: 1, bytes: 2_000_000, resolve })).toBe(
      'Moved Cards (1 file, 2.00 MB). Every file was verified before the old copy was removed.');
  });
});

describe('a share row', () => {
  it.each([
    ['all here', { haveFiles: 10 }, 'From Jane · all on this PC'],
    ['some here', { haveFiles: 4 }, 'From Jane · 4 of 10 on this PC'],
    ['none here', {}, 'From Jane · not on this PC'],
    ['an empty folder', { files: 0 }, 'From Jane · not on this PC'],
    ['own', { mine: true }, 'Shared from this PC'],
    ['own project folder', { mine: true, projectFolder: true }, 'In your project folder'],
  ])('says where it is: %s', (_, more, text) => {
    expect(whereLine(share('A', more))).toBe(text);
  });

  const on = (offer: object) => Object.entries(offer).filter(([, v]) => v).map(([k]) => k);
  it.each([
    ["another's, partly here", share('A', { haveFiles: 2 }), undefined, false, ['download', 'choose', 'offload', 'locate']],
    ["another's, all here", share('A', { haveFiles: 10 }), undefined, false, ['choose', 'offload', 'locate']],
    ["another's, empty", share('A', { files: 0 }), undefined, false, ['locate']],
    ['own, creator', share('M', { mine: true, localId: 1 }), local(1, '/m'), true, ['open', 'details', 'moveToPlace', 'moveHere']],
    ['own, editor', share('M', { mine: true, localId: 1 }), local(1, '/m'), false, ['open', 'details', 'moveHere']],
    ['own, missing', share('M', { mine: true, localId: 1 }), local(1, '/m', { missing: true }), true, ['missing', 'details', 'moveToPlace', 'locate']],
    ['own project folder', share('M', { mine: true, localId: 1, projectFolder: true }), local(1, '/m'), true, ['details', 'moveHere']],
  ] as const)('offers: %s', (_, row, record, isOwner, offered) => {
    expect(on(rowOffer(row, record, isOwner))).toEqual(offered);
  });
});
