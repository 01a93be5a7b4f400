// The main window's store and the loader that fills it from the core.

import { api } from './api';
import { errorText } from './errors';
import { storageGet, storageKeys, storageRemove, storageSet } from './storage';
import type { ConnectionStatus, Workspace } from './types/app';
import type { WorkspaceId } from './types/common';
import type { Tree, TreeProject } from './types/structure';

export type View = 'home' | 'start' | 'downloads' | 'workspaces' | 'account' | 'transfers' | 'settings';
export type Drawer = 'notes' | 'board' | 'resolve' | 'folders' | 'access' | 'settings' | null;

export interface Selection {
  kind: 'all' | 'add' | 'workspace' | 'library' | 'artifacts' | 'series' | 'project';
  workspace?: WorkspaceId;
  id?: string;
}

// A project with the name of its series, as lists of every project of a workspace show it.
export interface Project extends TreeProject {
  seriesName?: string;
}

type ById<T> = Record<string, T>;

const SIDEBAR_KEY = 'sidebar-collapsed';
const TREE_PREFIX = 'tree:';

export const appStore = $state({
  view: 'home' as View,
  sel: { kind: 'all' } as Selection,
  signedIn: null as boolean | null,
  email: '',
  list: [] as Workspace[],
  trees: {} as ById<Tree>,
  libOk: {} as ById<boolean>,
  artOk: {} as ById<boolean>,
  open: {} as ById<boolean>,
  showCompleted: false,
  collapsed: storageGet(SIDEBAR_KEY) === '1',
  narrow: false,
  showActivity: false,
  drawer: null as Drawer,
  openLatest: null as { project: string; at: number } | null,
  error: '',
  backupCodes: null as string[] | null,
  focusFile: null as { docId: string; path: string } | null,
  noteFocus: false,
});

export const connection = $state({ offline: false, since: 0 });

export function setView(view: View) {
  appStore.view = view;
}

export function setSidebarCollapsed(collapsed: boolean) {
  appStore.collapsed = collapsed;
  storageSet(SIDEBAR_KEY, collapsed ? '1' : '0');
}

export function allProjects(tree: Tree | undefined | null): Project[] {
  if (!tree) return [];
  const inSeries = (tree.series ?? []).flatMap((series) =>
    (series.projects ?? []).map((project) => ({ ...project, seriesName: series.name })),
  );
  return [...inSeries, ...(tree.projects ?? [])];
}

export function showSelection(sel: Selection, drawer: Drawer = null) {
  appStore.view = 'workspaces';
  appStore.sel = sel;
  appStore.drawer = drawer;
  if (sel.workspace === undefined) return;
  appStore.open[String(sel.workspace)] = true;
  if (sel.kind === 'project' && sel.id) {
    const tree = appStore.trees[String(sel.workspace)];
    const series = tree?.series?.find((s) => s.projects?.some((p) => p.id === sel.id));
    if (series) appStore.open[`s:${series.id}`] = true;
  }
}

export function activityScope(): Selection {
  if (appStore.view === 'workspaces' && appStore.sel.kind !== 'all' && appStore.sel.kind !== 'add') {
    return { ...appStore.sel };
  }
  return { kind: 'all' };
}

// Whether this user created the workspace; ids may arrive as numbers or as text.
export function ownsWorkspace(workspace: WorkspaceId | string | null | undefined): boolean {
  return workspace != null && appStore.list.some((w) => String(w.id) === String(workspace) && w.role === 'owner');
}

export function isEditorOnly(): boolean {
  return appStore.list.length > 0 && !appStore.list.some((w) => w.role === 'owner');
}

export async function needsDownloadsFolder(): Promise<boolean> {
  if (!isEditorOnly()) return false;
  try {
    const folder = await api.downloadsFolder();
    return !folder?.path;
  } catch {
    return false;
  }
}

// Every offline copy on this PC, of any account: none may outlive a sign-out.
export function removeOfflineCopies() {
  for (const key of storageKeys()) if (key.startsWith(TREE_PREFIX)) storageRemove(key);
}

interface OfflineCopy {
  list: Workspace[];
  trees: ById<Tree>;
  lib: ById<boolean>;
  art: ById<boolean>;
}

