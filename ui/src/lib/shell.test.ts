import { describe, expect, it, vi } from 'vitest';
import { CommandError, createShell, DISPATCH_FUNCTION, listenResized, RESIZED_EVENT, type HostLocation } from './shell';

function reply(status: number, body: string, headers: Record<string, string> = {}) {
  return { ok: status >= 200 && status < 300, status, headers: new Headers(headers), text: async () => body } as Response;
}

// A reply of raw bytes as fetch gives it: only its bytes can be read; text() would lose some.
function bytesReply(status: number, bytes: number[], contentType: string) {
  return new Response(new Uint8Array(bytes), { status, headers: { 'Content-Type': contentType } });
}

// The bytes a waveform file may hold: zero, the top of the range, and a run that isn't UTF-8.
const waveform = [0, 255, 0, 128, 0xc3, 0x28, 34, 92, 254, 1];

function host(location: HostLocation, answer = reply(200, '{"ok":true}')) {
  const fetch = vi.fn(async (_url: string, _init: RequestInit) => answer);
  const sources: { url: string; listeners: Map<string, (m: MessageEvent) => void> }[] = [];
  const eventSource = (url: string) => {
    const source = { url, listeners: new Map<string, (m: MessageEvent) => void>() };
    sources.push(source);
    return { addEventListener: (name: string, fn: (m: MessageEvent) => void) => source.listeners.set(name, fn) } as unknown as EventSource;
  };
  const global: Record<string, unknown> = {};
  const shell = createShell({ location, fetch, eventSource, global });
  return { shell, fetch, sources, global };
}

const gtk = { protocol: 'montaro:', pathname: '/index.html', hash: '' };
const loopback = (hash = '') => ({ protocol: 'http:', pathname: '/s3cr3t/index.html', hash });

describe('GTK host', () => {
  it('posts commands to the ipc scheme with the JSON arguments', async () => {
    const { shell, fetch } = host(gtk);
    await expect(shell.invoke('list_members', { workspace: 7 })).resolves.toEqual({ ok: true });
    expect(fetch).toHaveBeenCalledWith('ipc://localhost/list_members', expect.objectContaining({
      method: 'POST',
      body: '{"workspace":7}',
    }));
  });

  it('rejects with the error text of a 400 answer and reads an empty body as null', async () => {
    await expect(host(gtk, reply(400, '"No clip is playing."')).shell.invoke('player_close')).rejects.toBe('No clip is playing.');
    await expect(host(gtk, reply(200, '')).shell.invoke('sign_out')).resolves.toBeNull();
  });

  it('takes events through its one global function', async () => {
    const { shell, global, fetch } = host(gtk, reply(200, 'null'));
    const seen: unknown[] = [];
    const unlisten = await shell.listen('pulls-changed', (p) => seen.push(p));
    expect(fetch.mock.calls[0][0]).toBe('ipc://localhost/shell%3Aevent.listen');
    expect(fetch.mock.calls[0][1].body).toBe('{"event":"pulls-changed"}');
    const dispatch = global[DISPATCH_FUNCTION] as (name: string, payload: unknown) => void;
    dispatch('pulls-changed', { n: 1 });
    dispatch('shares-changed', { n: 2 });
    await unlisten();
    dispatch('pulls-changed', { n: 3 });
    expect(seen).toEqual([{ n: 1 }]);
  });

  it('makes thumbnail addresses on their scheme', () => {
    const { shell } = host(gtk);
    expect(shell.thumbUrl('ab'.repeat(32))).toBe(`thumb://localhost/${'ab'.repeat(32)}`);
  });

  it.each([
    ['minimise', 'shell:window.minimise'],
    ['toggleMaximise', 'shell:window.toggle_maximise'],
    ['close', 'shell:window.close'],
    ['hide', 'shell:window.hide'],
    ['startDragging', 'shell:window.start_dragging'],
    ['isMaximised', 'shell:window.is_maximised'],
    ['title', 'shell:window.title'],
  ] as const)('%s calls %s', async (op, name) => {
    const { shell, fetch } = host(gtk, reply(200, 'true'));
    await shell[op]();
    expect(fetch.mock.calls[0][0]).toBe(`ipc://localhost/${encodeURIComponent(name)}`);
  });
});

