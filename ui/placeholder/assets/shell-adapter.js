// The page's one way to the core: commands (`invoke`), named events (`listen`) and the URLs of
// thumbnails and media. Which window shell hosts the page is decided once, here, at load time.

const DISPATCH = '__montaroDispatch';

const inWebView = location.protocol === 'montaro:';
// The loopback page host serves everything under its secret first path segment.
const prefix = inWebView ? '' : location.pathname.slice(0, location.pathname.indexOf('/', 1) + 1);
const label = location.hash.length > 1 ? location.hash.slice(1) : 'main';

const handlers = new Map();
let source = null;

function deliver(event, payload) {
  for (const handler of handlers.get(event) ?? []) {
    try {
      handler(payload);
    } catch (error) {
      console.error(error);
    }
  }
}

if (inWebView) {
  // The GTK host calls this, and nothing else, to hand the page an event.
  Object.defineProperty(window, DISPATCH, { value: deliver, writable: false, configurable: false });
}

function commandUrl(name) {
  const path = encodeURIComponent(name);
  return inWebView ? `ipc://localhost/${path}` : `${prefix}ipc/${path}`;
}

export async function invoke(name, args = {}) {
  const headers = inWebView
    ? { 'Content-Type': 'text/plain;charset=UTF-8' }
    : { 'Content-Type': 'application/json', 'Montaro-Window': label };
  const response = await fetch(commandUrl(name), {
    method: 'POST',
    headers,
    body: JSON.stringify(args ?? {}),
  });
  const text = await response.text();
  let value;
  try {
    value = text.length ? JSON.parse(text) : null;
  } catch {
    value = text;
  }
  if (!response.ok) throw value;
  return value;
}

function subscribe(event) {
  if (inWebView) return;
  if (!source) source = new EventSource(`${prefix}events`);
  source.addEventListener(event, (message) => {
    let payload = null;
    try {
      payload = JSON.parse(message.data);
    } catch {
      payload = message.data;
    }
    deliver(event, payload);
  });
}

export async function listen(event, handler) {
  await invoke('shell:event.listen', { event });
  if (!handlers.has(event)) {
    handlers.set(event, new Set());
    subscribe(event);
  }
  handlers.get(event).add(handler);
  return async () => {
    handlers.get(event)?.delete(handler);
    await invoke('shell:event.unlisten', { event });
  };
}

export function thumbUrl(hash) {
  return inWebView ? `thumb://localhost/${hash}` : `${prefix}thumb/${hash}`;
}

export function mediaUrl(id) {
  return inWebView ? `media://localhost/${id}` : `${prefix}media/${id}`;
}

export function windowLabel() {
  return label;
}
