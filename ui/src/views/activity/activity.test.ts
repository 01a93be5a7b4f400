import { afterEach, describe, expect, it } from 'vitest';
import { treeProject, treeSeries, workspaceRow } from '../../../test/records';
import { peopleCache } from '../../lib/people.svelte';
import type { ActivityEntry, Tree } from '../../lib/types/structure';
import {
  activityRows, actorOf, hasNews, isCollapsed, kindIcon, scopeTitle, seenMark, sentenceOf, storedChoice, type RowContext,
} from './activity';

const NOW = new Date(2025, 4, 14, 15, 0, 0).getTime();
const at = (minutesAgo: number) => NOW / 1000 - minutesAgo * 60;

const entry = (more: Partial<ActivityEntry> = {}): ActivityEntry => ({
  at: at(1), kind: 'shared', text: 'x', who: 'You', mine: true, workspace: 1, project: null, ...more,
});

const tree: Tree = {
  series: [treeSeries('s1', 'Shows', [treeProject('p1', 'Episode 1')])],
  projects: [treeProject('p_2-b', 'Trailer')],
};

const context: RowContext = {
  tree: (ws) => (ws === 1 ? tree : undefined),
  owns: (ws) => ws === 1,
  nowMs: NOW,
};

const theirs = (text: string, more: Partial<ActivityEntry> = {}) =>
  entry({ text, mine: false, who: 'amy.lee@example.com (Amy PC)', ...more });

afterEach(() => {
  peopleCache.byEmail = {};
});

