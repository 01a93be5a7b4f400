// The files browser's state: the listing of one scope and its notes, who holds what, the
// user's view choices, the selection and the current file. Components read it; the actions
// (file-actions.ts) and the panes write the error, status and busy flag back.

import { api } from '../../lib/api';
import { errorText } from '../../lib/errors';
import { cachedCall } from '../../lib/store.svelte';
import { storageGet, storageSet } from '../../lib/storage';
import type { Asset, AssetList } from '../../lib/types/assets';
import type { Place, WorkspaceId } from '../../lib/types/common';
import type { Pull } from '../../lib/types/pulls';
import type { Note } from '../../lib/types/review';
import type { ShareHolder } from '../../lib/types/storage';
import {
  activeDownloads, fileState, holdersOf, keyOf, matches, PAGE_SIZE, searchTerms, sortAssets, withoutVersions,
  type FileState, type Holder, type MediaFacts, type SortKey, type ViewMode,
} from './files';

const VIEW_KEY = 'assets-view';
const SORT_KEY = 'assets-sort';
const DESC_KEY = 'assets-desc';

const VIEWS: readonly string[] = ['large', 'medium', 'list', 'details'];
const SORTS: readonly string[] = ['name', 'modified', 'type', 'size'];

export interface Preview {
  key: string;
  url: string;
  error: string;
  paused: boolean;
  time: number;
  duration: number;
}

export class FilesBrowserState {
  workspace = $state<WorkspaceId>(0);
  project = $state<Place>(null);

  listing = $state<AssetList | null>(null);
  versions = $state(0);
  notes = $state<Note[]>([]);
  notesError = $state('');
  loaded = $state(false);
  error = $state('');
  status = $state('');
  busy = $state(false);

  selected = $state<string[]>([]);
  anchor = $state<string | null>(null);
  currentKey = $state<string | null>(null);

  search = $state('');
  typeFilter = $state('');
  view = $state<ViewMode>((VIEWS.includes(storageGet(VIEW_KEY) ?? '') ? storageGet(VIEW_KEY) : 'details') as ViewMode);
  sort = $state<SortKey>((SORTS.includes(storageGet(SORT_KEY) ?? '') ? storageGet(SORT_KEY) : 'name') as SortKey);
  desc = $state(storageGet(DESC_KEY) === '1');
  shown = $state(PAGE_SIZE);

  holdings = $state<ShareHolder[]>([]);
  pulls = $state<Pull[]>([]);
  preview = $state<Preview | null>(null);
  media = $state<Record<string, MediaFacts>>({});
  email = $state('');
  tagInput = $state('');

  // the media element of the running preview, so keys and menus can pause it
  previewElement: HTMLMediaElement | null = null;
  #generation = 0;
  #applied = 0;

  readonly assets = $derived(this.listing?.assets ?? []);
  readonly terms = $derived(searchTerms(this.search));
  readonly filtered = $derived(
    sortAssets(this.assets.filter((asset) => matches(asset, this.terms, this.typeFilter)), this.sort, this.desc),
  );
  readonly visible = $derived(this.filtered.slice(0, this.shown));
  readonly downloads = $derived(activeDownloads(this.pulls, this.workspace));
  readonly byKey = $derived(new Map(this.assets.map((asset) => [keyOf(asset), asset])));
  readonly current = $derived(this.currentKey ? (this.byKey.get(this.currentKey) ?? null) : null);
  // the selected files in list order
  readonly selection = $derived.by(() => {
    const keys = new Set(this.selected);
    return this.filtered.filter((asset) => keys.has(keyOf(asset)));
  });

  get scopeKey(): string {
    return `${this.workspace}|${this.project ?? ''}`;
  }

  stateOf(asset: Asset): FileState {
    return fileState(asset, this.downloads);
  }

  holdersOf(asset: Asset): Holder[] {
    return holdersOf(asset, this.holdings);
  }

  openNotes(asset: Asset): number {
    return this.notes.filter((note) => note.docId === asset.docId && note.path === asset.path && !note.done).length;
  }

  isSelected(asset: Asset): boolean {
    return this.selected.includes(keyOf(asset));
  }

  // A new scope starts with nothing of the old one but the probe's results.
  setScope(workspace: WorkspaceId, project: Place) {
    this.workspace = workspace;
    this.project = project;
    this.stopPreview();
    this.selected = [];
    this.anchor = null;
    this.currentKey = null;
    this.search = '';
    this.typeFilter = '';
    this.listing = null;
    this.notes = [];
    this.notesError = '';
    this.loaded = false;
    this.error = '';
    this.status = '';
    this.tagInput = '';
    this.shown = PAGE_SIZE;
  }

