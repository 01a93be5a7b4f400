// The navigation sidebar on the built page: orders, drags, name editors, menus and counts,
// against the scripted core.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { Refusal, skipReason as skip, startScriptedCore, until as untilHolds } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/i29-nav/', import.meta.url).pathname;

const project = (id, name, series = null, completed = false) => ({ id, name, series, completed, createdAt: 0 });
const series = (id, name, projects, completed = false) => ({
  id, name, completed, createdAt: 0, projects: projects.map((p) => ({ ...p, series: id })),
});

function freshTrees() {
  return {
    1: {
      series: [
        series('s1', 'Season', [project('p1', 'Ep 1'), project('p2', 'Ep 2'), project('p5', 'Ep 5')]),
        series('s2', 'Shorts', [project('p8', 'Short A')]),
      ],
      projects: [project('p3', 'Loose')],
    },
    2: { series: [series('s3', 'Other', [project('p4', 'Four')])], projects: [] },
    3: { series: [], projects: [project('p7', 'Guest')] },
  };
}

describe('the navigation sidebar', { skip }, () => {
  let core;
  let trees;
  let order;
  let counts;

  const answers = {
    account_status: () => ({ signedIn: true, email: 'jane@example.com' }),
    list_workspaces: () => [
      { id: 1, name: 'Mine', role: 'owner', owner_email: 'jane@example.com' },
      { id: 2, name: 'Studio', role: 'owner', owner_email: 'jane@example.com' },
      { id: 3, name: 'Bob studio', role: 'editor', owner_email: 'bob.stone@example.com' },
    ],
    workspace_tree: ({ workspace }) => trees[workspace],
    workspace_access: () => ({ people: [{ scopes: ['ws'], has: ['library'] }] }),
    connection_status: () => ({ signedIn: true, serverOk: true }),
    totp_status: () => ({ on: true, backupsLeft: 10 }),
    people: () => [],
    ui_order: () => order,
    set_ui_order: ({ key, ids }) => {
      order[key] = ids;
      return null;
    },
    transfer_counts: () => counts,
    create_project: () => 'p-new',
  };
  // A loose project moved to another workspace's loose projects.
  function moveInTrees({ from, item, to }) {
    const id = item.split(':')[1];
    const moved = trees[from].projects.find((p) => p.id === id);
    trees[from].projects = trees[from].projects.filter((p) => p.id !== id);
    trees[to].projects.push(moved);
    return null;
  }

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore(answers);
  });

  beforeEach(() => {
    trees = freshTrees();
    order = { 's:s1': ['p2', 'p1'] };
    counts = { download: 0, send: 0, stopped: 0, unsent: 0 };
    core.calls.length = 0;
    answers.create_project = () => 'p-new';
    answers.move_to_workspace = moveInTrees;
  });

  after(async () => {
    await core?.close();
  });

  const side = (page) => page.locator('nav.sidebar');
  const row = (page, name) => side(page).locator('.tree-row', { has: page.getByRole('button', { name, exact: true }) });
  const names = (page) => side(page).locator('.tree-row .name').allTextContents();

  async function open(options = {}) {
    const opened = await core.open(options);
    await row(opened.page, 'Mine').waitFor();
    return opened;
  }

  async function expand(page, ...rows) {
    for (const name of rows) await row(page, name).getByRole('button', { name: 'Expand' }).click();
  }

  // Presses on a row's middle and moves the pointer onto another row's upper or lower quarter.
  // The press goes where the row is once it stands still and takes the pointer: rows still move
  // while an expanded workspace's tree and this PC's order come in, and a press on where a row was
  // starts no drag.
  async function dragTo(page, from, to, { half = 'upper', release = true } = {}) {
    const source = row(page, from);
    const a = await source.boundingBox();
    await source.hover({ position: { x: 60, y: a.height / 2 } });
    await page.mouse.down();
    const b = await row(page, to).boundingBox();
    await page.mouse.move(b.x + 60, b.y + (half === 'upper' ? b.height * 0.25 : b.height * 0.75), { steps: 8 });
    if (release) await page.mouse.up();
  }

  const ghost = (page) => page.locator('.ghost-row');
  const shot = (page, name) => page.screenshot({ path: `${SHOTS}${name}.png`, animations: 'disabled' });
  // Waits for something the core records after the page's call, not for a time.
  const until = (condition) => untilHolds(condition, 'the core');
  const changes = () => core.calls.filter((c) => ['set_ui_order', 'change_item', 'move_to_workspace'].includes(c.name));

  it('orders rows by this PC\'s order, puts new ones after, and stores the whole list on a drop', async () => {
    const { page, problems } = await open();
    await expand(page, 'Mine', 'Season');
    assert.deepEqual(await names(page), ['Mine', 'Asset library', 'Artifacts', 'Season', 'Ep 2', 'Ep 1', 'Ep 5', 'Shorts', 'Loose', 'Studio', 'Bob studio']);
    await shot(page, 'tree');

    await dragTo(page, 'Ep 5', 'Ep 2', { half: 'upper' });
    await page.waitForFunction(() => document.querySelectorAll('.tree-row .name')[4]?.textContent === 'Ep 5');
    await until(() => core.callsOf('set_ui_order').length >= 1);
    assert.deepEqual(core.callsOf('set_ui_order').map((c) => c.args), [{ key: 's:s1', ids: ['p5', 'p2', 'p1'] }]);

    await dragTo(page, 'Ep 5', 'Ep 1', { half: 'lower' });
    await dragTo(page, 'Ep 1', 'Ep 2', { half: 'upper' });
    await page.waitForFunction(() => document.querySelectorAll('.tree-row .name')[4]?.textContent === 'Ep 1');
    await until(() => core.callsOf('set_ui_order').length >= 3);
    assert.deepEqual(core.callsOf('set_ui_order').map((c) => c.args.ids), [['p5', 'p2', 'p1'], ['p2', 'p1', 'p5'], ['p1', 'p2', 'p5']]);
    assert.deepEqual(problems, []);
    await page.context().close();
  });

  it('takes a 5 px drag for a click and a 6 px one for a drag', async () => {
    const { page } = await open();
    await expand(page, 'Mine');
    const loose = await row(page, 'Loose').boundingBox();
    await page.mouse.move(loose.x + 60, loose.y + loose.height / 2);
    await page.mouse.down();
    await page.mouse.move(loose.x + 63, loose.y + loose.height / 2 + 4);
    assert.equal(await ghost(page).count(), 0);
    await page.mouse.up();
    await row(page, 'Loose').locator('[aria-current="true"]').waitFor();

    const shorts = await row(page, 'Shorts').boundingBox();
    await page.mouse.move(shorts.x + 60, shorts.y + shorts.height / 2);
    await page.mouse.down();
    await page.mouse.move(shorts.x + 60, shorts.y + shorts.height / 2 + 6);
    await ghost(page).getByText('Shorts').waitFor();
    await page.mouse.up();
    await page.waitForTimeout(50);
    assert.equal(await row(page, 'Shorts').locator('[aria-current="true"]').count(), 0, 'the drag ends without a click');
    assert.equal(await row(page, 'Loose').locator('[aria-current="true"]').count(), 1);
    assert.deepEqual(changes(), []);
    await page.context().close();
  });

  it('refuses drops with the reason and does nothing', async () => {
    const { page } = await open();
    await expand(page, 'Mine', 'Bob studio');
    for (const [from, to, text] of [
      ['Shorts', 'Loose', 'Drop it on a series or a workspace'],
      ['Guest', 'Mine', "Only the workspace's creator can move projects"],
      ['Mine', 'Loose', 'Drop it on another workspace to rearrange'],
      ['Shorts', 'Bob studio', 'You can only move it to a workspace you created'],
    ]) {
      await dragTo(page, from, to, { release: false });
      assert.equal(await ghost(page).locator('.hint').textContent(), text);
      assert.ok(await ghost(page).evaluate((el) => el.classList.contains('refused')));
      if (from === 'Guest') await shot(page, 'drag-refused');
      await page.mouse.up();
    }
    await page.waitForTimeout(50);
    assert.deepEqual(changes(), []);
    assert.equal(await page.locator('.dlg-card').count(), 0);
    await page.context().close();
  });

  it('expands a collapsed series after 650 ms of hovering, not before', async () => {
    const { page } = await open({ clock: true });
    await page.clock.pauseAt(Date.now() + 60_000);
    await expand(page, 'Mine');
    await dragTo(page, 'Loose', 'Season', { release: false });
    await page.clock.runFor(600);
    assert.equal(await row(page, 'Ep 1').count(), 0);
    const other = await row(page, 'Shorts').boundingBox();
    await page.mouse.move(other.x + 60, other.y + other.height / 2, { steps: 2 });
    await page.clock.runFor(100);
    assert.equal(await row(page, 'Ep 1').count(), 0, 'leaving early stops the timer');

    const season = await row(page, 'Season').boundingBox();
    await page.mouse.move(season.x + 60, season.y + season.height / 2, { steps: 2 });
    await page.clock.runFor(649);
    assert.equal(await row(page, 'Ep 1').count(), 0);
    await page.clock.runFor(1);
    await row(page, 'Ep 1').waitFor();
    assert.equal(await ghost(page).locator('.hint').textContent(), 'Move into Season');
    await page.keyboard.press('Escape');
    await ghost(page).waitFor({ state: 'detached' });
    await page.mouse.up();
    await page.clock.runFor(10);
    assert.deepEqual(changes(), []);
    await page.context().close();
  });

  it('moves a project into another series of its workspace', async () => {
    const { page } = await open();
    await expand(page, 'Mine', 'Season');
    await dragTo(page, 'Loose', 'Ep 1', { half: 'lower', release: false });
    assert.equal(await ghost(page).locator('.hint').textContent(), 'Move into Season');
    await page.mouse.up();
    await until(() => core.callsOf('set_ui_order').length > 0);
    assert.deepEqual(core.callsOf('change_item').map((c) => c.args), [{ workspace: 1, item: 'project:p3', change: { series: 's1' } }]);
    assert.deepEqual(core.callsOf('set_ui_order').map((c) => c.args), [{ key: 's:s1', ids: ['p2', 'p1', 'p3', 'p5'] }]);
    await page.context().close();
  });

  it('asks before moving to another workspace; cancelling changes nothing', async () => {
    const { page } = await open();
    await expand(page, 'Mine');
    await dragTo(page, 'Loose', 'Studio', { release: false });
    assert.equal(await ghost(page).locator('.hint').textContent(), 'Move to Studio');
    await shot(page, 'drag-move');
    await page.mouse.up();
    const dialog = page.locator('.dlg-card');
    await dialog.getByRole('heading', { name: 'Move Loose to Studio?' }).waitFor();
    assert.equal(
      await dialog.locator('.dlg-body').textContent(),
      'This moves the project Loose, with their folders, notes and tags. Who can see it then follows the access set in Studio: people who only have it in Mine lose it, and editors may need access again. No footage is copied or deleted, and your shared folders stay where they are on this PC.',
    );
    await shot(page, 'move-confirm');
    await dialog.getByRole('button', { name: 'Cancel' }).click();
    await page.waitForTimeout(50);
    assert.deepEqual(changes(), []);

    await dragTo(page, 'Loose', 'Studio');
    await dialog.getByRole('button', { name: 'Move' }).click();
    await until(() => core.callsOf('set_ui_order').length > 0);
    assert.deepEqual(core.callsOf('move_to_workspace').map((c) => c.args), [{ from: 1, item: 'project:p3', to: 2, series: null }]);
    assert.deepEqual(core.callsOf('set_ui_order').map((c) => c.args), [{ key: 'w:2:p', ids: ['p3'] }]);
    await row(page, 'Other').waitFor();
    assert.deepEqual((await names(page)).slice(-6), ['Studio', 'Asset library', 'Artifacts', 'Other', 'Loose', 'Bob studio']);
    await page.context().close();
  });

  it('shows a failed move in the sidebar', async () => {
    answers.move_to_workspace = () => new Refusal('You can only move series and projects between workspaces you created.');
    const { page } = await open();
    await expand(page, 'Mine');
    await dragTo(page, 'Shorts', 'Studio');
    await page.locator('.dlg-card').getByRole('button', { name: 'Move' }).click();
    await side(page).getByRole('alert').getByText('You can only move series and projects between workspaces you created.').waitFor();
    await page.context().close();
  });

  it('opens, cancels, blurs and commits name editors', async () => {
    const { page } = await open({ clock: true });
    await page.clock.pauseAt(Date.now() + 60_000);
    await row(page, 'Mine').click({ button: 'right' });
    await page.locator('.menu').getByText('New project…').click();
    const editor = side(page).getByPlaceholder('New project name, Enter to add');
    await editor.waitFor();
    assert.ok(await editor.evaluate((el) => el === document.activeElement));
    await editor.fill('Cut');
    await page.keyboard.press('Escape');
    await editor.waitFor({ state: 'detached' });

    await row(page, 'Mine').getByRole('button', { name: 'New project (Ctrl+N)' }).click();
    await editor.waitFor();
    await page.locator('main').click();
    await page.clock.runFor(149);
    assert.equal(await editor.count(), 1);
    await page.clock.runFor(1);
    await editor.waitFor({ state: 'detached' });

    await page.keyboard.press('Control+n');
    await editor.fill('Trailer');
    await page.locator('main').click();
    await page.clock.runFor(1000);
    assert.equal(await editor.count(), 1, 'a typed name stays');
    await shot(page, 'editor');

    answers.create_project = () => new Refusal('That name is too long.');
    await editor.press('Enter');
    await side(page).getByText('That name is too long.').waitFor();
    assert.equal(await editor.inputValue(), 'Trailer');

    answers.create_project = ({ workspace, name }) => {
      trees[workspace].projects.push(project('p-new', name));
      return 'p-new';
    };
    await editor.press('Enter');
    await row(page, 'Trailer').locator('[aria-current="true"]').waitFor();
    assert.deepEqual(core.callsOf('create_project').map((c) => c.args), [
      { workspace: 1, name: 'Trailer', series: null },
      { workspace: 1, name: 'Trailer', series: null },
    ]);
    await page.context().close();
  });

  it('offers the creator\'s entries only in the creator\'s menus', async () => {
    const { page } = await open();
    await expand(page, 'Mine', 'Bob studio');
    const menuLabels = async (name) => {
      await row(page, name).click({ button: 'right' });
      const labels = await page.locator('.menu').getByRole('menuitem').allTextContents();
      await page.keyboard.press('Escape');
      return labels.map((l) => l.replace(/(Ctrl\+N|F2)$/, '').trim());
    };
    assert.deepEqual(await menuLabels('Mine'), ['Open', 'New series…', 'New project…', 'Rename…', 'Who can see this…', 'Collapse', 'Delete workspace…']);
    assert.deepEqual(await menuLabels('Bob studio'), ['Open', 'Collapse']);
    assert.deepEqual(await menuLabels('Guest'), ['Open', 'Folders…']);
    assert.deepEqual(await menuLabels('Shorts'), ['Open', 'New project…', 'Rename…', 'Who can see this…', 'Mark complete', 'Delete…']);

    await row(page, 'Shorts').click({ button: 'right' });
    await page.locator('.menu').getByText('Rename…').click();
    const rename = side(page).getByPlaceholder('Shorts');
    assert.equal(await rename.inputValue(), 'Shorts');
    await rename.fill('Clips');
    await rename.press('Enter');
    await rename.waitFor({ state: 'detached' });
    assert.deepEqual(core.callsOf('change_item').map((c) => c.args), [{ workspace: 1, item: 'series:s2', change: { name: 'Clips' } }]);
    await page.context().close();
  });

  it('shows the transfer counts and fetches them again on pulls-changed', async () => {
    counts = { download: 1, send: 0, stopped: 2, unsent: 0 };
    const { page } = await open();
    const entry = side(page).getByRole('button', { name: /^Transfers/ });
    await entry.locator('.count').first().waitFor();
    assert.equal(await entry.getAttribute('aria-label'), 'Transfers, 1 file (1 to download), 2 downloads paused or stopped');
    assert.equal(await entry.locator('.count:not(.halted)').textContent(), '1');
    assert.equal(await entry.locator('.count:not(.halted)').getAttribute('title'), '1 file: 1 to download');
    assert.equal((await entry.locator('.count.halted').textContent()).trim(), '2');
    assert.equal(await entry.locator('.count.halted').getAttribute('title'), '2 downloads paused or stopped');

    counts = { download: 0, send: 3, stopped: 0, unsent: 0 };
    core.emit('pulls-changed');
    await page.waitForFunction(() => document.querySelector('[aria-label^="Transfers"]')?.getAttribute('aria-label') === 'Transfers, 3 files (3 to send)');
    assert.equal(await entry.locator('.count.halted').count(), 0);
    await page.context().close();
  });

  it('shows counts that changed while it was starting to listen for their changes', async (t) => {
    // The sidebar's listening is answered only after the counts changed and that change was told,
    // so only counts read once it listens can show them.
    let listen;
    const listened = new Promise((resolve) => (listen = resolve));
    answers['shell:event.listen'] = (args) => (args.event === 'pulls-changed' ? listened.then(() => null) : null);
    t.after(() => delete answers['shell:event.listen']);
    const { page } = await open({ clock: 'paused' });
    t.after(() => page.context().close());
    await until(() => core.callsOf('shell:event.listen').some((c) => c.args.event === 'pulls-changed'));
    counts = { download: 2, send: 0, stopped: 0, unsent: 0 };
    core.emit('pulls-changed');
    listen();
    await page.waitForFunction(() => document.querySelector('[aria-label^="Transfers"]')?.getAttribute('aria-label') === 'Transfers, 2 files (2 to download)', null, { timeout: 10_000 });
  });

  it('shows "Show completed" only when something is completed, and filters by it', async () => {
    const first = await open();
    assert.equal(await side(first.page).getByText('Show completed').count(), 0);
    await first.page.context().close();

    trees[1].projects.push(project('p9', 'Old cut', null, true));
    const { page } = await open();
    await expand(page, 'Mine');
    await side(page).getByText('Show completed').waitFor();
    assert.equal(await row(page, 'Old cut').count(), 0);
    await side(page).getByText('Show completed').click();
    await row(page, 'Old cut').locator('[title="Complete"]').waitFor();
    await page.context().close();
  });

  it('collapses the column, and in a narrow window shows it collapsed without the button', async () => {
    const wide = await open();
    await side(wide.page).getByRole('button', { name: 'Collapse the menu' }).click();
    await side(wide.page).getByRole('button', { name: 'Expand the menu' }).waitFor();
    assert.equal(await wide.page.evaluate(() => localStorage.getItem('sidebar-collapsed')), '1');
    await shot(wide.page, 'collapsed');
    await side(wide.page).getByRole('button', { name: 'Workspaces' }).click();
    await side(wide.page).getByRole('button', { name: 'Collapse the menu' }).waitFor();
    await wide.page.context().close();

    counts = { download: 4, send: 0, stopped: 1, unsent: 0 };
    const { page } = await core.open({ viewport: { width: 900, height: 700 } });
    await side(page).getByRole('button', { name: 'Workspaces' }).waitFor();
    assert.equal(await side(page).getByRole('button', { name: /the menu$/ }).count(), 0);
    assert.equal(await row(page, 'Mine').count(), 0);
    assert.ok((await side(page).boundingBox()).width < 80);
    await side(page).locator('.count.halted').waitFor();
    await shot(page, 'narrow');
    await page.context().close();
  });

  it('moves through the tree with the arrow keys', async () => {
    const { page } = await open();
    await row(page, 'Mine').getByRole('button', { name: 'Mine', exact: true }).focus();
    const focused = () => page.evaluate(() => document.activeElement?.querySelector('.name')?.textContent);
    await page.keyboard.press('ArrowRight');
    await row(page, 'Loose').waitFor();
    await page.keyboard.press('ArrowDown');
    assert.equal(await focused(), 'Asset library');
    await page.keyboard.press('End');
    assert.equal(await focused(), 'Bob studio');
    await page.keyboard.press('Home');
    assert.equal(await focused(), 'Mine');
    await page.keyboard.press('ArrowUp');
    assert.equal(await focused(), 'Mine');
    await page.keyboard.press('ArrowLeft');
    await row(page, 'Loose').waitFor({ state: 'detached' });
    await page.context().close();
  });
});
