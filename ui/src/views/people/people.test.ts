import { describe, expect, it } from 'vitest';
import type { AccessOverride, WorkspacePerson } from '../../lib/types/access';
import { treeProject, treeSeries } from '../../../test/records';
import {
  accessLevels, cellState, inheritedFrom, inviteHeading, invitePlace, invitedText, levelOption, looksLikeEmail, nextCell,
  overrideOf, personSummary, renamedRole, sentInviteText,
} from './people';

const person = (has: string[], scopes: string[] = has, role: 'owner' | 'editor' = 'editor') =>
  ({ role, has, scopes }) as Pick<WorkspacePerson, 'role' | 'has' | 'scopes'>;

const tree = {
  series: [
    treeSeries('s1', 'Shows', [treeProject('p1', 'Episode 1'), treeProject('p3', 'Episode 2', { completed: true })]),
    { ...treeSeries('s2', 'Old', [treeProject('p4', 'Pilot')]), completed: true },
  ],
  projects: [treeProject('p2', 'Trailer')],
};

describe('where a person sees a key from', () => {
  it.each<[string, string[], string[], string, string | null]>([
    ['a project of a series they see', ['series:s1', 'project:p1'], ['series:s1'], 'project:p1', 'its series'],
    ['a project granted directly', ['series:s1', 'project:p1'], ['series:s1', 'project:p1'], 'project:p1', null],
    ['a project they do not see', ['series:s1'], ['series:s1'], 'project:p3', null],
    ['a project outside any series', ['ws', 'project:p2'], ['ws'], 'project:p2', 'the workspace'],
    ['a project whose series they do not see', ['ws', 'project:p1'], ['ws', 'deny:series:s1'], 'project:p1', 'the workspace'],
    ['the library under the whole', ['ws', 'library'], ['ws'], 'library', 'the workspace'],
    ['the series under the whole', ['ws', 'series:s1'], ['ws'], 'series:s1', 'the workspace'],
    ['the whole workspace itself', ['ws'], [], 'ws', null],
  ])('%s', (_, has, scopes, key, text) => {
    expect(inheritedFrom(person(has, scopes), key, tree)).toBe(text);
  });
});

describe('the summary of a person', () => {
  const everything = ['ws', 'library', 'artifacts', 'series:s1', 'series:s2', 'project:p1', 'project:p3', 'project:p4', 'project:p2'];
  it.each<[string, string[], boolean, string]>([
    ['the whole, everything in it', everything, true, 'Sees the whole workspace'],
    ['the whole but the artifacts', everything.filter((k) => k !== 'artifacts'), true, 'Sees the whole workspace except 1 item'],
    // completed items count too
    ['the whole but two projects', everything.filter((k) => k !== 'project:p3' && k !== 'project:p4'), true,
      'Sees the whole workspace except 2 items'],
    ['a series and its project, and a lone project', ['series:s1', 'project:p1', 'project:p2'], true,
      'Sees the series Shows, the project Trailer'],
    ['a project of a series they do not see', ['project:p1', 'library'], true, 'Sees the project Episode 1, the asset library'],
    ['a removed project', ['project:gone'], true, 'Sees the project (removed)'],
    ['nothing, seen by the creator', [], true, 'Sees nothing yet'],
    ['nothing, seen by an editor', [], false, ''],
  ])('%s', (_, has, creatorViews, text) => {
    expect(personSummary(person(has), tree, 'Studio', creatorViews)).toBe(text);
  });

  it('says the creator sees everything, whatever the keys', () => {
    expect(personSummary(person([], [], 'owner'), tree, 'Studio', false)).toBe('Creator: sees everything');
  });
});

describe('the levels of the ticks', () => {
  const levels = (showCompleted: boolean) => accessLevels(tree, showCompleted).map((l) => `${l.depth} ${l.key} ${l.name}`);

  it('lists the whole, the library, the artifacts, each series with its projects, then the lone projects', () => {
    expect(levels(false)).toEqual([
      '0 ws The whole workspace', '1 library Asset library', '1 artifacts Artifacts',
      '1 series:s1 Shows', '2 project:p1 Episode 1', '1 project:p2 Trailer',
    ]);
  });

  it('shows completed series and projects only when asked', () => {
    expect(levels(true)).toEqual([
      '0 ws The whole workspace', '1 library Asset library', '1 artifacts Artifacts',
      '1 series:s1 Shows', '2 project:p1 Episode 1', '2 project:p3 Episode 2', '1 series:s2 Old', '2 project:p4 Pilot',
      '1 project:p2 Trailer',
    ]);
  });

  it('indents a level choice by two no-break spaces per depth', () => {
    expect(levelOption('Episode 1', 2)).toBe('\u00a0\u00a0\u00a0\u00a0Episode 1');
    expect(levelOption('Whole', 0)).toBe('Whole');
  });
});