  saveChoices() {
    storageSet(VIEW_KEY, this.view);
    storageSet(SORT_KEY, this.sort);
    storageSet(DESC_KEY, this.desc ? '1' : '0');
  }

  async load(): Promise<void> {
    const generation = ++this.#generation;
    const scope = this.scopeKey;
    const { workspace, project } = this;
    const cacheKey = `assets:${workspace}|${project ?? ''}`;
    const artifacts = project === 'artifacts';
    const stale = () => scope !== this.scopeKey || generation < this.#applied;
    const notes = artifacts
      ? Promise.resolve<Note[] | null>([])
      : cachedCall(`${cacheKey}:notes`, () => api.listNotes(workspace, project)).then((r) => r.value ?? []);
    try {
      const [listed, noted] = await Promise.all([
        cachedCall(cacheKey, () => api.listAssets(workspace, project)).then((r) => r.value),
        notes.then((value) => ({ value, error: '' }), (error: unknown) => ({ value: null, error: errorText(error) })),
      ]);
      if (stale()) return;
      this.#applied = generation;
      const { assets, versions } = withoutVersions(listed?.assets ?? [], project);
      this.listing = { allTags: listed?.allTags ?? [], resolveStandIn: listed?.resolveStandIn ?? false, assets };
      this.versions = versions;
      if (noted.value) this.notes = noted.value;
      this.notesError = noted.error;
      this.error = '';
      this.loaded = true;
      if (this.currentKey && !this.byKey.has(this.currentKey)) this.currentKey = null;
      void this.loadHolders(scope);
    } catch (error) {
      if (!stale()) this.error = errorText(error);
    }
  }

  async loadHolders(scope: string) {
    const [holdings, pulls] = await Promise.allSettled([api.fileHolders(this.workspace, this.project), api.listPulls()]);
    if (scope !== this.scopeKey) return;
    if (holdings.status === 'fulfilled') this.holdings = holdings.value ?? [];
    if (pulls.status === 'fulfilled') this.pulls = pulls.value ?? [];
  }

  clearSelection() {
    this.selected = [];
    this.anchor = null;
    this.currentKey = null;
  }

  selectOnly(asset: Asset) {
    this.selected = [keyOf(asset)];
    this.anchor = keyOf(asset);
    this.currentKey = keyOf(asset);
  }

  selectAll() {
    this.selected = this.filtered.map(keyOf);
  }

  // A click on an item with its modifier keys; answers whether the file became current.
  click(asset: Asset, shift: boolean, ctrl: boolean): boolean {
    const key = keyOf(asset);
    const order = this.filtered.map(keyOf);
    if (shift && this.anchor && order.includes(this.anchor)) {
      const [from, to] = [order.indexOf(this.anchor), order.indexOf(key)].sort((a, b) => a - b);
      this.selected = order.slice(from, to + 1);
    } else if (ctrl) {
      this.anchor = key;
      if (this.selected.includes(key)) {
        this.selected = this.selected.filter((k) => k !== key);
        const left = new Set(this.selected);
        this.currentKey = order.filter((k) => left.has(k)).at(-1) ?? null;
        this.tagInput = '';
        this.status = '';
        return false;
      }
      this.selected = [...this.selected, key];
    } else {
      this.selected = [key];
      this.anchor = key;
    }
    this.currentKey = key;
    this.tagInput = '';
    this.status = '';
    return true;
  }

  stopPreview() {
    this.previewElement?.pause();
    this.previewElement = null;
    this.preview = null;
  }

  async startPreview(asset: Asset) {
    const key = keyOf(asset);
    if (this.preview?.key === key) {
      const element = this.previewElement;
      if (element) {
        if (element.paused) void element.play().catch(() => {});
        else element.pause();
      }
      return;
    }
    this.stopPreview();
    const preview: Preview = { key, url: '', error: '', paused: false, time: 0, duration: 0 };
    this.preview = preview;
    try {
      const url = await api.previewUrl(this.workspace, asset.docId, asset.path);
      if (this.preview?.key === key) this.preview.url = url;
    } catch (error) {
      if (this.preview?.key === key) this.preview.error = errorText(error).replace(/^Error: /, '');
    }
  }

  // A file that isn't listed any more, or a stale request, is dropped; the request ends either way.
  focusFile(request: { docId: string; path: string }) {
    const asset = this.byKey.get(keyOf(request));
    if (asset) this.selectOnly(asset);
  }
}
