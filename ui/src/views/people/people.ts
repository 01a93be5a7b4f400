// The rules behind the people and roles views: what a person sees and from where, the levels of
// the per-person ticks, the invite card's texts, and the three-state cells of the rules table.

import { plural } from '../../lib/format';
import type { AccessOverride, PermissionBits, PermRole, WorkspacePerson } from '../../lib/types/access';
import type { RoleId, ScopeKey, UserId } from '../../lib/types/common';
import type { SentInvite } from '../../lib/types/people';
import type { Tree } from '../../lib/types/structure';
import { scopePhrase } from '../workspace/page';

export interface Permission {
  bit: PermissionBits;
  name: string;
  description: string;
}

export const PERMISSIONS: readonly Permission[] = [
  { bit: 1, name: 'View', description: 'See it at all. Without View, nothing else counts.' },
  { bit: 2, name: 'Download', description: 'Pull its files to their PC.' },
  { bit: 4, name: 'Upload', description: 'Share folders into it.' },
  { bit: 8, name: 'Notes', description: 'Write notes, flags, board tasks and tags.' },
  { bit: 16, name: 'Check out', description: 'Take the Resolve project to work on it.' },
];

export const MAX_ROLES = 20;
// View and Download: what a new role starts with, and what someone without a role holds
// wherever they are ticked.
export const NEW_ROLE_PERMS = 3;
// A person given no role keeps what their ticks give them, whatever roles the workspace has.
export const NO_ROLE = 'No role';
export const DELETE_ROLE_BODY =
  'Its people are left without a role: they see and download what they are ticked for. Its rules on every level go too.';

export const ACCESS_TIP =
  'Ticking or unticking an item does the same for everything inside it; each item inside can still be changed on its own. Your PC refuses downloads from anyone not ticked.';

export const isCreator = (person: Pick<WorkspacePerson, 'role'>) => person.role === 'owner';

// The series id of a project of the tree, or null for a project outside any series (or unknown).
function seriesOfProject(tree: Tree | null | undefined, projectId: string): string | null {
  for (const series of tree?.series ?? []) {
    if (series.projects?.some((p) => p.id === projectId)) return series.id;
  }
  return null;
}

const sees = (person: Pick<WorkspacePerson, 'has'>, key: string) => (person.has ?? []).includes(key as ScopeKey);

// Where a person's sight of a key comes from, when it is not their own grant; null otherwise.
export function inheritedFrom(
  person: Pick<WorkspacePerson, 'has' | 'scopes'>, key: string, tree: Tree | null | undefined,
): string | null {
  if (!sees(person, key) || (person.scopes ?? []).includes(key) || key === 'ws') return null;
  if (key.startsWith('project:')) {
    const series = seriesOfProject(tree, key.slice(8));
    if (series !== null && sees(person, `series:${series}`)) return 'its series';
  }
  return 'the workspace';
}

// Every key of the workspace below the whole: the library, the artifacts, each series and each
// project, completed ones included.
function everyItem(tree: Tree | null | undefined): string[] {
  return [
    'library',
    'artifacts',
    ...(tree?.series ?? []).map((s) => `series:${s.id}`),
    ...(tree?.series ?? []).flatMap((s) => (s.projects ?? []).map((p) => `project:${p.id}`)),
    ...(tree?.projects ?? []).map((p) => `project:${p.id}`),
  ];
}

// The one line under a person's name in "People and access".
export function personSummary(
  person: Pick<WorkspacePerson, 'role' | 'has'>, tree: Tree | null | undefined, workspaceName: string | null | undefined,
  viewerIsCreator: boolean,
): string {
  if (isCreator(person)) return 'Creator: sees everything';
  if (sees(person, 'ws')) {
    const missing = everyItem(tree).filter((key) => !sees(person, key)).length;
    return missing === 0 ? 'Sees the whole workspace' : `Sees the whole workspace except ${plural(missing, 'item')}`;
  }
  const shown = (person.has ?? []).filter((key) => {
    if (key === 'ws') return false;
    if (!key.startsWith('project:')) return true;
    const series = seriesOfProject(tree, key.slice(8));
    return series === null || !sees(person, `series:${series}`);
  });
  if (shown.length === 0) return viewerIsCreator ? 'Sees nothing yet' : '';
  return `Sees ${shown.map((key) => scopePhrase(key, workspaceName, tree)).join(', ')}`;
}

