import { describe, expect, it } from 'vitest';
import type { ProjectVersions, VersionRow } from '../../lib/types/resolve';
import {
  afterLoad, checkedInText, displayName, holderDot, jobTurn, libraryNote, neededPulls, neededQuestion, offlineNote,
  openLatestAction, openLatestApplies, openedFileText, openedText, projectPhase, sentText, startedText,
} from './resolve-tab';

function version(over: Partial<VersionRow> = {}): VersionRow {
  return {
    kind: 'folder', docId: 'd1', path: 'Ep 1 v2 (A).montaro-resolve', name: 'Ep 1 v2 (A).montaro-resolve', size: 2_000_000,
    sha256: '', modifiedMs: 0, byEmail: 'a@example.com', deviceName: 'A', mine: false, here: true, latest: true, ...over,
  };
}

function model(over: Partial<ProjectVersions> = {}, library: Partial<ProjectVersions['library']> = {}): ProjectVersions {
  return {
    holder: null, versions: [version()], owner: true, sentFolder: null, templates: [],
    library: {
      root: '/lib', ready: true, resolveVersion: null, folder: 'Film', projectName: 'Ep 1', readOnlyOpen: false,
      latest: 'Ep 1 v2 (A).montaro-resolve', adopt: false, error: null,
      local: { open: false, modified: false, upToDate: true, checkedOut: false, seenOpen: false }, ...library,
    },
    ...over,
  };
}

const holder = (me: boolean) => ({ email: 'b@example.com', deviceName: 'B', sinceMs: 0, version: null, returning: null, me });

describe('names and places', () => {
  it.each([
    ['Ep 1 v3 (A).montaro-resolve', 'Ep 1 v3 (A)'],
    ['Cut.DRP', 'Cut'],
    ['Cut.drp.montaro-resolve', 'Cut'],
    ['Cut.montaro-resolve.drp', 'Cut.montaro-resolve'],
    ['No ending', 'No ending'],
  ])('shows %s as %s', (name, shown) => expect(displayName(name)).toBe(shown));
});

describe('what an open says', () => {
  const reply = { launch: 'started' as const, folder: 'Film', projectName: 'Ep 1', kept: null, needs: null, offline: [] };

  it('words each launch for editing and read-only', () => {
    expect(openedText(reply, false)).toBe(
      'Resolve is starting. In its Project Manager, open the “Film” folder › “Ep 1”. When you close it there, Montaro checks it in.');
    expect(openedText({ ...reply, launch: 'alreadyRunning' }, true)).toBe(
      "In Resolve's Project Manager, right-click › Refresh, then open the “Film” folder › “Ep 1”. It's a separate copy: changes to it go nowhere.");
    expect(openedText({ ...reply, launch: 'demo' }, false)).toBe(
      "Demo: Resolve wasn't started. The project is in Montaro's library at the “Film” folder › “Ep 1”.");
    expect(openedText({ ...reply, launch: 'notFound', kept: '/lib/.montaro/previous/Ep 1' }, false)).toBe(
      "Montaro couldn't find DaVinci Resolve on this PC. Start it yourself and open the “Film” folder › “Ep 1”. When you close it there, Montaro checks it in. Your earlier copy had changes that weren't checked in; it's kept in /lib/.montaro/previous/Ep 1.");
  });

  it('names at most three offline clips by their last part, "it" for one', () => {
    expect(offlineNote([])).toBe('');
    expect(offlineNote(['C:\\Cards\\A001.mov'])).toBe(
      ' 1 clip in no shared folder and not on this PC will show offline in Resolve: A001.mov. Whoever has it can share that folder in this project.');
    expect(offlineNote(['C:\\a\\1.mov', 'C:\\a\\2.mov', 'C:\\a\\3.mov', 'C:\\a\\4.mov'])).toBe(
      ' 4 clips in no shared folder and not on this PC will show offline in Resolve: 1.mov, 2.mov, 3.mov…. Whoever has them can share that folder in this project.');
  });

  it('words a project file opened to look, remapped, or in the demo', () => {
    const opened = { file: '/d/Cut.drp', launched: true, remappedPaths: 4, offline: [] };
    expect(openedFileText(opened, 'Cut', false, true)).toBe(
      "Opening Cut in Resolve (a copy with 4 paths changed to this PC's folders). Only to look: send nothing from it.");
    expect(openedFileText(opened, 'Cut', true, false)).toBe('Opening Cut in Resolve.');
    expect(openedFileText({ ...opened, launched: false }, 'Cut', true, false)).toBe("Demo: Resolve wasn't started. It would open /d/Cut.drp.");
  });
});

