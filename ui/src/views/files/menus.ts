// The files browser's two context menus: one for an item, one for the list around the items.

import { here } from '../../lib/here';
import type { MenuItem } from '../../lib/menu.svelte';
import { appStore } from '../../lib/store.svelte';
import { plural } from '../../lib/format';
import type { Asset } from '../../lib/types/assets';
import type { FilesBrowserState } from './browser.svelte';
import {
  downloadAssets, installAsset, offloadAssets, openAsset, openInResolve, revealAsset, reviewAsset,
} from './file-actions';
import { downloadable, isDrp, keyOf, offloadable, openable, sorts, views } from './files';

const SEP: MenuItem = { sep: true };

export interface MenuHooks {
  focusTagInput: () => void;
  copyText: (text: string) => void;
}

// The item becomes the selection unless it is already part of it; the menu acts on the selection.
export function itemMenu(files: FilesBrowserState, asset: Asset, hooks: MenuHooks): MenuItem[] {
  if (!files.isSelected(asset)) {
    files.selected = [keyOf(asset)];
    files.anchor = keyOf(asset);
  }
  files.currentKey = keyOf(asset);
  files.status = '';
  const several = files.selection.length > 1;
  const targets = several ? files.selection : [asset];
  const getting = targets.filter((file) => downloadable(file, files.stateOf(file)));
  const freeing = targets.filter(offloadable);
  const onPc = targets.find((file) => file.here);
  const media = asset.kind === 'video' || asset.kind === 'audio';
  const iconView = files.view === 'large' || files.view === 'medium';
  const previewing = files.preview?.key === keyOf(asset);
  const n = targets.length;
  return [
    { label: 'Open in Resolve', hint: 'Enter', hidden: several || !isDrp(asset), disabled: !asset.here,
      action: () => void openInResolve(files, asset) },
    { label: 'Open', hint: 'Enter', hidden: several || isDrp(asset) || !openable(asset), disabled: !asset.here,
      action: () => void openAsset(files, asset) },
    { label: 'Add note…', hidden: several || files.project === 'artifacts',
      action: () => {
        files.selectOnly(asset);
        appStore.noteFocus = true;
      } },
    { label: 'Review', hidden: several || !media, disabled: !asset.here, action: () => void reviewAsset(files, asset) },
    { label: previewing ? 'Stop the preview' : 'Preview here', hint: 'Space', hidden: several || !iconView || !media,
      disabled: !asset.here, action: () => (previewing ? files.stopPreview() : void files.startPreview(asset)) },
    { label: 'Install into Resolve', hidden: several || asset.artifact?.install !== 'none', disabled: !asset.here,
      action: () => void installAsset(files, asset) },
    SEP,
    { label: several ? `Download ${plural(getting.length, 'file')}` : 'Download', hidden: getting.length === 0,
      action: () => void downloadAssets(files, getting) },
    { label: several ? `Offload ${plural(freeing.length, 'file')} from this PC…` : 'Offload from this PC…',
      hidden: freeing.length === 0, action: () => void offloadAssets(files, freeing) },
    { label: here.showInFiles, disabled: !onPc, action: () => onPc && void revealAsset(files, onPc) },
    SEP,
    { label: several ? `Tag ${n} files…` : 'Add a tag…', action: hooks.focusTagInput },
    SEP,
    { label: 'Select all', hint: 'Ctrl+A', action: () => files.selectAll() },
    { label: 'Copy name', hidden: several, action: () => hooks.copyText(asset.name) },
  ];
}

// The "Sort by" part with the direction, which the sort button opens on its own.
export function sortMenu(files: FilesBrowserState): MenuItem[] {
  return [
    { head: 'Sort by' },
    ...sorts.map((sort): MenuItem => ({ label: sort.label, checked: files.sort === sort.id, action: () => (files.sort = sort.id) })),
    SEP,
    { label: 'Ascending', checked: !files.desc, action: () => (files.desc = false) },
    { label: 'Descending', checked: files.desc, action: () => (files.desc = true) },
  ];
}

export function backgroundMenu(files: FilesBrowserState): MenuItem[] {
  const searching = files.search !== '' || files.typeFilter !== '';
  return [
    { head: 'View' },
    ...views.map((view): MenuItem => ({ label: view.label, checked: files.view === view.id, action: () => (files.view = view.id) })),
    SEP,
    ...sortMenu(files),
    SEP,
    { label: 'Select all', hint: 'Ctrl+A', disabled: files.filtered.length === 0, action: () => files.selectAll() },
    { label: 'Clear the search', hidden: !searching, action: () => {
      files.search = '';
      files.typeFilter = '';
    } },
    { label: 'Refresh', action: () => void files.load() },
  ];
}
