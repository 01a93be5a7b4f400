// The sidebar's rules without the page: this PC's list orders, where a dragged row may go and
// what dropping it there does, and the Transfers entry's counts.

import { plural } from '../../lib/format';
import type { Workspace } from '../../lib/types/app';
import type { WorkspaceId } from '../../lib/types/common';
import type { TransferCounts } from '../../lib/types/shares';
import type { Tree } from '../../lib/types/structure';

export type RowKind = 'workspace' | 'series' | 'project';
export type DropPos = 'before' | 'after' | 'in';

// A row of the tree that can be dragged or dropped on. A workspace row's id is the workspace id
// as text; `series` is a project's series, else null.
export interface TreeRow {
  kind: RowKind;
  workspace: WorkspaceId;
  id: string;
  series: string | null;
}

export interface DraggedRow extends TreeRow {
  label: string;
}

export interface DropTarget extends TreeRow {
  pos: DropPos;
}

export type DropAction =
  | { type: 'order'; key: string; ref: string | null }
  | { type: 'series'; series: string | null; ref: string | null }
  | { type: 'move'; to: WorkspaceId; series: string | null; ref: string | null };

export interface Outcome {
  ok: boolean;
  // empty for a refusal that shows no hint
  text: string;
  action?: DropAction;
}

export interface TreeData {
  list: readonly Workspace[];
  trees: Readonly<Record<string, Tree | undefined>>;
}

export interface OutcomeContext {
  owns(workspace: WorkspaceId): boolean;
  workspaceName(workspace: WorkspaceId): string | undefined;
  seriesName(workspace: WorkspaceId, series: string): string | undefined;
}

export const REARRANGE = 'Rearrange (this PC only)';
// The item order stands for an unknown id: after every ordered one.
const UNORDERED = 1_000_000_000;

export const sameWorkspace = (a: WorkspaceId | string, b: WorkspaceId | string) => String(a) === String(b);

// The list keys of this PC's orders.
export const listKeys = {
  workspaces: 'ws',
  series: (workspace: WorkspaceId) => `w:${workspace}`,
  loose: (workspace: WorkspaceId) => `w:${workspace}:p`,
  projects: (series: string) => `s:${series}`,
};

// The items in the stored order; ids not in it follow, as they came. Without an order: unchanged.
export function orderItems<T>(items: readonly T[], order: readonly string[] | undefined, idOf: (item: T) => string): T[] {
  if (!order || order.length === 0 || items.length === 0) return [...items];
  const position = new Map(order.map((id, i) => [id, i] as const));
  return items
    .map((item, i) => ({ item, i, at: position.get(idOf(item)) ?? UNORDERED }))
    .sort((a, b) => a.at - b.at || a.i - b.i)
    .map(({ item }) => item);
}

// The ids of a list key's items as the store holds them.
export function idsForKey(key: string, data: TreeData): string[] {
  if (key === listKeys.workspaces) return data.list.map((w) => String(w.id));
  const workspace = /^w:(\d+)(:p)?$/.exec(key);
  if (workspace) {
    const tree = data.trees[workspace[1]];
    return (workspace[2] ? tree?.projects : tree?.series)?.map((item) => String(item.id)) ?? [];
  }
  if (key.startsWith('s:')) {
    const id = key.slice(2);
    for (const tree of Object.values(data.trees)) {
      const series = tree?.series?.find((s) => String(s.id) === id);
      if (series) return (series.projects ?? []).map((p) => String(p.id));
    }
  }
  return [];
}

// The whole list with `moved` placed before or after `ref`, or at the end without one.
export function placeId(ids: readonly string[], moved: string, ref: string | null, pos: DropPos): string[] {
  const rest = ids.filter((id) => id !== moved);
  const at = ref === null ? -1 : rest.indexOf(ref);
  const index = at < 0 ? rest.length : at + (pos === 'after' ? 1 : 0);
  return [...rest.slice(0, index), moved, ...rest.slice(index)];
}

// Where a row lands: into a series or workspace it may go inside, else beside the row.
export function dropPosition(dragged: RowKind, target: RowKind, upperHalf: boolean): DropPos {
  if (dragged === 'project' && target === 'series') return 'in';
  if (dragged !== 'workspace' && target === 'workspace') return 'in';
  return upperHalf ? 'before' : 'after';
}

// The series a drop target puts a project in: a series row itself, a project row its series.
export function seriesGiven(target: TreeRow): string | null {
  if (target.kind === 'series') return target.id;
  if (target.kind === 'project') return target.series;
  return null;
}

const refusal = (text = ''): Outcome => ({ ok: false, text });

