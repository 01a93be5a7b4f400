// The tracks the transcript pane shows: those whose dialogue switch is on, each with the sound
// file to transcribe.

import { trackName, type TrackSetting } from './track-settings';

export interface DialogueTrack {
  // from 0
  number: number;
  name: string;
  color: number;
  // null: its sound file isn't prepared yet
  file: string | null;
}

export function dialogueTracks(
  tracks: readonly TrackSetting[],
  titles: (string | null)[],
  ready: { tracks: string[] } | null,
  clip: string,
): DialogueTrack[] {
  const prepared = ready?.tracks ?? [];
  return tracks.flatMap((track, i) => {
    if (!track.dialogue) return [];
    // the first track plays from the clip itself while no track files are listed
    const file = prepared[i] ?? (i === 0 && prepared.length === 0 ? clip : null);
    if (file === null && !ready) return [];
    return [{ number: i, name: trackName([...tracks], titles, i), color: track.color, file }];
  });
}
