// Where a path lies, against the table of cases the core reads too.
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { restBelow, samePath } from './paths';

interface Row {
  why?: string;
  path: string;
  folder: string;
  rest: string | null;
}

const table: Row[] = JSON.parse(
  readFileSync(new URL('../../../app/shares/testdata/path_inside.json', import.meta.url), 'utf8'),
);

describe('restBelow and samePath', () => {
  it('reads the shared table', () => {
    expect(table.length).toBeGreaterThan(10);
  });

  it.each(table.map((row) => [row.path, row.folder, row.rest] as const))('%s in %s → %s', (path, folder, rest) => {
    expect(restBelow(path, folder)).toBe(rest);
    expect(samePath(path, folder)).toBe(rest !== null);
  });
});