describe('the sentence of an entry', () => {
  it.each([
    ['an editor download reads as their name, verified', theirs('Downloaded Cards: 3.00 MB, every file verified', { kind: 'pulled' }),
      'Amy downloaded Cards: 3.00 MB, every file verified', true],
    ['own install ends in ", verified"', entry({ kind: 'installed', text: 'Installed LUT.cube into Resolve, SHA-256 checked' }),
      'Installed LUT.cube into Resolve, verified', true],
    ['the check without a comma', entry({ kind: 'copied', text: 'Copied Intro.mov SHA-256 checked' }),
      'Copied Intro.mov, verified', true],
    ['a leading Pulled', entry({ kind: 'pulled', text: 'Pulled Cards from Ann' }), 'Downloaded Cards from Ann', false],
    ['the sharing line', entry({ text: 'Sharing B-roll: 1 files, 2.00 MB' }), 'Shared B-roll', false],
    ['an older sharing line with the other PC\'s path', theirs('Sharing /home/ana/Shoots/Day 1 footage: 6 files, 8.39 MB'),
      'Amy shared Day 1 footage', false],
    ['an older one with a Windows path', theirs('Sharing D:\\Shoots\\Day 1: 6 files, 8.39 MB'), 'Amy shared Day 1', false],
    ['an older change line with a path', theirs('2 new or changed files in /home/ana/Day 1', { kind: 'changed' }),
      'Amy: 2 new or changed files in Day 1', false],
    ['an older removal line with a path', theirs('1 files no longer in /home/ana/Day 1', { kind: 'changed' }),
      'Amy: 1 file no longer in Day 1', false],
    ['an older stop with a path', theirs('Stopped sharing /home/ana/Day 1/', { kind: 'unshared' }), 'Amy stopped sharing Day 1', false],
    ['the sharing line with a colon in the folder', entry({ text: 'Sharing Day 2: takes: 12 file(s), 2.00 MB' }),
      'Shared Day 2: takes', false],
    ['plurals after one', entry({ kind: 'changed', text: '1 new or changed files in Cards' }), '1 new or changed file in Cards', false],
    ['ids to names', entry({ kind: 'access', text: 'Changed permissions on series:s1 and project:p_2-b' }),
      'Changed permissions on the series Shows and the project Trailer', false],
    ['ids that are gone', entry({ kind: 'access', text: 'Moved project:zz out of series:qq' }),
      'Moved a project out of a series', false],
    ['ids of a workspace without a tree', entry({ workspace: 9, kind: 'access', text: 'Opened project:p1' }),
      'Opened a project', false],
    ['the place words', entry({ kind: 'access', text: 'Changed permissions on ws, on library and on artifacts' }),
      'Changed permissions on the whole workspace, on the asset library and on the artifacts', false],
    ['a rule names whose, where and what', entry({ kind: 'access', text: 'Changed permissions of amy.lee@example.com on ws: Download not allowed' }),
      'Changed permissions of Amy on the whole workspace: Download not allowed', false],
    ['a rule of a role in a project', entry({ kind: 'access', text: 'Changed permissions of the role Viewer on project:p_2-b: Upload allowed' }),
      'Changed permissions of the role Viewer on the project Trailer: Upload allowed', false],
    ['someone else working on it', theirs("Checked out Trailer: others see that you're working on it"),
      'Amy checked out Trailer', false],
    ['own working on it stays', entry({ text: "Checked out Trailer: others see that you're working on it" }),
      "Checked out Trailer: others see that you're working on it", false],
    ['imported preferences', entry({ kind: 'prefs', text: 'Imported Resolve preferences from Studio PC (Ann) (6 files); the previous ones are backed up' }),
      'Imported your saved Resolve preferences (6 files); the previous ones are backed up', false],
    ['a refused connection', entry({ kind: 'refused', text: 'Refused bob@example.com (Bob PC): tried to connect' }),
      'Blocked a connection from Bob: not in this workspace', false],
    ['a refused download', entry({ kind: 'refused', text: 'Refused Bob PC: tried to download a folder it is not allowed on' }),
      'Blocked a download by Bob PC: not allowed on that folder', false],
    // Refused, not refusing: the sharing PC said no to them.
    ['their download the sharing PC refused', theirs('Refused by the other PC: all of Day 2 (1 file)', { kind: 'failed' }),
      'Amy was refused all of Day 2 (1 file) by the sharing PC', false],
    ['own download the other PC refused', entry({ kind: 'failed', text: 'Refused by the other PC: all of Day 2 (1 file)' }),
      'Refused by the other PC: all of Day 2 (1 file)', false],
    ['e-mails to names', entry({ kind: 'structure', text: 'Invited cat@example.com and jd2@example.com' }),
      'Invited Cat and jd2@example.com', false],
    ['a sign-in keeps its address', entry({ kind: 'signin', text: 'Signed in as amy.lee@example.com' }),
      'Signed in as amy.lee@example.com', false],
    ['another text by someone else', theirs('3 new or changed files in Cards', { kind: 'changed' }),
      'Amy: 3 new or changed files in Cards', false],
    ['markup stays text', theirs('<img src=x onerror=alert(1)>'), 'Amy: <img src=x onerror=alert(1)>', false],
  ])('%s', (_, input, text, verified) => {
    expect(sentenceOf(input, context)).toEqual({ text, verified });
  });

  it('names the actor by the people cache', () => {
    peopleCache.byEmail = { 'amy.lee@example.com': { email: 'amy.lee@example.com', name: 'Amy Lee' } as never };
    expect(sentenceOf(theirs('Shared Cards'), context).text).toBe('Amy Lee shared Cards');
  });
});

describe('the rows of the list', () => {
  const texts = (entries: ActivityEntry[], ctx = context) =>
    activityRows(entries, ctx).map((r) => (r.type === 'day' ? `# ${r.label}` : r.text));

  it.each([
    ['5 minutes after the share: folded', 5, ['# Today', 'Shared Cards']],
    ['11 minutes after: shown', 11, ['# Today', '2 new or changed files in Cards', 'Shared Cards']],
  ])('a "changed" entry %s', (_, gap, rows) => {
    const changed = entry({ kind: 'changed', text: '2 new or changed files in Cards', at: at(20 - gap) });
    const shared = entry({ kind: 'shared', text: 'Sharing Cards: 2 files, 1.00 MB', at: at(20) });
    expect(texts([changed, shared])).toEqual(rows);
  });

  it('folds only into a share by the same side', () => {
    const changed = theirs('2 new or changed files in Cards', { kind: 'changed', at: at(15) });
    const shared = entry({ kind: 'shared', text: 'Sharing Cards: 2 files, 1.00 MB', at: at(20) });
    expect(texts([changed, shared])).toEqual(['# Today', 'Amy: 2 new or changed files in Cards', 'Shared Cards']);
  });

  it.each([
    ['not mine, workspace not owned: skipped', { mine: false, workspace: 2 }, false],
    ['not mine, workspace owned: listed', { mine: false, workspace: 1 }, true],
    ['mine, workspace not owned: listed', { mine: true, workspace: 2 }, true],
  ])('a refusal %s', (_, more, listed) => {
    const refusal = entry({ kind: 'refused', text: 'Refused Bob PC: tried to connect', who: 'ann@example.com', ...more });
    expect(activityRows([refusal], context).some((r) => r.type === 'entry')).toBe(listed);
  });

  it('puts a heading before each new day', () => {
    const rows = texts([entry({ text: 'A', at: at(10) }), entry({ text: 'B', at: at(20) }), entry({ text: 'C', at: at(24 * 60) })]);
    expect(rows).toEqual(['# Today', 'A', 'B', '# Yesterday', 'C']);
  });
});

