// The right-click menus of the timeline and of a track head, as data.

import { clock } from '../../lib/format';
import type { MenuItem } from '../../lib/menu.svelte';
import type { TrackSetting } from '../track-settings';

export interface TimelineActions {
  playFrom: () => void;
  seek: () => void;
  note: () => void;
  copy: (text: string) => void;
  zoomIn: () => void;
  zoomOut: () => void;
  whole: () => void;
  normalHeights: () => void;
}

export function timelineMenu(ms: number, playerOpen: boolean, run: TimelineActions): MenuItem[] {
  const time = clock(ms);
  return [
    { label: 'Play from here', action: run.playFrom, disabled: !playerOpen },
    { label: 'Move the playhead here', action: run.seek },
    { label: 'Write a note here', hint: 'T', action: run.note },
    { label: 'Copy the time (' + time + ')', action: () => run.copy(time) },
    { sep: true },
    { label: 'Zoom in', hint: 'Ctrl+=', action: run.zoomIn },
    { label: 'Zoom out', hint: 'Ctrl+−', action: run.zoomOut },
    { label: 'Show the whole clip', hint: 'Shift+Z', action: run.whole },
    { label: 'All tracks to normal height', action: run.normalHeights },
  ];
}

export interface HeadActions {
  patch: (patch: Partial<TrackSetting>) => void;
  normalHeight: () => void;
  rename: () => void;
  nextColor: () => void;
}

export function headMenu(name: string, track: TrackSetting, run: HeadActions): MenuItem[] {
  const toggle = (label: string, key: 'muted' | 'solo' | 'activity' | 'dialogue'): MenuItem => ({
    label,
    checked: track[key],
    action: () => run.patch({ [key]: !track[key] }),
  });
  return [
    { head: name },
    toggle('Mute', 'muted'),
    toggle('Solo', 'solo'),
    toggle('Activity (counts for Ctrl+←/→)', 'activity'),
    toggle('Dialogue (transcribe it)', 'dialogue'),
    { sep: true },
    { label: 'Volume back to 100%', disabled: track.volume === 1, action: () => run.patch({ volume: 1 }) },
    { label: 'Normal height', disabled: track.h === undefined, action: run.normalHeight },
    { label: 'Rename…', action: run.rename },
    { label: 'Next colour', action: run.nextColor },
    { sep: true },
    { label: 'Hide this row', action: () => run.patch({ hidden: true }) },
  ];
}
