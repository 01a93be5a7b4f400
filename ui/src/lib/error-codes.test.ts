// The codes the page keys on against the core's list of code names (written by
// `dump_commands --errors`).
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { describe, expect, it } from 'vitest';
import { errorCodes } from './error-codes';

const path = process.env.MONTARO_ERRORS_JSON;
if (!path) {
  console.warn("error-codes.test.ts: MONTARO_ERRORS_JSON is not set; skipping the check against the core's list");
}

// Every quoted "<domain>.<value>" in the page's sources, tests included: a name written anywhere
// must be one the core can send.
function namedInSources(domains: readonly string[]): string[] {
  const root = fileURLToPath(new URL('..', import.meta.url));
  const pattern = new RegExp(`['"\`]((?:${domains.join('|')})\\.[a-z_]+)['"\`]`, 'g');
  const names = new Set<string>();
  for (const file of readdirSync(root, { recursive: true, encoding: 'utf8' })) {
    if (!/\.(ts|svelte)$/.test(file)) continue;
    for (const match of readFileSync(join(root, file), 'utf8').matchAll(pattern)) names.add(match[1]);
  }
  return [...names].sort();
}

describe('the page list of error codes', () => {
  it('holds each name once', () => {
    expect(new Set(errorCodes).size).toBe(errorCodes.length);
  });
});

describe.skipIf(!path)('the page list of error codes against the core list', () => {
  const core: string[] = path ? JSON.parse(readFileSync(path, 'utf8')) : [];
  const known = new Set(core);

  it('reads a list of distinct "<domain>.<value>" names', () => {
    expect(core.length).toBeGreaterThan(0);
    expect(known.size).toBe(core.length);
    expect(core.filter((name) => !/^[a-z]+\.[a-z_]+$/.test(name))).toEqual([]);
  });

  it('keys only on codes the core sends', () => {
    expect(errorCodes.filter((name) => !known.has(name))).toEqual([]);
  });

  it('names no code the core lacks anywhere in its sources', () => {
    const domains = [...new Set(core.map((name) => name.split('.')[0]))];
    const named = namedInSources(domains);
    expect(named).toEqual(expect.arrayContaining([...errorCodes]));
    expect(named.filter((name) => !known.has(name))).toEqual([]);
  });
});