describe('the news mark', () => {
  it.each([
    ['someone else, newer', theirs('Shared Cards', { at: 200 }), 100, true],
    ['someone else, older', theirs('Shared Cards', { at: 50 }), 100, false],
    ['mine, newer', entry({ at: 200 }), 100, false],
    ['another PC signing in', theirs('Signed in as amy@example.com', { kind: 'signin', at: 200 }), 100, false],
    ['nothing seen yet', theirs('Shared Cards', { at: 1 }), 0, true],
  ])('%s', (_, input, seen, news) => {
    expect(hasNews([input], seen)).toBe(news);
  });

  it.each([
    [null, 0], ['', 0], ['nonsense', 0], ['-5', 0], ['1715690000.25', 1715690000.25],
  ])('reads the seen mark %j as %s', (text, mark) => {
    expect(seenMark(text)).toBe(mark);
  });
});

describe('collapsed or open', () => {
  it.each([
    ['never chosen, not loaded', null, false, 0, 1600, false],
    ['never chosen, 3 entries', null, true, 3, 1600, true],
    ['never chosen, 12 entries at 1,500 px', null, true, 12, 1500, false],
    ['never chosen, 12 entries at 1,300 px', null, true, 12, 1300, true],
    ['never chosen, 10 entries at 1,400 px', null, true, 10, 1400, false],
    ['chosen open, 3 entries', false, true, 3, 900, false],
    ['chosen collapsed, 40 entries', true, true, 40, 1600, true],
  ])('%s', (_, stored, loaded, entries, width, collapsed) => {
    expect(isCollapsed({ stored, loaded, entries, width })).toBe(collapsed);
  });

  it.each([['1', true], ['0', false], [null, null], ['yes', null]])('stored %j counts as %s', (text, choice) => {
    expect(storedChoice(text)).toBe(choice);
  });
});

describe('the scope title and the row look', () => {
  const list = [workspaceRow(1, 'Studio')];
  const trees = { '1': tree };
  it.each([
    [{ kind: 'all' as const }, 'All activity'],
    [{ kind: 'workspace' as const, workspace: 1 }, 'Studio'],
    [{ kind: 'workspace' as const, workspace: 5 }, 'This workspace'],
    [{ kind: 'library' as const, workspace: 1 }, 'Asset library'],
    [{ kind: 'artifacts' as const, workspace: 1 }, 'Artifacts'],
    [{ kind: 'series' as const, workspace: 1, id: 's1' }, 'Shows'],
    [{ kind: 'series' as const, workspace: 1, id: 'gone' }, 'Series'],
    [{ kind: 'project' as const, workspace: 1, id: 'p1' }, 'Episode 1'],
    [{ kind: 'project' as const, workspace: 5, id: 'p1' }, 'Project'],
  ])('%j is titled %s', (scope, title) => {
    expect(scopeTitle(scope, list, trees)).toBe(title);
  });

  it.each([
    ['my share', entry({ kind: 'shared' }), 'me@example.com'],
    ["someone else's share", theirs('x'), 'amy.lee@example.com (Amy PC)'],
    ['a refusal', theirs('x', { kind: 'refused' }), null],
    ['a failure', entry({ kind: 'failed' }), null],
    ['an entry without an author', theirs('x', { who: '' }), null],
  ])('the avatar of %s shows %s', (_, input, actor) => {
    expect(actorOf(input, 'me@example.com')).toBe(actor);
  });

  it('gives unknown kinds the structure icon', () => {
    expect(kindIcon('something-new')).toBe(kindIcon('structure'));
    expect(kindIcon('pulled')).not.toBe(kindIcon('structure'));
  });
});