function readOfflineCopy(email: string): OfflineCopy | null {
  try {
    const text = storageGet(TREE_PREFIX + email);
    if (!text) return null;
    const copy = JSON.parse(text) as OfflineCopy;
    return Array.isArray(copy?.list) ? copy : null;
  } catch {
    return null;
  }
}

// Loader runs: an older run never overwrites what a newer run applied.
let nextRun = 0;
let lastApplied = 0;

export async function loadWorkspaces(): Promise<void> {
  const run = ++nextRun;
  const outdated = () => lastApplied > run;
  try {
    const account = await api.account();
    if (outdated()) return;
    const signedIn = account?.signedIn === true;
    appStore.signedIn = signedIn;
    appStore.email = account?.email ?? '';
    if (!signedIn) {
      lastApplied = nextRun;
      appStore.list = [];
      appStore.trees = {};
      removeOfflineCopies();
      return;
    }
    const list = (await api.workspaces()) ?? [];
    const trees: ById<Tree> = {};
    const lib: ById<boolean> = {};
    const art: ById<boolean> = {};
    for (const workspace of list) {
      const id = String(workspace.id);
      trees[id] = await api.tree(workspace.id);
      if (workspace.role === 'owner') {
        lib[id] = true;
        art[id] = true;
      } else {
        const access = await api.workspaceAccess(workspace.id);
        const entry = access?.people?.find((p) => Array.isArray(p.scopes) && p.scopes.length > 0);
        lib[id] = entry?.has?.includes('library') ?? false;
        art[id] = entry?.has?.includes('artifacts') ?? false;
      }
    }
    if (outdated()) return;
    lastApplied = run;
    appStore.list = list;
    appStore.trees = trees;
    appStore.libOk = lib;
    appStore.artOk = art;
    const sel = appStore.sel;
    if (sel.workspace !== undefined && !list.some((w) => String(w.id) === String(sel.workspace))) {
      appStore.sel = { kind: 'all' };
    }
    appStore.error = '';
    storageSet(TREE_PREFIX + appStore.email, JSON.stringify({ list, trees, lib, art }));
  } catch (error) {
    if (outdated()) return;
    appStore.error = errorText(error);
    if (appStore.signedIn && appStore.list.length === 0) {
      const copy = readOfflineCopy(appStore.email);
      if (copy) {
        appStore.list = copy.list;
        appStore.trees = copy.trees ?? {};
        appStore.libOk = copy.lib ?? {};
        appStore.artOk = copy.art ?? {};
      }
    }
  }
}

export async function reloadAndRoute(): Promise<void> {
  await loadWorkspaces();
  if (appStore.list.length === 0) setView('start');
  else if (await needsDownloadsFolder()) setView('downloads');
  else setView('home');
}

// Connection watch. Views that ask `connection_status` themselves report the answer here too.
export function noteConnection(status: ConnectionStatus | null | undefined): void {
  const offline = status?.signedIn === true && status?.serverOk !== true;
  if (offline && !connection.offline) connection.since = Date.now();
  connection.offline = offline;
}

export async function checkConnection(): Promise<void> {
  try {
    noteConnection(await api.connectionStatus());
  } catch {
    // the banner keeps what it showed
  }
}

// The stale-while-offline call.
export const CACHED_CALL_LIMIT_MS = 2500;
const remembered = new Map<string, unknown>();

export function rememberedValue(key: string): unknown {
  return remembered.get(key);
}

export function clearCachedValues() {
  remembered.clear();
}

export async function cachedCall<T>(key: string, call: () => Promise<T>): Promise<{ value: T; stale: boolean }> {
  const known = remembered.has(key);
  const old = remembered.get(key) as T;
  const running = call().then((value) => {
    remembered.set(key, value);
    return value;
  });
  if (known && connection.offline) {
    running.catch(() => {});
    return { value: old, stale: true };
  }
  let waited: Promise<T> = running;
  let timer: ReturnType<typeof setTimeout> | undefined;
  if (known || connection.offline) {
    running.catch(() => {});
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(
        () => reject(new Error(known ? 'slow' : "Montaro's server can't be reached right now.")),
        CACHED_CALL_LIMIT_MS,
      );
    });
    waited = Promise.race([running, limit]);
  }
  try {
    return { value: await waited, stale: false };
  } catch (error) {
    void checkConnection();
    if (known) return { value: old, stale: true };
    throw error;
  } finally {
    clearTimeout(timer);
  }
}
