// Stand-in page until the real one is built: the product name and the core's version.
import { invoke } from './shell-adapter.js';

const app = document.getElementById('app');

const name = document.createElement('h1');
name.textContent = 'Montaro';
const version = document.createElement('p');
version.id = 'version';
version.textContent = '…';
app.append(name, version);

invoke('app_info')
  .then((info) => {
    version.textContent = `Version ${info.version}`;
    version.dataset.state = 'ready';
  })
  .catch((error) => {
    version.textContent = `Error: ${String(error)}`;
    version.dataset.state = 'error';
  });
