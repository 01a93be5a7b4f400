// The command client against the core's command table (written by the dump_commands tool).
import { readFileSync } from 'node:fs';
import { describe, expect, it } from 'vitest';
import { apiTable, argKey, directCommands } from './api';

interface TableArg {
  key: string;
  type: string;
  optional: boolean;
}
interface TableCommand {
  name: string;
  kind: string;
  args: TableArg[];
}

const path = process.env.MONTARO_COMMANDS_JSON;
if (!path) {
  console.warn('commands.test.ts: MONTARO_COMMANDS_JSON is not set; skipping the check against the core\'s command table');
}

describe.skipIf(!path)('api against the core command table', () => {
  const table: TableCommand[] = path ? JSON.parse(readFileSync(path, 'utf8')) : [];
  const byName = new Map(table.map((c) => [c.name, c]));
  const methods = Object.entries(apiTable);

  it('reads a table of commands', () => {
    expect(table.length).toBeGreaterThan(0);
    expect(new Set(table.map((c) => c.name)).size).toBe(table.length);
  });

  it('calls only commands the core has', () => {
    const called = [...methods.map(([, decl]) => decl.command), ...directCommands];
    expect(called.filter((name) => !byName.has(name))).toEqual([]);
  });

  it.each(methods)('%s sends keys the command reads, in its order', (_, decl) => {
    const command = byName.get(decl.command);
    expect(command, decl.command).toBeDefined();
    const tableKeys = command!.args.map((a) => a.key);
    const sent = decl.args.map(argKey);
    expect(sent.filter((key) => !tableKeys.includes(key)), 'keys the command does not read').toEqual([]);
    const positions = sent.map((key) => tableKeys.indexOf(key));
    expect(positions, 'key order').toEqual([...positions].sort((a, b) => a - b));
    const required = command!.args.filter((a) => !a.optional).map((a) => a.key);
    expect(required.filter((key) => !sent.includes(key)), 'required keys never sent').toEqual([]);
  });

  it.each(methods)('%s defaults to null only where the command accepts null', (_, decl) => {
    const command = byName.get(decl.command)!;
    for (const arg of decl.args) {
      if (typeof arg === 'string' || arg.default.value !== null) continue;
      expect(command.args.find((a) => a.key === arg.key)?.optional, `${decl.command}.${arg.key}`).toBe(true);
    }
  });

  it('sends the commands that take no arguments an empty object', () => {
    for (const [method, decl] of methods) {
      if (byName.get(decl.command)!.args.length === 0) expect(decl.args, method).toEqual([]);
    }
    for (const name of directCommands) expect(byName.get(name)!.args).toEqual([]);
  });
});
