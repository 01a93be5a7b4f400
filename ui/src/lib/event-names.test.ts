// The page's list of events against the core's table of event names (written by
// `dump_commands --events`).
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { eventNames } from './event-names';

interface CoreEvent {
  name: string;
  emitted: boolean;
  sender: string;
}

const path = process.env.MONTARO_EVENTS_JSON;
if (!path) {
  console.warn("event-names.test.ts: MONTARO_EVENTS_JSON is not set; skipping the check against the core's table");
}

describe('the page list of events', () => {
  it('holds each name once', () => {
    expect(new Set(eventNames).size).toBe(eventNames.length);
  });
});

describe.skipIf(!path)('the page list of events against the core table', () => {
  const table: CoreEvent[] = path ? JSON.parse(readFileSync(path, 'utf8')) : [];

  it('reads a table of distinct names', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(new Set(table.map((e) => e.name)).size).toBe(table.length);
  });

  it('hears only names the core sends or lists as not sent yet', () => {
    const known = new Set(table.map((e) => e.name));
    expect(eventNames.filter((name) => !known.has(name))).toEqual([]);
  });

  it('knows every name of the core table', () => {
    const heard = new Set<string>(eventNames);
    expect(table.map((e) => e.name).filter((name) => !heard.has(name))).toEqual([]);
  });

  it('has a sender for every name, sent or not', () => {
    expect(table.filter((e) => typeof e.emitted !== 'boolean' || e.sender.length === 0)).toEqual([]);
  });
});
