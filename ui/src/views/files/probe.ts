// Durations and picture sizes of the clips on this PC, read from their metadata in the
// background: two at a time, each given up after 8 s, each file once while the view lives.

import { api } from '../../lib/api';
import { storageGet, storageSet } from '../../lib/storage';
import type { Asset } from '../../lib/types/assets';
import type { WorkspaceId } from '../../lib/types/common';
import type { MediaFacts } from './files';

export const PROBE_LIMIT_MS = 8_000;
const AT_ONCE = 2;
const NOTHING: MediaFacts = { d: 0, w: 0, h: 0 };

function stored(blake3: string): MediaFacts | null {
  try {
    const value = JSON.parse(storageGet(`media:${blake3}`) ?? 'null');
    return value && typeof value.d === 'number' ? { d: value.d, w: Number(value.w) || 0, h: Number(value.h) || 0 } : null;
  } catch {
    return null;
  }
}

// Loads only the metadata of a muted, hidden element and lets it go again.
function readMetadata(kind: 'video' | 'audio', url: string): Promise<MediaFacts | null> {
  return new Promise((resolve) => {
    const element = document.createElement(kind);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (facts: MediaFacts | null) => {
      clearTimeout(timer);
      element.onloadedmetadata = null;
      element.onerror = null;
      element.removeAttribute('src');
      element.load?.();
      resolve(facts);
    };
    element.muted = true;
    element.preload = 'metadata';
    element.onloadedmetadata = () => {
      const video = element as HTMLVideoElement;
      finish({
        d: Number.isFinite(element.duration) ? element.duration : 0,
        w: video.videoWidth ?? 0,
        h: video.videoHeight ?? 0,
      });
    };
    element.onerror = () => finish(null);
    timer = setTimeout(() => finish(null), PROBE_LIMIT_MS);
    element.src = url;
  });
}

export class MediaProbe {
  #queue: Asset[] = [];
  #queued = new Set<string>();
  #running = 0;
  #workspace: () => WorkspaceId;
  #known: () => Record<string, MediaFacts>;
  #keep: (blake3: string, facts: MediaFacts) => void;

  constructor(options: {
    workspace: () => WorkspaceId;
    known: () => Record<string, MediaFacts>;
    keep: (blake3: string, facts: MediaFacts) => void;
  }) {
    this.#workspace = options.workspace;
    this.#known = options.known;
    this.#keep = options.keep;
  }

  // A new scope drops what was waiting; results already known stay.
  reset() {
    this.#queue = [];
    this.#queued.clear();
  }

  offer(assets: readonly Asset[]) {
    const known = this.#known();
    for (const asset of assets) {
      if (!asset.here || (asset.kind !== 'video' && asset.kind !== 'audio') || !asset.blake3) continue;
      if (known[asset.blake3] || this.#queued.has(asset.blake3)) continue;
      const saved = stored(asset.blake3);
      if (saved) {
        this.#keep(asset.blake3, saved);
        continue;
      }
      this.#queued.add(asset.blake3);
      this.#queue.push(asset);
    }
    this.#pump();
  }

  #pump() {
    while (this.#running < AT_ONCE && this.#queue.length > 0) {
      const asset = this.#queue.shift()!;
      this.#running++;
      void this.#probe(asset).finally(() => {
        this.#running--;
        this.#pump();
      });
    }
  }

  async #probe(asset: Asset) {
    let facts: MediaFacts | null = null;
    try {
      const url = await api.previewUrl(this.#workspace(), asset.docId, asset.path);
      if (url) facts = await readMetadata(asset.kind === 'audio' ? 'audio' : 'video', url);
    } catch {
      facts = null;
    }
    if (facts) storageSet(`media:${asset.blake3}`, JSON.stringify(facts));
    this.#keep(asset.blake3, facts ?? NOTHING);
  }
}
