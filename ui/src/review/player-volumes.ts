// What the player is sent when the tracks' volumes change: one "volume" per changed track while
// the number of tracks stays, else the whole "mix".

export type VolumeSend = { what: 'volume'; track: number; value: number } | { what: 'mix'; volumes: number[] };

export function volumeSends(last: readonly number[] | null, next: readonly number[]): VolumeSend[] {
  if (last === null || last.length !== next.length) return [{ what: 'mix', volumes: [...next] }];
  const sends: VolumeSend[] = [];
  next.forEach((value, i) => {
    // the player counts tracks from 1
    if (value !== last[i]) sends.push({ what: 'volume', track: i + 1, value });
  });
  return sends;
}