describe('the invite card', () => {
  it.each([
    ['the whole of Studio', false, 'Invite your editor to Studio'],
    ['the whole of the workspace', true, 'Invite another editor to the workspace'],
    ['the project Episode 1', false, 'Invite your editor to Episode 1'],
    ['the series Shows', true, 'Invite another editor to Shows'],
    ['the asset library', false, 'Invite your editor to asset library'],
    ['the artifacts', false, 'Invite your editor to artifacts'],
  ])('heads %s (editors: %s)', (phrase, editors, heading) => {
    expect(inviteHeading(phrase, editors)).toBe(heading);
  });

  it('takes off only the first leading article', () => {
    expect(invitePlace('the project the end')).toBe('the end');
  });

  it.each([
    ['ann@example.com', true],
    ['  ann@example.com ', true],
    ['a@b.c', true],
    ['ann@example', false],
    ['ann.smith@example', false],
    ['ann@@example.com', false],
    ['ann example@x.com', false],
    ['@example.com', false],
    ['ann@.com', false],
    ['ann@example.', false],
    ['', false],
  ])('%j looks like an address: %s', (text, ok) => {
    expect(looksLikeEmail(text)).toBe(ok);
  });

  it('reports an invite by whether the address has an account', () => {
    expect(invitedText('bo@x.com', true, 'the series Shows'))
      .toBe("Invited bo@x.com. They'll find it on Montaro's Home page and see the series Shows once they accept.");
    for (const registered of [false, null]) {
      expect(invitedText('bo@x.com', registered, 'the series Shows'))
        .toBe("Emailed bo@x.com an invite. Once they install Montaro and sign in with that address, it's on their Home page.");
    }
  });

  it('says how a waiting invite reached them and until when', () => {
    const expires = Date.UTC(2031, 2, 14, 12) / 1000;
    const day = new Date(expires * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
    expect(day).toMatch(/14/);
    expect(sentInviteText({ registered: true, expires_at: expires })).toBe(`· on their Home page · until ${day}`);
    expect(sentInviteText({ registered: false, expires_at: expires })).toBe(`· emailed · until ${day}`);
  });
});

describe('the cells of the rules table', () => {
  const rule = (allow: number, deny: number, more: Partial<AccessOverride> = {}): AccessOverride =>
    ({ scope: 'ws', role_id: 1, user_id: null, allow, deny, ...more });

  it.each<[number, number, number, string]>([
    [0, 0, 2, 'inherited'],
    [2, 0, 2, 'allow'],
    [0, 2, 2, 'deny'],
    [1, 2, 1, 'allow'],
    [1, 2, 4, 'inherited'],
    // a bit in both counts as allowed
    [2, 2, 2, 'allow'],
  ])('allow %i deny %i, bit %i: %s', (allow, deny, bit, state) => {
    expect(cellState(rule(allow, deny), bit)).toBe(state);
  });

  it('comes back to inherited after three presses, keeping the other bits', () => {
    const seen: string[] = [];
    let override = { allow: 1, deny: 16 };
    for (let i = 0; i < 3; i++) {
      override = nextCell(override, 2);
      seen.push(`${cellState(override, 2)} ${override.allow}/${override.deny}`);
    }
    expect(seen).toEqual(['allow 3/16', 'deny 1/18', 'inherited 1/16']);
    expect(nextCell(undefined, 8)).toEqual({ allow: 8, deny: 0 });
  });

  it('finds the override of a level for a role or for a person, not the other kind', () => {
    const overrides = [
      rule(1, 0, { scope: 'project:p1', role_id: 2 }),
      rule(2, 0, { scope: 'project:p1', role_id: null, user_id: 2 }),
      rule(4, 0, { scope: 'ws', role_id: 2 }),
    ];
    expect(overrideOf(overrides, 'project:p1', { roleId: 2, userId: null })?.allow).toBe(1);
    expect(overrideOf(overrides, 'project:p1', { roleId: null, userId: 2 })?.allow).toBe(2);
    expect(overrideOf(overrides, 'ws', { roleId: null, userId: 2 })).toBeUndefined();
  });
});

describe('renaming a role', () => {
  it.each([
    ['Cutter', 'Cutter', null],
    ['  Cutter  ', 'Cutter', null],
    ['   ', 'Cutter', null],
    [' Colourist ', 'Cutter', 'Colourist'],
  ])('%j over %j saves %j', (typed, name, saved) => {
    expect(renamedRole({ name }, typed)).toBe(saved);
  });
});