describe('loopback page host', () => {
  it('posts below the secret prefix and names its window', async () => {
    const { shell, fetch } = host(loopback('#review'));
    await shell.invoke('review_session');
    expect(fetch.mock.calls[0][0]).toBe('/s3cr3t/ipc/review_session');
    expect(fetch.mock.calls[0][1].headers).toMatchObject({ 'Montaro-Window': 'review' });
    expect(shell.windowLabel()).toBe('review');
    expect(host(loopback()).shell.windowLabel()).toBe('main');
  });

  it('hears events from one event stream', async () => {
    const { shell, sources } = host(loopback(), reply(200, 'null'));
    const seen: unknown[] = [];
    await shell.listen('server-changed', (p) => seen.push(p));
    await shell.listen('first-close', (p) => seen.push(p));
    expect(sources).toHaveLength(1);
    expect(sources[0].url).toBe('/s3cr3t/events');
    sources[0].listeners.get('server-changed')!({ data: '{"workspaces":["w1"],"mine":true}' } as MessageEvent);
    sources[0].listeners.get('first-close')!({ data: 'null' } as MessageEvent);
    expect(seen).toEqual([{ workspaces: ['w1'], mine: true }, null]);
  });

  it('makes thumbnail addresses on its own origin', () => {
    const { shell } = host(loopback());
    expect(shell.thumbUrl('abc')).toBe('/s3cr3t/thumb/abc');
  });
});

// Both hosts name a failure's code in the same header; without one the text is thrown as before.
describe.each([
  ['GTK host', gtk],
  ['loopback page host', loopback()],
])('failures in the %s', (_, location) => {
  const failed = (body: string, headers: Record<string, string> = {}) =>
    host(location, reply(400, body, headers)).shell.invoke('list_workspaces').catch((e: unknown) => e);

  it('reject with a CommandError carrying the named code', async () => {
    const error = await failed('"You were signed out. Please sign in again."', { 'Montaro-Error': 'service.signed_out' });
    expect(error).toBeInstanceOf(CommandError);
    expect(error).toBeInstanceOf(Error);
    expect(error).toMatchObject({ message: 'You were signed out. Please sign in again.', code: 'service.signed_out' });
  });

  it.each([
    ['no header', '"No clip is playing."', {}, 'No clip is playing.'],
    ['an empty header', '"No clip is playing."', { 'Montaro-Error': '' }, 'No clip is playing.'],
    ['no header and a body that is not a text', '{"a":1}', {}, { a: 1 }],
  ])('reject with the body as it was given %s', async (_, body, headers, thrown) => {
    expect(await failed(body, headers)).toEqual(thrown);
  });

  it('word a named failure whose body is not a text as its JSON', async () => {
    expect(await failed('{"a":1}', { 'Montaro-Error': 'service.bad_reply' })).toMatchObject({ message: '{"a":1}', code: 'service.bad_reply' });
  });
});

// Both hosts answer review_peaks with the file's bytes; the page gets exactly those bytes.
describe.each([
  ['GTK host', gtk],
  ['loopback page host', loopback('#review')],
])('raw bytes from the %s', (_, location) => {
  const ask = (answer: Response) => host(location, answer).shell.invoke('review_peaks', { file: '/r/peaks1.bin' });

  it.each([
    ['application/octet-stream', waveform],
    ['Application/Octet-Stream; charset=binary', waveform],
    ['application/octet-stream', []],
  ])('read a 200 of %s as an ArrayBuffer of its bytes', async (type, bytes) => {
    const value = await ask(bytesReply(200, bytes, type));
    expect(value).toBeInstanceOf(ArrayBuffer);
    expect([...new Uint8Array(value as ArrayBuffer)]).toEqual(bytes);
  });

  it('still read JSON replies as JSON', async () => {
    await expect(ask(reply(200, '[1,2]', { 'Content-Type': 'application/json' }))).resolves.toEqual([1, 2]);
  });

  it('reject a failure with its sentence, whatever the type says', async () => {
    await expect(ask(reply(400, '"That file isn\'t part of this review."', { 'Content-Type': 'application/json' })))
      .rejects.toBe("That file isn't part of this review.");
    await expect(ask(reply(400, '"File too large"', { 'Content-Type': 'application/octet-stream' })))
      .rejects.toBe('File too large');
  });
});

describe('window notices', () => {
  const main = { window: 'main', width: 1400, height: 760, maximised: false };
  const review = { window: 'review', width: 1440, height: 900, maximised: true };

  it('keeps the notices of its own window in the GTK host', async () => {
    const { shell, global } = host(gtk, reply(200, 'null'));
    const seen: unknown[] = [];
    await listenResized(shell, (state) => seen.push(state));
    const dispatch = global[DISPATCH_FUNCTION] as (name: string, payload: unknown) => void;
    dispatch(RESIZED_EVENT, main);
    dispatch(RESIZED_EVENT, null);
    expect(seen).toEqual([{ width: 1400, height: 760, maximised: false }]);
  });

  it.each([
    ['', [{ width: 1400, height: 760, maximised: false }]],
    ['#review', [{ width: 1440, height: 900, maximised: true }]],
  ])('keeps only its own window\'s notices from the loopback stream (location "%s")', async (hash, expected) => {
    const { shell, sources } = host(loopback(hash), reply(200, 'null'));
    const seen: unknown[] = [];
    await listenResized(shell, (state) => seen.push(state));
    const deliver = sources[0].listeners.get(RESIZED_EVENT)!;
    for (const notice of [main, review]) deliver({ data: JSON.stringify(notice) } as MessageEvent);
    expect(seen).toEqual(expected);
  });
});
