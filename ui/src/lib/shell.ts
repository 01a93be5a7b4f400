// The page's one way to the window shell. Everything above this file is host-independent.
//
// Contract with the two hosts (picked once, at load time, from the page's own address):
//
// GTK/WebKit host: the page is served from the custom scheme origin montaro://app/.
//   Command:  fetch POST ipc://localhost/<encodeURIComponent(NAME)>, body = JSON.stringify(args)
//             (Content-Type text/plain). 200 → body is the JSON reply; 400 → body is the JSON
//             error string, and the header Montaro-Error names its code when the core knows
//             what failed ("service.unreachable"). An empty body reads as null. A 200 of
//             Content-Type application/octet-stream is raw bytes, not JSON (review_peaks): it
//             reads as an ArrayBuffer of exactly those bytes, an empty one included.
//   Events:   the shell runs window.__montaroDispatch(NAME, PAYLOAD) in the page, PAYLOAD being
//             JSON; nothing else is evaluated.
//   Pictures: thumb://localhost/HASH. Media comes at the full address its command answers.
//   The calling window is known to the shell from the web-view itself.
//
// Loopback page host: the page is served under http://127.0.0.1:PORT/SECRET/ (PREFIX = /SECRET/).
//   Command:  POST PREFIX + "ipc/" + encodeURIComponent(NAME), headers Content-Type
//             application/json and Montaro-Window: LABEL; the same 200 / 400 replies and header.
//   Events:   one EventSource(PREFIX + "events"); each message "event: NAME" / "data: PAYLOAD".
//   Pictures: PREFIX + "thumb/" + HASH, PREFIX + "media/" + ID.
//   LABEL is the location fragment without "#" ("#review" → review), "main" when there is none.
//
// Both hosts: the shell's own operations are commands whose names start with "shell:":
//   shell:window.minimise, shell:window.toggle_maximise, shell:window.close, shell:window.hide,
//   shell:window.start_dragging, shell:window.set_always_on_top {value: boolean},
//   shell:window.title → text, shell:window.is_maximised → boolean,
//   shell:window.frame → {buttons: boolean, tray: boolean}: whether the window's own buttons do
//   anything (false in a browser tab of the loopback host) and whether a tray icon is up,
//   shell:event.listen {event}, shell:event.unlisten {event}.
//   Only these pass the shell's access list; every other name is an application command.
//   The event shell:window.resized {window: LABEL, width, height, maximised} follows every change
//   of a window's inner size (physical pixels) or maximised state; the loopback host's one stream
//   carries every window's notices, so a page keeps only those naming its own window.

import type { EventName, ResizedNotice } from './event-names';

// Payloads arrive as JSON of any shape; `on` (events.ts) gives each event its own type.
export type Payload = unknown;
type Handler = (payload: Payload) => void;

// What the host around this page's window has.
export interface WindowFrame {
  // minimising, maximising and closing act on a real window
  buttons: boolean;
  // the program stays reachable from a tray icon once the window is closed
  tray: boolean;
}

export interface Shell {
  invoke(name: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: EventName, handler: Handler): Promise<() => Promise<void>>;
  thumbUrl(hash: string): string;
  windowLabel(): string;
  minimise(): Promise<void>;
  toggleMaximise(): Promise<void>;
  close(): Promise<void>;
  hide(): Promise<void>;
  startDragging(): Promise<void>;
  isMaximised(): Promise<boolean>;
  title(): Promise<string>;
  frame(): Promise<WindowFrame>;
}

export const DISPATCH_FUNCTION = '__montaroDispatch';
const ERROR_CODE_HEADER = 'Montaro-Error';
const BYTES_TYPE = 'application/octet-stream';

// A failed command whose code the core named: its text as the message, the name as `code`.
// Failures without a name are thrown as their text.
export class CommandError extends Error {
  readonly code: string;

  constructor(message: string, code: string) {
    super(message);
    this.name = 'CommandError';
    this.code = code;
  }
}

export interface HostLocation {
  protocol: string;
  pathname: string;
  hash: string;
}

type Fetch = (url: string, init: RequestInit) => Promise<Response>;
type EventSourceFactory = (url: string) => EventSource;

export interface ShellOptions {
  location: HostLocation;
  fetch: Fetch;
  eventSource?: EventSourceFactory;
  global?: Record<string, unknown>;
}

function parseBody(text: string): unknown {
  if (text.length === 0) return null;
  try {
    return JSON.parse(text);
  } catch {
    return text;
  }
}

function isBytes(contentType: string | null) {
  return contentType !== null && contentType.split(';')[0].trim().toLowerCase() === BYTES_TYPE;
}

