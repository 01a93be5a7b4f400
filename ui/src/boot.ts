// Which root a window mounts: exactly "#review" is the review window, anything else the main one.

export type RootName = 'review' | 'main';

export function rootFor(hash: string): RootName {
  return hash === '#review' ? 'review' : 'main';
}