describe('check-in, sending and starting in words', () => {
  it.each([
    [true, 'v2', 'Checked in as v2. Others can edit it now.'],
    [true, null, 'Nothing had changed, so no new version. Others can edit it now.'],
    [false, 'v2', "Checked in as v2. It stays yours until it's listed for others (usually within a minute), so nobody opens the version before it."],
    [false, null, "Nothing had changed. Your last version is still on its way: others can edit it once it's listed for them."],
  ])('released %s with version %s', (released, name, text) => expect(checkedInText({ released, version: name })).toBe(text));

  it('tells a sent version, its remapped paths, its hand-back and clips outside every shared folder', () => {
    const sent = { name: 'Cut v3.drp', file: '/s/Cut v3.drp', number: 3, remapped: 0, outside: [], handedBack: false };
    expect(sentText(sent)).toEqual({ status: 'Sent version 3: Cut v3.drp. Others see it within a minute while this PC is on.', error: '' });
    const full = sentText({ ...sent, remapped: 2, handedBack: true, outside: ['/x/1.mov', '/x/2.mov', '/x/3.mov', '/x/4.mov'] });
    expect(full.status).toBe(
      "Sent version 3: Cut v3.drp. 2 clip paths were changed back to the shared folders. Handed back once it's listed for everyone. Others see it within a minute while this PC is on.");
    expect(full.error).toBe("4 clips are in no shared folder, so they'll be offline for others: /x/1.mov, /x/2.mov, /x/3.mov…. Share their folder in this project.");
    expect(sentText({ ...sent, outside: ['/x/1.mov'] }).error).toBe(
      "1 clip is in no shared folder, so they'll be offline for others: /x/1.mov. Share their folder in this project.");
  });

  it('words a start from a template or blank, in the demo too', () => {
    const started = { launch: 'started' as const, folder: 'Film', projectName: 'Ep 1', fromTemplate: false };
    expect(startedText(started)).toBe(
      "In Resolve's Project Manager (Montaro's library), make a New Project named exactly “Ep 1”. Montaro moves it to the “Film” folder › “Ep 1” and checks it in as the first version.");
    expect(startedText({ ...started, launch: 'demo' })).toBe("Demo: Resolve wasn't started. Make a new project named “Ep 1” in Montaro's library.");
    expect(startedText({ ...started, fromTemplate: true, launch: 'demo' })).toBe("Demo: Resolve wasn't started. It would import the template as “Ep 1”.");
  });
});

describe('download-then-open', () => {
  const clips = { clips: [{ docId: 'a', paths: ['1.mov', '2.mov'], bytes: 1000 }, { docId: 'b', paths: ['3.mov'], bytes: 500 }] };

  it('asks about a version or the clips as a whole', () => {
    expect(neededQuestion({ version: version() })).toEqual({
      title: 'Download Ep 1 v2 (A) and open?',
      body: "Ep 1 v2 (A) isn't on this PC yet (2.00 MB). Montaro downloads it, checks it, and then opens the project.",
      ok: 'Download and open',
    });
    expect(neededQuestion(clips).title).toBe('Download 3 clips and open?');
    expect(neededQuestion(clips).body).toBe(
      "The project uses 3 clips that aren't on this PC yet (1.50 KB). Montaro downloads them, checks each one, and then opens the project.");
    expect(neededPulls(clips)).toEqual([{ docId: 'a', paths: ['1.mov', '2.mov'] }, { docId: 'b', paths: ['3.mov'] }]);
  });

  const pull = (id: number, status: string, error: string | null = null) => ({ id, status, error });
  it.each([
    ['waits while one runs', [pull(1, 'done'), pull(2, 'running')], { kind: 'wait' }],
    ['fails with the download\'s error', [pull(1, 'failed', 'disk full'), pull(2, 'done')], { kind: 'failed', error: 'disk full' }],
    ['fails pointing at Transfers without one', [pull(1, 'failed'), pull(2, 'done')], { kind: 'failed', error: 'see Transfers' }],
    ['ends when one was removed', [pull(1, 'done'), pull(9, 'done')], { kind: 'removed' }],
    ['opens once all are done', [pull(2, 'done'), pull(1, 'done')], { kind: 'done' }],
  ])('%s', (_, pulls, turn) => expect(jobTurn([1, 2], pulls)).toEqual(turn));
});

