// A shell for tests: records every call, answers from a table, and delivers events on demand.
import type { ErrorCode } from '../src/lib/error-codes';
import { CommandError, type Shell } from '../src/lib/shell';

export interface Call {
  name: string;
  args: Record<string, unknown>;
}

type Answer = unknown | ((args: Record<string, unknown>) => unknown);

export function fakeShell(answers: Record<string, Answer> = {}) {
  const calls: Call[] = [];
  const windowOps: string[] = [];
  const handlers = new Map<string, Set<(payload: unknown) => void>>();
  const shell: Shell = {
    async invoke(name, args = {}) {
      calls.push({ name, args });
      const answer = answers[name];
      if (typeof answer === 'function') return (answer as (a: Record<string, unknown>) => unknown)(args);
      return answer ?? null;
    },
    async listen(event, handler) {
      if (!handlers.has(event)) handlers.set(event, new Set());
      handlers.get(event)!.add(handler);
      return async () => {
        handlers.get(event)?.delete(handler);
      };
    },
    thumbUrl: (hash) => `thumb://localhost/${hash}`,
    windowLabel: () => 'main',
    minimise: async () => void windowOps.push('minimise'),
    toggleMaximise: async () => void windowOps.push('toggleMaximise'),
    close: async () => void windowOps.push('close'),
    hide: async () => void windowOps.push('hide'),
    startDragging: async () => void windowOps.push('startDragging'),
    isMaximised: async () => false,
    title: async () => 'Montaro',
    frame: async () => ({ buttons: true, tray: true }),
  };
  return {
    shell,
    calls,
    windowOps,
    answers,
    emit(event: string, payload: unknown = null) {
      for (const handler of handlers.get(event) ?? []) handler(payload);
    },
    listening: (event: string) => handlers.get(event)?.size ?? 0,
  };
}

// An error the way the core sends it: a text.
export const fail = (text: string) => () => {
  throw text;
};

// A failure the core names, the way shell.ts throws it.
export const failWith = (text: string, code: ErrorCode) => () => {
  throw new CommandError(text, code);
};

export const settle = () => new Promise((resolve) => setTimeout(resolve, 0));