export interface Level {
  key: ScopeKey;
  name: string;
  depth: 0 | 1 | 2;
}

// The levels a person can be ticked for, in the order they show.
export function accessLevels(tree: Tree | null | undefined, showCompleted: boolean): Level[] {
  const open = <T extends { completed: boolean }>(items: readonly T[] | undefined) =>
    (items ?? []).filter((item) => showCompleted || !item.completed);
  return [
    { key: 'ws', name: 'The whole workspace', depth: 0 },
    { key: 'library', name: 'Asset library', depth: 1 },
    { key: 'artifacts', name: 'Artifacts', depth: 1 },
    ...open(tree?.series).flatMap((series): Level[] => [
      { key: `series:${series.id}`, name: series.name, depth: 1 },
      ...open(series.projects).map((p): Level => ({ key: `project:${p.id}`, name: p.name, depth: 2 })),
    ]),
    ...open(tree?.projects).map((p): Level => ({ key: `project:${p.id}`, name: p.name, depth: 1 })),
  ];
}

export const levelIndent = (depth: number) => 8 + 18 * depth;

// The place an invite card names in its heading: the scope phrase without its leading article.
export function invitePlace(phrase: string): string {
  for (const lead of ['the whole of ', 'the project ', 'the series ', 'the ']) {
    if (phrase.startsWith(lead)) return phrase.slice(lead.length);
  }
  return phrase;
}

export const inviteHeading = (phrase: string, hasEditors: boolean) =>
  `${hasEditors ? 'Invite another editor' : 'Invite your editor'} to ${invitePlace(phrase)}`;

// Some characters without blanks or at signs, one at sign, more of them, a dot, more of them.
export const looksLikeEmail = (text: string) => /^[^\s@]+@[^\s@]+\.[^\s@]+$/.test(text.trim());

export function invitedText(address: string, registered: boolean | null | undefined, phrase: string): string {
  return registered === true
    ? `Invited ${address}. They'll find it on Montaro's Home page and see ${phrase} once they accept.`
    : `Emailed ${address} an invite. Once they install Montaro and sign in with that address, it's on their Home page.`;
}

// What follows a waiting invite's address: how it reached them and until when it holds.
export function sentInviteText(invite: Pick<SentInvite, 'registered' | 'expires_at'>): string {
  const until = new Date(invite.expires_at * 1000).toLocaleDateString(undefined, { day: 'numeric', month: 'short' });
  return `· ${invite.registered ? 'on their Home page' : 'emailed'} · until ${until}`;
}

export type CellState = 'allow' | 'deny' | 'inherited';

export const CELL_TITLES: Record<CellState, string> = {
  allow: 'Allowed on this level',
  deny: 'Not allowed on this level',
  inherited: 'Inherited from the level above',
};

export type RuleTarget = { roleId: RoleId; userId: null } | { roleId: null; userId: UserId };

// The override of one level for one role or one person, if any.
export function overrideOf(overrides: readonly AccessOverride[], level: string, target: RuleTarget): AccessOverride | undefined {
  return overrides.find((o) =>
    o.scope === level &&
    (target.roleId !== null ? o.role_id === target.roleId && o.user_id === null : o.user_id === target.userId));
}

export function cellState(override: Pick<AccessOverride, 'allow' | 'deny'> | undefined, bit: PermissionBits): CellState {
  if (override && (override.allow & bit) !== 0) return 'allow';
  if (override && (override.deny & bit) !== 0) return 'deny';
  return 'inherited';
}

// One press on a cell: inherited → allowed → not allowed → inherited.
export function nextCell(
  override: Pick<AccessOverride, 'allow' | 'deny'> | undefined, bit: PermissionBits,
): { allow: PermissionBits; deny: PermissionBits } {
  const allow = override?.allow ?? 0;
  const deny = override?.deny ?? 0;
  switch (cellState(override, bit)) {
    case 'allow':
      return { allow: allow & ~bit, deny: deny | bit };
    case 'deny':
      return { allow, deny: deny & ~bit };
    default:
      return { allow: allow | bit, deny };
  }
}

// The name a level choice shows: two no-break spaces per depth before it.
export const levelOption = (name: string, depth: number) => `${'\u00a0\u00a0'.repeat(depth)}${name}`;

// A role name typed into its field, to save when it is a real change.
export function renamedRole(role: Pick<PermRole, 'name'>, typed: string): string | null {
  const name = typed.trim();
  return name !== '' && name !== role.name ? name : null;
}
