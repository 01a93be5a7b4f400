// What the file place pages load for their folders: where the shares lie on this PC, who holds
// their files, the project folder, this PC's sends and downloads and the user's permission bits
// at the place, plus the state the strip and the Folders tab share (status line, offload check,
// open details and file picker).

import { api } from '../../lib/api';
import type { Selection } from '../../lib/store.svelte';
import type { ProjectFolderView } from '../../lib/types/folders';
import type { FolderPlace, Pull } from '../../lib/types/pulls';
import type { Send } from '../../lib/types/shares';
import type { PcSummary } from '../../lib/types/storage';
import { isFilePlace, placeOf, scopeKeyOf } from '../workspace/page';

export const FOLDERS_RELOAD_MS = 4_000;

export class FolderData {
  places = $state<FolderPlace[]>([]);
  holdings = $state<PcSummary[]>([]);
  folder = $state<ProjectFolderView | null>(null);
  sends = $state<Send[]>([]);
  pulls = $state<Pull[]>([]);
  // the user's bits at the place; undefined while unknown
  bits = $state<number | undefined>(undefined);
  status = $state('');
  checking = $state(false);
  // the docIds of the shares whose details are open
  details = $state<string[]>([]);
  // the docId of the share whose file picker is open
  picker = $state<string | null>(null);

  #run = 0;
  #loading = false;
  #sel: Selection | null = null;

  // A new selection starts without the last one's status, folder, details and picker.
  reset() {
    this.status = '';
    this.folder = null;
    this.bits = undefined;
    this.details = [];
    this.picker = null;
  }

  // Loading errors stay silent: the last good values stay, as several of these commands may not
  // answer on every PC.
  async load(sel: Selection) {
    const run = ++this.#run;
    this.#sel = sel;
    if (!isFilePlace(sel) || sel.workspace === undefined) {
      this.places = [];
      this.holdings = [];
      this.folder = null;
      return;
    }
    const workspace = sel.workspace;
    const place = placeOf(sel);
    this.#loading = true;
    try {
      const [places, holdings, folder, pulls, bits] = await Promise.allSettled([
        api.workspacePlaces(workspace), api.whoHas(workspace, place), api.projectFolder(workspace, place),
        api.listPulls(), api.myPermissions(workspace, scopeKeyOf(sel)!),
      ]);
      if (run !== this.#run) return;
      if (places.status === 'fulfilled') this.places = places.value ?? [];
      if (holdings.status === 'fulfilled') this.holdings = holdings.value ?? [];
      if (folder.status === 'fulfilled') this.folder = folder.value ?? null;
      if (pulls.status === 'fulfilled') this.pulls = pulls.value ?? [];
      if (bits.status === 'fulfilled' && typeof bits.value === 'number') this.bits = bits.value;
      let sends: Send[] = [];
      try {
        sends = (await api.listSends()) ?? [];
      } catch {
        // no sends known: the rings show no running send
      }
      if (run === this.#run) this.sends = sends;
    } finally {
      if (run === this.#run) this.#loading = false;
    }
  }

  // The timed reload: skipped while a load still runs, so a slow core is not asked twice at once.
  refresh(sel: Selection) {
    if (!this.#loading && isFilePlace(sel)) void this.load(sel);
  }

  // Loads again for the selection last loaded, so an action that ends after the user moved on
  // doesn't bring back the page they left.
  reload(): Promise<void> {
    return this.#sel ? this.load(this.#sel) : Promise.resolve();
  }

  toggleDetails(docId: string) {
    this.details = this.details.includes(docId) ? this.details.filter((d) => d !== docId) : [...this.details, docId];
  }

  togglePicker(docId: string) {
    this.picker = this.picker === docId ? null : docId;
  }
}
