// Resolve's preferences and the update button against the real program. The preferences: a
// stand-in preferences folder of the test's own files saved to the account, a file changed,
// the saved ones imported back byte for byte with the changed one kept in a backup, and that
// backup restored. The update button: a stand-in update host over HTTPS with a test CA offers a
// newer version and the button appears by itself with its title; once the host has nothing newer,
// pressing it says Montaro is up to date and the button goes. Screenshots of each step.
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:https';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { openPage, signUp, skip, startApp, startService, suite } from './harness.mjs';

const SLOW = { timeout: 60_000 };

// Our own bytes under three of the six names Montaro carries.
const FILES = {
  'keyboard.preset.xml': '<keys><key action="flag" chord="Ctrl+Shift+F"/></keys>\n',
  'UI.preset': 'layout=dual-screen\nviewer=left\n',
  'config.user.xml': '<config DbAppVer="19.1.4"><autosave minutes="5"/></config>\n',
};
const CHANGED = '<keys><key action="flag" chord="F9"/></keys>\n';

const read = (folder) => Object.fromEntries(Object.keys(FILES).map((name) => [name, readFileSync(join(folder, name), 'utf8')]));

// A CA and a certificate for 127.0.0.1 made by the openssl program, in `dir`.
function testCertificates(dir) {
  const openssl = (...args) => execFileSync('openssl', args, { cwd: dir, stdio: ['ignore', 'ignore', 'pipe'] });
  openssl('req', '-x509', '-newkey', 'rsa:2048', '-nodes', '-days', '2', '-subj', '/CN=Montaro test CA',
    '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign',
    '-keyout', 'ca-key.pem', '-out', 'ca.pem');
  openssl('req', '-newkey', 'rsa:2048', '-nodes', '-subj', '/CN=127.0.0.1', '-keyout', 'host-key.pem', '-out', 'host.csr');
  writeFileSync(join(dir, 'host.ext'), 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n');
  openssl('x509', '-req', '-in', 'host.csr', '-CA', 'ca.pem', '-CAkey', 'ca-key.pem', '-CAcreateserial', '-days', '2',
    '-extfile', 'host.ext', '-out', 'host.pem');
  return { ca: join(dir, 'ca.pem'), key: readFileSync(join(dir, 'host-key.pem')), cert: readFileSync(join(dir, 'host.pem')) };
}

// The update host: /latest.json answers what `answer` holds now ({ status, body }).
async function startUpdateHost(certs) {
  const host = { answer: { status: 204, body: '' }, asked: 0 };
  const server = createServer({ key: certs.key, cert: certs.cert }, (request, response) => {
    if (request.url !== '/latest.json') {
      response.writeHead(404).end();
      return;
    }
    host.asked += 1;
    const { status, body } = host.answer;
    response.writeHead(status, body ? { 'Content-Type': 'application/json' } : {}).end(body);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  host.url = `https://127.0.0.1:${server.address().port}/latest.json`;
  host.close = () => new Promise((resolve) => server.close(resolve));
  return host;
}

describe('Resolve preferences and the update button', { skip }, () => {
  const setup = suite('prefs');
  const snap = (...args) => setup.snap(...args);

  it('saves, imports and restores the preferences, and offers the update the host has', async () => {
    const { work, browser } = setup;
    const prefs = join(work, 'resolve-prefs');
    mkdirSync(prefs, { recursive: true });
    for (const [name, text] of Object.entries(FILES)) writeFileSync(join(prefs, name), text);
    const certsDir = join(work, 'certs');
    mkdirSync(certsDir);
    const certs = testCertificates(certsDir);
    const updateHost = await startUpdateHost(certs);
    const hostFile = join(work, 'update-host.json');
    writeFileSync(hostFile, JSON.stringify({ caFile: certs.ca }));
    // The host offers a version far above this one from the start; the check runs soon after start.
    updateHost.answer = {
      status: 200,
      body: JSON.stringify({ version: '99.0.0', notes: 'Everything faster.', pub_date: '2026-12-20T10:00:00Z',
        url: `${new URL(updateHost.url).origin}/montaro-99.0.0.tar.gz`, signature: 'c2ln' }),
    };

    const service = await startService(join(work, 'service'));
    const app = await startApp(join(work, 'studio'), service, {
      profile: 'Studio',
      env: { MONTARO_RESOLVE_PREFS: prefs, MONTARO_UPDATE_URL: updateHost.url },
      args: ['--test-update-host', hostFile],
    });
    const { page, problems } = await openPage(browser, app);
    const running = (await app.ipc('app_info')).version;

    // The update button: the checker finds the newer version by itself and the title bar offers it.
    const update = page.getByRole('button', { name: 'Update available' });
    await update.waitFor(SLOW);
    assert.equal(await update.getAttribute('title'),
      `Version 99.0.0 is out (you have ${running}). Click to install it; Montaro restarts by itself.`);
    assert.equal((await update.innerText()).trim(), 'Update');
    assert.ok(updateHost.asked >= 1, 'the program asked the update host');
    assert.deepEqual(await app.ipc('update_status'), { version: '99.0.0', current: running, notes: 'Everything faster.' });
    await snap(page, 'update-offered');

    // The account holds the user key, so what is saved to it is sealed.
    await signUp(page, service, 'sam@example.com');
    await page.getByRole('button', { name: 'Settings', exact: true }).click();
    await page.getByRole('navigation', { name: 'Settings sections' }).getByRole('button', { name: 'DaVinci Resolve', exact: true }).click();
    const panel = page.getByRole('region', { name: 'Preferences', exact: true });
    await panel.getByText('Demo: this uses a stand-in Resolve preferences folder', { exact: false }).waitFor();
    await panel.getByText(prefs, { exact: true }).waitFor();
    await panel.getByText('Resolve 19.1.4 · 3 of 6 files', { exact: true }).waitFor();
    await panel.getByText('Nothing saved yet.', { exact: true }).waitFor();
    assert.equal(await panel.getByRole('button', { name: 'Import saved preferences' }).isDisabled(), true);
    assert.equal(await panel.getByRole('button', { name: /^Show backups/ }).count(), 0, 'no backups yet');
    await snap(page, 'prefs-found');

    await panel.getByRole('button', { name: "Save this PC's preferences" }).click();
    await panel.getByText('Saved 3 files to your account.', { exact: true }).waitFor(SLOW);
    await panel.getByText(/^From .+, .+ · Resolve 19\.1\.4$/).waitFor(SLOW);
    await panel.getByText('Keyboard shortcuts, Window layout, User preferences', { exact: true }).waitFor();
    await snap(page, 'prefs-saved');

    // A change here after saving; the import puts the saved copy back and keeps this one in a backup.
    writeFileSync(join(prefs, 'keyboard.preset.xml'), CHANGED);
    await panel.getByRole('button', { name: 'Import saved preferences' }).click();
    const dialog = page.getByRole('dialog');
    await dialog.getByText('Import your saved Resolve preferences?').waitFor();
    await snap(page, 'import-asked');
    await dialog.getByRole('button', { name: 'Import', exact: true }).click();
    await panel.getByText('Imported. The previous preferences are backed up below. Start Resolve to use them.', { exact: true }).waitFor(SLOW);
    assert.deepEqual(read(prefs), FILES, 'the saved files, byte for byte');
    await panel.getByRole('button', { name: 'Show backups (1)' }).click();
    const rows = panel.locator('.backups li');
    await rows.first().waitFor();
    assert.equal(await rows.count(), 1);
    assert.match(await rows.first().innerText(), / · before import · 3 files · Resolve 19\.1\.4/);
    await snap(page, 'imported-with-backup');

    await rows.first().getByRole('button', { name: 'Restore' }).click();
    await dialog.getByText('Restore this backup?').waitFor();
    await dialog.getByText(/^Puts back the preferences backed up on .+\. The current ones are backed up first\.$/).waitFor();
    await snap(page, 'restore-asked');
    await dialog.getByRole('button', { name: 'Restore', exact: true }).click();
    await panel.getByText('Restored. Start Resolve to use them.', { exact: true }).waitFor(SLOW);
    assert.deepEqual(read(prefs), { ...FILES, 'keyboard.preset.xml': CHANGED }, 'the changed file is back');
    // the restore backed up what it replaced
    await panel.getByRole('button', { name: 'Hide backups (2)' }).waitFor();
    assert.equal(await rows.count(), 2);
    assert.equal(await panel.getByRole('alert').count(), 0, 'no error on the way');
    await snap(page, 'restored');

    // The host has nothing newer any more: pressing the button asks again, says so beside it, and
    // the button goes on the update-changed that comes with the answer.
    updateHost.answer = { status: 204, body: '' };
    await update.click();
    const bar = page.locator('header.titlebar');
    await bar.getByText('Montaro is up to date.', { exact: true }).waitFor(SLOW);
    await update.waitFor({ state: 'detached', ...SLOW });
    assert.equal(await app.ipc('update_status'), null);
    await snap(page, 'update-up-to-date');

    assert.deepEqual(problems, [], 'no script error or console error');
    await updateHost.close();
  });
});