export function dragOutcome(dragged: TreeRow, target: TreeRow, ctx: OutcomeContext): Outcome {
  const here = sameWorkspace(dragged.workspace, target.workspace);
  const itself = dragged.kind === target.kind && here && dragged.id === target.id;
  const name = (workspace: WorkspaceId) => ctx.workspaceName(workspace) ?? 'that workspace';

  if (dragged.kind === 'workspace') {
    if (target.kind !== 'workspace') return refusal('Drop it on another workspace to rearrange');
    if (itself) return refusal();
    return { ok: true, text: REARRANGE, action: { type: 'order', key: listKeys.workspaces, ref: target.id } };
  }

  const movedWhat = dragged.kind === 'series' ? 'series' : 'projects';
  const moveAway = (): Outcome | null => {
    if (here) return null;
    if (!ctx.owns(dragged.workspace)) return refusal(`Only the workspace's creator can move ${movedWhat}`);
    if (!ctx.owns(target.workspace)) return refusal('You can only move it to a workspace you created');
    return null;
  };

  if (dragged.kind === 'series') {
    if (target.kind === 'project') return refusal('Drop it on a series or a workspace');
    if (itself || (here && target.kind === 'workspace')) return refusal();
    if (here) {
      return { ok: true, text: REARRANGE, action: { type: 'order', key: listKeys.series(dragged.workspace), ref: target.id } };
    }
    const refused = moveAway();
    if (refused) return refused;
    const ref = target.kind === 'series' ? target.id : null;
    return { ok: true, text: `Move to ${name(target.workspace)}`, action: { type: 'move', to: target.workspace, series: null, ref } };
  }

  // a project
  if (itself) return refusal();
  const given = seriesGiven(target);
  const ref = target.kind === 'project' ? target.id : null;
  if (!here) {
    const refused = moveAway();
    if (refused) return refused;
    const into = given === null ? '' : ` › ${ctx.seriesName(target.workspace, given) ?? ''}`;
    return { ok: true, text: `Move to ${name(target.workspace)}${into}`, action: { type: 'move', to: target.workspace, series: given, ref } };
  }
  if (given === dragged.series) {
    if (target.kind !== 'project') return refusal();
    const key = dragged.series === null ? listKeys.loose(dragged.workspace) : listKeys.projects(dragged.series);
    return { ok: true, text: REARRANGE, action: { type: 'order', key, ref } };
  }
  if (!ctx.owns(dragged.workspace)) return refusal("Only the workspace's creator can move projects");
  const text = given === null ? 'Move out of the series' : `Move into ${ctx.seriesName(dragged.workspace, given) ?? ''}`;
  return { ok: true, text, action: { type: 'series', series: given, ref } };
}

// The list a dropped item lands in once the drop is carried out.
export function landingKey(dragged: TreeRow, action: DropAction): string {
  if (action.type === 'order') return action.key;
  const workspace = action.type === 'move' ? action.to : dragged.workspace;
  if (action.type === 'move' && dragged.kind === 'series') return listKeys.series(workspace);
  return action.series === null ? listKeys.loose(workspace) : listKeys.projects(action.series);
}

export interface TransferSummary {
  // files to move, with its title; 0 shows nothing
  moving: number;
  movingTitle: string;
  // halted transfers, with its title; 0 shows nothing
  halted: number;
  haltedTitle: string;
  label: string;
}

export function transferSummary(counts: TransferCounts | null | undefined): TransferSummary {
  const download = counts?.download ?? 0;
  const send = counts?.send ?? 0;
  const stopped = counts?.stopped ?? 0;
  const unsent = counts?.unsent ?? 0;
  const moving = download + send;
  const halted = stopped + unsent;
  const movingParts = [download > 0 && `${download} to download`, send > 0 && `${send} to send`].filter(Boolean);
  const haltedParts = [
    stopped > 0 && `${plural(stopped, 'download')} paused or stopped`,
    unsent > 0 && `${unsent} stopped before everything was sent`,
  ].filter(Boolean);
  const movingDescription = movingParts.join(', ');
  const haltedTitle = haltedParts.join(', ');
  const labelParts = [
    moving > 0 && `${plural(moving, 'file')} (${movingDescription})`,
    halted > 0 && haltedTitle,
  ].filter(Boolean);
  return {
    moving,
    movingTitle: moving > 0 ? `${plural(moving, 'file')}: ${movingDescription}` : '',
    halted,
    haltedTitle,
    label: labelParts.length > 0 ? `Transfers, ${labelParts.join(', ')}` : 'Transfers',
  };
}
