// Stand-in page until the real one is built: the product name and the core's version.
import { invoke, listen } from './shell-adapter.js';

const app = document.getElementById('app');

const name = document.createElement('h1');
name.textContent = 'Montaro';
const version = document.createElement('p');
version.id = 'version';
const note = document.createElement('p');
note.id = 'note';
const size = document.createElement('p');
size.id = 'size';
app.append(name, version, note, size);

invoke('app_info')
  .then((info) => {
    version.textContent = `Version ${info.version}`;
    version.dataset.state = 'ready';
  })
  .catch((error) => {
    version.textContent = `Error: ${String(error)}`;
    version.dataset.state = 'error';
  });

// The first close keeps the program running in the tray; say so, then go there.
listen('first-close', () => {
  note.textContent = 'Montaro keeps running in the tray.';
  invoke('shell:window.hide').catch(() => {});
}).catch(() => {});

// The window shell tells the page its window's size and maximised state.
listen('shell:window.resized', (state) => {
  size.textContent = `${state.window} ${state.width}x${state.height}${state.maximised ? ' maximised' : ''}`;
}).catch(() => {});
