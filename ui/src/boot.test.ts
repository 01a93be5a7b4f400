import { describe, expect, it } from 'vitest';
import { rootFor } from './boot';

describe('rootFor', () => {
  it.each([
    ['#review', 'review'],
    ['#REVIEW', 'main'],
    ['#reviews', 'main'],
    ['#home', 'main'],
    ['', 'main'],
  ])('%j mounts the %s root', (hash, root) => expect(rootFor(hash)).toBe(root));
});
