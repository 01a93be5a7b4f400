import { describe, expect, it } from 'vitest';
import { dialogueTracks } from './dialogue-tracks';
import { defaultTrack } from './track-settings';

describe('the dialogue tracks', () => {
  const tracks = [defaultTrack(0), { ...defaultTrack(1), dialogue: true, name: 'Lav' }, defaultTrack(2)];

  it('gives the first track the clip while no track files are listed, and a later one only once ready', () => {
    expect(dialogueTracks(tracks, ['Boom', null, null], null, '/c.mov')).toEqual([{ number: 0, name: 'Boom', color: 1, file: '/c.mov' }]);
    expect(dialogueTracks(tracks, [], { tracks: [] }, '/c.mov')).toEqual([
      { number: 0, name: 'Track 1', color: 1, file: '/c.mov' },
      { number: 1, name: 'Lav', color: 2, file: null },
    ]);
  });

  it('gives each track its prepared file', () => {
    expect(dialogueTracks(tracks, [], { tracks: ['/t1.wav', '/t2.wav', '/t3.wav'] }, '/c.mov').map((t) => t.file)).toEqual(['/t1.wav', '/t2.wav']);
  });
});
