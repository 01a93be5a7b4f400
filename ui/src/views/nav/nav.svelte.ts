// The sidebar's own state while it is mounted: this PC's list orders, the one name editor, the
// drag of a row, and the transfer counts; and what committing a name or dropping a row does.

import { api } from '../../lib/api';
import { confirm } from '../../lib/dialog.svelte';
import { errorText } from '../../lib/errors';
import { appStore, loadWorkspaces, ownsWorkspace, showSelection } from '../../lib/store.svelte';
import type { WorkspaceId } from '../../lib/types/common';
import type { TransferCounts } from '../../lib/types/shares';
import type { UiOrder } from '../../lib/types/structure';
import {
  dragOutcome, dropPosition, idsForKey, landingKey, orderItems, placeId, sameWorkspace, type DraggedRow, type DropPos,
  type DropTarget, type Outcome, type OutcomeContext, type RowKind,
} from './sidebar';

export const DRAG_START_PX = 6;
export const EXPAND_HOVER_MS = 650;
export const BLANK_EDITOR_CLOSE_MS = 150;
export const NAME_MAX = 80;

export interface NameEditor {
  mode: 'series' | 'project' | 'rename';
  workspace: WorkspaceId;
  // a new project's series, or null at the top level
  series: string | null;
  // a rename's item: "workspace:", "series:" or "project:" followed by its id
  item: string | null;
  // the current name, for a rename
  name: string;
  value: string;
  // tells a reopened editor from the one before
  seq: number;
}

export interface Drag {
  row: DraggedRow;
  x: number;
  y: number;
  startX: number;
  startY: number;
  active: boolean;
  target: (DropTarget & { key: string }) | null;
  outcome: Outcome | null;
}

export const nav = $state({
  order: {} as UiOrder,
  editor: null as NameEditor | null,
  editorError: '',
  editorBusy: false,
  drag: null as Drag | null,
  counts: null as TransferCounts | null,
});

export const owns = (workspace: WorkspaceId) => ownsWorkspace(workspace);

export const outcomeContext: OutcomeContext = {
  owns,
  workspaceName: (workspace) => appStore.list.find((w) => sameWorkspace(w.id, workspace))?.name,
  seriesName: (workspace, series) => appStore.trees[String(workspace)]?.series?.find((s) => s.id === series)?.name,
};

export function ordered<T extends { id: unknown }>(key: string, items: readonly T[] | undefined): T[] {
  return orderItems(items ?? [], nav.order[key], (item) => String(item.id));
}

export async function loadOrder() {
  try {
    nav.order = (await api.uiOrder()) ?? {};
  } catch {
    // the service's order stays
  }
}

export async function loadCounts() {
  try {
    nav.counts = await api.transferCounts();
  } catch {
    // the last counts stay
  }
}

// Stores the key's whole list with `moved` placed relative to `ref`.
export async function placeItem(key: string, moved: string, ref: string | null, pos: DropPos) {
  const current = orderItems(idsForKey(key, appStore), nav.order[key], (id) => id);
  const ids = placeId(current, moved, ref, pos);
  nav.order = { ...nav.order, [key]: ids };
  try {
    await api.setUiOrder(key, ids);
  } catch (error) {
    appStore.error = errorText(error);
  }
}

// Name editors.

let editorSeq = 0;
let blurTimer: ReturnType<typeof setTimeout> | undefined;

export function openEditor(editor: Omit<NameEditor, 'value' | 'seq' | 'name' | 'item' | 'series'> & Partial<NameEditor>) {
  clearTimeout(blurTimer);
  nav.editor = {
    series: null,
    item: null,
    name: '',
    ...editor,
    value: editor.mode === 'rename' ? (editor.name ?? '') : '',
    seq: ++editorSeq,
  };
  nav.editorError = '';
  appStore.open[String(editor.workspace)] = true;
  if (editor.mode === 'project' && editor.series) appStore.open[`s:${editor.series}`] = true;
}

export function closeEditor() {
  clearTimeout(blurTimer);
  nav.editor = null;
  nav.editorError = '';
}

// A blank editor that lost the focus closes a moment later, unless the focus came back.
export function editorBlurred() {
  const editor = nav.editor;
  clearTimeout(blurTimer);
  blurTimer = setTimeout(() => {
    if (nav.editor && nav.editor === editor && nav.editor.value.trim() === '') closeEditor();
  }, BLANK_EDITOR_CLOSE_MS);
}

export async function commitEditor() {
  const editor = nav.editor;
  if (!editor || nav.editorBusy) return;
  const name = editor.value.trim();
  if (!name) {
    closeEditor();
    return;
  }
  nav.editorBusy = true;
  try {
    if (editor.mode === 'rename') {
      const [kind, id] = splitItem(editor.item ?? '');
      if (kind === 'workspace') await api.renameWorkspace(editor.workspace, name);
      else await api.changeItem(editor.workspace, `${kind as 'series' | 'project'}:${id}`, { name });
      closeEditor();
      await loadWorkspaces();
    } else {
      const id =
        editor.mode === 'series'
          ? await api.createSeries(editor.workspace, name)
          : await api.createProject(editor.workspace, name, editor.series);
      closeEditor();
      await loadWorkspaces();
      showSelection({ kind: editor.mode, workspace: editor.workspace, id: String(id) });
    }
  } catch (error) {
    if (nav.editor === editor) nav.editorError = errorText(error);
  } finally {
    nav.editorBusy = false;
  }
}

function splitItem(item: string): [string, string] {
  const colon = item.indexOf(':');
  return [item.slice(0, colon), item.slice(colon + 1)];
}