describe("the page's open-latest request", () => {
  it('applies only to its project and for 15 s', () => {
    expect(openLatestApplies({ project: 'p', at: 1000 }, 'p', 16_000)).toBe(true);
    expect(openLatestApplies({ project: 'p', at: 1000 }, 'p', 16_001)).toBe(false);
    expect(openLatestApplies({ project: 'q', at: 1000 }, 'p', 1000)).toBe(false);
    expect(openLatestApplies(null, 'p', 1000)).toBe(false);
  });

  it('opens the library read-only while another holds it, else a project file here or downloads it', () => {
    expect(openLatestAction(model())).toEqual({ kind: 'library', readOnly: false });
    expect(openLatestAction(model({ holder: holder(false) }))).toEqual({ kind: 'library', readOnly: true });
    expect(openLatestAction(model({ holder: holder(true) }))).toEqual({ kind: 'library', readOnly: false });
    const drp = version({ kind: 'drp', name: 'Cut.drp', here: false });
    expect(openLatestAction(model({ versions: [drp] }, { ready: false }))).toEqual({ kind: 'download', version: drp });
    expect(openLatestAction(model({ versions: [{ ...drp, here: true }] }))).toEqual({ kind: 'open', version: { ...drp, here: true } });
    expect(openLatestAction(model({ versions: [] }))).toEqual({ kind: 'none' });
  });
});

describe('the holder line and its note', () => {
  it('dots by who holds it', () => {
    expect([model(), model({ holder: holder(true) }), model({ holder: holder(false) })].map(holderDot)).toEqual(['soft', 'ok', 'warn']);
  });

  const local = { open: false, modified: false, upToDate: true, checkedOut: false, seenOpen: false };
  it.each([
    ['open without a check-out, nobody holding', null, { ...local, open: true }, true, "It's open in Resolve on this PC"],
    ['open without a check-out, another holding', holder(false), { ...local, open: true }, false, "It's open in Resolve on this PC"],
    ['changes nobody checked in', null, { ...local, modified: true }, false, 'Your copy on this PC has changes'],
    ['a newer version on its way', holder(false), { ...local, upToDate: false }, false, 'A newer version (Ep 1 v2 (A)) is put in place'],
    ['nothing while the user holds it', holder(true), { ...local, upToDate: false, modified: true }, false, ''],
    ['nothing without a local copy', null, null, false, ''],
  ])('%s', (_, who, copy, checkOut, start) => {
    const note = libraryNote(model({ holder: who }, { local: copy }));
    expect(note.checkOut).toBe(checkOut);
    expect(note.text.startsWith(start)).toBe(true);
    if (start === '') expect(note.text).toBe('');
  });

  it('lets a good load clear only its own error', () => {
    expect(afterLoad('Versions: offline')).toBe('');
    expect(afterLoad('Someone else took Ep 1 a moment ago.')).toBe('Someone else took Ep 1 a moment ago.');
  });
});

describe('when a status message is old news', () => {
  it('moves on with the holder, a version on its way, adoption and an open copy, not with new versions', () => {
    const base = projectPhase(model());
    expect(projectPhase(model({ versions: [version(), version({ name: 'v3' })] }))).toBe(base);
    expect(projectPhase(model({ holder: holder(false) }))).not.toBe(base);
    expect(projectPhase(model({ holder: { ...holder(true), returning: 'v3' } }))).not.toBe(projectPhase(model({ holder: holder(true) })));
    expect(projectPhase(model({}, { adopt: true }))).not.toBe(base);
    expect(projectPhase(model({}, { local: { open: true, modified: false, upToDate: true, checkedOut: true, seenOpen: true } }))).not.toBe(base);
  });
});