export function createShell(options: ShellOptions): Shell {
  const { location } = options;
  const inWebView = location.protocol === 'montaro:';
  // The loopback host serves everything below its secret first path segment.
  const slash = location.pathname.indexOf('/', 1);
  const prefix = inWebView ? '' : slash < 0 ? '/' : location.pathname.slice(0, slash + 1);
  const label = location.hash.length > 1 ? location.hash.slice(1) : 'main';
  const handlers = new Map<string, Set<Handler>>();
  let source: EventSource | null = null;

  function deliver(event: string, payload: Payload) {
    for (const handler of [...(handlers.get(event) ?? [])]) {
      try {
        handler(payload);
      } catch (error) {
        console.error(error);
      }
    }
  }

  if (inWebView && options.global) {
    Object.defineProperty(options.global, DISPATCH_FUNCTION, {
      value: deliver,
      writable: false,
      configurable: true,
    });
  }

  function commandUrl(name: string) {
    const path = encodeURIComponent(name);
    return inWebView ? `ipc://localhost/${path}` : `${prefix}ipc/${path}`;
  }

  async function invoke(name: string, args: Record<string, unknown> = {}) {
    const headers: Record<string, string> = inWebView
      ? { 'Content-Type': 'text/plain;charset=UTF-8' }
      : { 'Content-Type': 'application/json', 'Montaro-Window': label };
    const response = await options.fetch(commandUrl(name), {
      method: 'POST',
      headers,
      body: JSON.stringify(args ?? {}),
    });
    // Raw bytes only ever answer success; read as text they would lose every byte that isn't UTF-8.
    if (response.ok && isBytes(response.headers.get('Content-Type'))) return response.arrayBuffer();
    const value = parseBody(await response.text());
    if (!response.ok) {
      const code = response.headers.get(ERROR_CODE_HEADER);
      if (code) throw new CommandError(typeof value === 'string' ? value : JSON.stringify(value), code);
      throw value;
    }
    return value;
  }

  function subscribe(event: string) {
    if (inWebView || !options.eventSource) return;
    source ??= options.eventSource(`${prefix}events`);
    source.addEventListener(event, (message) => {
      deliver(event, parseBody((message as MessageEvent<string>).data));
    });
  }

  async function listen(event: EventName, handler: Handler) {
    await invoke('shell:event.listen', { event });
    let set = handlers.get(event);
    if (!set) {
      set = new Set();
      handlers.set(event, set);
      subscribe(event);
    }
    set.add(handler);
    return async () => {
      handlers.get(event)?.delete(handler);
      await invoke('shell:event.unlisten', { event });
    };
  }

  const op = (name: string) => async () => {
    await invoke(`shell:window.${name}`);
  };

  return {
    invoke,
    listen,
    thumbUrl: (hash) =>
      inWebView ? `thumb://localhost/${encodeURIComponent(hash)}` : `${prefix}thumb/${encodeURIComponent(hash)}`,
    windowLabel: () => label,
    minimise: op('minimise'),
    toggleMaximise: op('toggle_maximise'),
    close: op('close'),
    hide: op('hide'),
    startDragging: op('start_dragging'),
    isMaximised: async () => (await invoke('shell:window.is_maximised')) === true,
    title: async () => {
      const title = await invoke('shell:window.title');
      return typeof title === 'string' ? title : '';
    },
    frame: async () => {
      const frame = (await invoke('shell:window.frame')) as Partial<WindowFrame> | null;
      return { buttons: frame?.buttons !== false, tray: frame?.tray === true };
    },
  };
}

export const RESIZED_EVENT = 'shell:window.resized' satisfies EventName;

export interface WindowState {
  width: number;
  height: number;
  maximised: boolean;
}

// Hears the window shell's notices about this page's own window.
export function listenResized(target: Shell, handler: (state: WindowState) => void) {
  return target.listen(RESIZED_EVENT, (payload) => {
    const notice = payload as Partial<ResizedNotice> | null;
    if (notice === null || typeof notice !== 'object' || notice.window !== target.windowLabel()) return;
    handler({ width: Number(notice.width), height: Number(notice.height), maximised: notice.maximised === true });
  });
}

let current: Shell | null = null;

// The shell of this page, made on first use from the page's own address.
export function shell(): Shell {
  current ??= createShell({
    location: window.location,
    fetch: (url, init) => window.fetch(url, init),
    eventSource: (url) => new EventSource(url),
    global: window as unknown as Record<string, unknown>,
  });
  return current;
}

// Tests put a shell of their own in place.
export function setShell(next: Shell | null) {
  current = next;
}

export const invoke = (name: string, args?: Record<string, unknown>) => shell().invoke(name, args);
export const listen = (event: EventName, handler: Handler) => shell().listen(event, handler);
export const onResized = (handler: (state: WindowState) => void) => listenResized(shell(), handler);
// Every thumbnail address of the page is made here.
export const thumbUrl = (hash: string) => shell().thumbUrl(hash);
// The loopback page host has no native windows: a player there plays without a picture.
export const inPageHost = () => window.location.protocol !== 'montaro:';