// Dragging rows.

let expandTimer: ReturnType<typeof setTimeout> | undefined;
let swallowClick = false;
let stopListening: (() => void) | null = null;

// True once for the click that ends a drag.
export function clickSwallowed(): boolean {
  return swallowClick;
}

export function startDrag(event: PointerEvent, row: DraggedRow) {
  if (event.button !== 0 || nav.editor) return;
  endDrag();
  nav.drag = {
    row, x: event.clientX, y: event.clientY, startX: event.clientX, startY: event.clientY, active: false, target: null, outcome: null,
  };
  const move = (e: PointerEvent) => dragMoved(e.clientX, e.clientY);
  const up = () => void dragEnded();
  const key = (e: KeyboardEvent) => {
    if (e.key === 'Escape') {
      e.preventDefault();
      endDrag();
    }
  };
  window.addEventListener('pointermove', move);
  window.addEventListener('pointerup', up);
  window.addEventListener('keydown', key, true);
  stopListening = () => {
    window.removeEventListener('pointermove', move);
    window.removeEventListener('pointerup', up);
    window.removeEventListener('keydown', key, true);
  };
}

// Ends a drag with no effect.
export function endDrag() {
  stopListening?.();
  stopListening = null;
  clearTimeout(expandTimer);
  nav.drag = null;
}

// The row under a point, from the data its element carries.
function rowAt(x: number, y: number): { kind: RowKind; workspace: WorkspaceId; id: string; series: string | null; upper: boolean } | null {
  const element = document.elementFromPoint(x, y)?.closest<HTMLElement>('[data-drop-kind]');
  if (!element) return null;
  const { dropKind, dropWorkspace, dropId, dropSeries } = element.dataset;
  const box = element.getBoundingClientRect();
  return {
    kind: dropKind as RowKind,
    workspace: Number(dropWorkspace),
    id: dropId ?? '',
    series: dropSeries ? dropSeries : null,
    upper: y < box.top + box.height / 2,
  };
}

function dragMoved(x: number, y: number) {
  const drag = nav.drag;
  if (!drag) return;
  drag.x = x;
  drag.y = y;
  if (!drag.active) {
    if (Math.hypot(x - drag.startX, y - drag.startY) < DRAG_START_PX) return;
    drag.active = true;
  }
  const under = rowAt(x, y);
  if (!under) {
    drag.target = null;
    drag.outcome = null;
    clearTimeout(expandTimer);
    return;
  }
  const pos = dropPosition(drag.row.kind, under.kind, under.upper);
  const key = `${under.kind}|${under.workspace}|${under.id}|${pos}`;
  if (drag.target?.key === key) return;
  const target = { kind: under.kind, workspace: under.workspace, id: under.id, series: under.series, pos, key };
  drag.target = target;
  drag.outcome = dragOutcome(drag.row, target, outcomeContext);
  clearTimeout(expandTimer);
  const openKey = target.kind === 'workspace' ? target.id : target.kind === 'series' ? `s:${target.id}` : null;
  if (openKey !== null && !appStore.open[openKey]) {
    expandTimer = setTimeout(() => {
      if (nav.drag?.target?.key === key) appStore.open[openKey] = true;
    }, EXPAND_HOVER_MS);
  }
}

async function dragEnded() {
  const drag = nav.drag;
  endDrag();
  if (!drag?.active) return;
  swallowClick = true;
  setTimeout(() => (swallowClick = false), 0);
  const { target, outcome } = drag;
  if (!target || !outcome?.ok || !outcome.action) return;
  try {
    await carryOut(drag.row, target, outcome);
  } catch (error) {
    appStore.error = errorText(error);
  }
}

async function carryOut(row: DraggedRow, target: DropTarget, outcome: Outcome) {
  const action = outcome.action!;
  if (action.type === 'order') {
    await placeItem(action.key, row.id, action.ref, target.pos);
    return;
  }
  if (action.type === 'series') {
    await api.changeItem(row.workspace, `project:${row.id}`, { series: action.series });
    await loadWorkspaces();
    await placeItem(landingKey(row, action), row.id, action.ref, target.pos);
    if (action.series !== null) appStore.open[`s:${action.series}`] = true;
    return;
  }
  const from = outcomeContext.workspaceName(row.workspace) ?? 'that workspace';
  const to = outcomeContext.workspaceName(action.to) ?? 'that workspace';
  const what = row.kind === 'series' ? `the series ${row.label} and its projects` : `the project ${row.label}`;
  const yes = await confirm({
    title: `Move ${row.label} to ${to}?`,
    body: `This moves ${what}, with their folders, notes and tags. Who can see it then follows the access set in ${to}: people who only have it in ${from} lose it, and editors may need access again. No footage is copied or deleted, and your shared folders stay where they are on this PC.`,
    ok: 'Move',
  });
  if (yes !== true) return;
  const kind = row.kind as 'series' | 'project';
  await api.moveToWorkspace(row.workspace, `${kind}:${row.id}`, action.to, action.series);
  await loadWorkspaces();
  await placeItem(landingKey(row, action), row.id, action.ref, target.pos === 'in' ? 'after' : target.pos);
  appStore.open[String(action.to)] = true;
  if (action.series !== null) appStore.open[`s:${action.series}`] = true;
  const sel = appStore.sel;
  if (sel.kind === kind && sel.id === row.id) {
    const again = { kind, workspace: action.to, id: row.id };
    if (appStore.view === 'workspaces') showSelection(again);
    else appStore.sel = again;
  }
}
