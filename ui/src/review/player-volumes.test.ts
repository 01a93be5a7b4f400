import { describe, expect, it } from 'vitest';
import { volumeSends } from './player-volumes';
import { defaultTrack, volumesFor } from './track-settings';

describe('volumes sent to the player', () => {
  it('sends 0 to the other of two tracks when one is soloed, its own again after', () => {
    const tracks = [defaultTrack(0), { ...defaultTrack(1), volume: 0.6 }];
    const first = volumesFor(tracks);
    expect(first).toEqual([1, 0.6]);
    tracks[0].solo = true;
    const soloed = volumesFor(tracks);
    expect(volumeSends(first, soloed)).toEqual([{ what: 'volume', track: 2, value: 0 }]);
    tracks[0].solo = false;
    expect(volumeSends(soloed, volumesFor(tracks))).toEqual([{ what: 'volume', track: 2, value: 0.6 }]);
  });

  it('sends the whole mix when the number of tracks changes, or nothing was sent', () => {
    expect(volumeSends([1, 1], [1, 1, 0.5])).toEqual([{ what: 'mix', volumes: [1, 1, 0.5] }]);
    expect(volumeSends(null, [1])).toEqual([{ what: 'mix', volumes: [1] }]);
  });

  it('sends nothing when nothing changed', () => {
    expect(volumeSends([1, 0], [1, 0])).toEqual([]);
  });
});
