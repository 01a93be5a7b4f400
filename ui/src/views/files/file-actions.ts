// What the files browser's buttons, menus and keys do with files. Each action writes its outcome
// into the browser's error or status message; none throws.

import { downloadFiles, ensureDownloadsFolder, offloadFiles } from '../../lib/actions';
import { api } from '../../lib/api';
import { confirm } from '../../lib/dialog.svelte';
import { errorText, hasErrorCode } from '../../lib/errors';
import type { Asset } from '../../lib/types/assets';
import type { ResolveCheck } from '../../lib/types/resolve';
import type { FilesBrowserState } from './browser.svelte';
import { DRAG_FIRST, missingClips, missingDownloadText, openedText } from './details';
import { downloadable, keyOf, offloadable, openAction } from './files';
import { tagTargets } from './tags';

type Files = FilesBrowserState;

async function guarded(files: Files, run: () => Promise<string>) {
  files.busy = true;
  files.error = '';
  files.status = '';
  try {
    files.status = await run();
    await files.load();
  } catch (error) {
    files.status = '';
    files.error = errorText(error);
  } finally {
    files.busy = false;
  }
}

export function downloadAssets(files: Files, targets: readonly Asset[]) {
  const items = targets.filter((asset) => downloadable(asset, files.stateOf(asset)))
    .map((asset) => ({ docId: asset.docId, path: asset.path }));
  return guarded(files, () => downloadFiles(files.workspace, items));
}

export function offloadAssets(files: Files, targets: readonly Asset[]) {
  const pairs = targets.filter(offloadable).map((asset): [string, string] => [asset.docId, asset.path]);
  return guarded(files, () => offloadFiles(files.workspace, files.project, pairs, (text) => (files.status = text)));
}

export async function revealAsset(files: Files, asset: Asset) {
  files.error = '';
  try {
    await api.revealAsset(files.workspace, asset.docId, asset.path);
  } catch (error) {
    files.error = errorText(error);
  }
}

export async function openAsset(files: Files, asset: Asset) {
  files.error = '';
  files.status = '';
  if (files.preview?.key === keyOf(asset)) files.stopPreview();
  try {
    await api.openAsset(files.workspace, asset.docId, asset.path);
  } catch (error) {
    files.error = errorText(error);
  }
}

export async function reviewAsset(files: Files, asset: Asset) {
  files.error = '';
  files.status = '';
  files.stopPreview();
  try {
    await api.reviewOpen(files.workspace, asset.docId, asset.path);
  } catch (error) {
    files.error = errorText(error);
  }
}

export async function installAsset(files: Files, asset: Asset) {
  files.busy = true;
  files.error = '';
  files.status = '';
  try {
    const done = await api.installArtifact(files.workspace, asset.docId, asset.path);
    files.status = `Installed and verified: ${done.target}. ${done.hint}`;
    await files.load();
  } catch (error) {
    files.error = errorText(error);
  } finally {
    files.busy = false;
  }
}

export async function openInResolve(files: Files, asset: Asset, lookOnly = false): Promise<void> {
  files.busy = true;
  files.error = '';
  files.status = '';
  try {
    const opened = await api.openInResolve(files.workspace, asset.docId, asset.path, lookOnly);
    files.status = openedText(opened, asset.mine);
  } catch (error) {
    if (!lookOnly && hasErrorCode(error, 'resolve.project_held')) {
      files.busy = false;
      const yes = await confirm({ title: 'Open it only to look?', body: errorText(error), ok: 'Open to look' });
      if (yes === true) await openInResolve(files, asset, true);
      return;
    }
    files.error = errorText(error);
  } finally {
    files.busy = false;
  }
}

export async function downloadMissingClips(files: Files, check: ResolveCheck) {
  if (check.toDownload.length === 0) return;
  try {
    if (!(await ensureDownloadsFolder())) return;
  } catch (error) {
    files.error = errorText(error);
    return;
  }
  files.busy = true;
  files.error = '';
  files.status = '';
  try {
    for (const group of check.toDownload) {
      const dest = await api.downloadTarget(files.workspace, group.docId);
      await api.startPull(null, dest, group.paths, files.workspace, group.docId);
    }
    const missing = missingClips(check);
    files.status = missingDownloadText(missing.count, missing.bytes);
  } catch (error) {
    files.error = errorText(error);
  } finally {
    files.busy = false;
  }
}

// Double click and Enter: Resolve for a project file, the usual app for what it can open.
export function openByDefault(files: Files, asset: Asset) {
  const action = openAction(asset);
  if (action === 'resolve') return openInResolve(files, asset);
  if (action === 'open') return openAsset(files, asset);
  return Promise.resolve();
}

// The files a tag change applies to: the selection when several are selected, else the current file.
export function tagFiles(files: Files): Asset[] {
  if (files.selection.length > 1) return files.selection;
  return files.current ? [files.current] : [];
}

export async function setTags(files: Files, tags: readonly string[], on: boolean): Promise<boolean> {
  const targets = tagFiles(files);
  if (targets.length === 0 || tags.length === 0 || files.busy) return false;
  files.busy = true;
  files.error = '';
  try {
    for (const tag of tags) {
      const assets = tagTargets(targets, tag, on);
      if (assets.length === 0) continue;
      const lists = await api.setTags(files.workspace, files.project, assets, tag, on);
      // Tags belong to the content: every listed copy of it changes.
      for (const asset of files.assets) {
        const next = lists?.[asset.blake3];
        if (next) asset.tags = next;
      }
    }
    if (on) files.tagInput = '';
    await files.load();
    return true;
  } catch (error) {
    files.error = errorText(error);
    return false;
  } finally {
    files.busy = false;
  }
}

// A drag of the pressed file, or of the whole selection when the pressed file is in it.
export async function dragAssets(files: Files, pressed: Asset) {
  const chosen = files.isSelected(pressed)
    ? files.assets.filter((asset) => files.isSelected(asset))
    : [pressed];
  const items = chosen.filter((asset) => asset.here).map((asset): [string, string] => [asset.docId, asset.path]);
  if (items.length === 0) {
    files.status = DRAG_FIRST;
    return;
  }
  try {
    await api.dragAssets(files.workspace, items);
  } catch (error) {
    files.error = errorText(error);
  }
}
