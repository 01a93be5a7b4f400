// The files browser on the built page, against a scripted core: its views, search and chips,
// selection, keys, preview, tags, panes, actions and drag out.
import assert from 'node:assert/strict';
import { mkdirSync } from 'node:fs';
import { after, before, beforeEach, describe, it } from 'node:test';
import { faultsOf, paletteTo, Refusal, skipReason as skip, startScriptedCore, studioTree, until } from './scripted-core.mjs';

const SHOTS = new URL('../../../build/artifacts/files-page/', import.meta.url).pathname;
const WS = 7;
const NOT_BUILT = (what) => () => new Refusal(`This part of Montaro isn't built yet (${what}).`, 'command.not_built');
const DAY = Date.UTC(2026, 11, 1, 9, 30);

let hashes = 0;
const asset = (path, more = {}) => ({
  docId: 'Cards', folderName: 'Cards', path, name: path.split('/').pop(), size: 48_000_000, modifiedMs: DAY,
  blake3: `b3${++hashes}`, kind: 'video', tags: ['video'], autoTag: 'video', here: false, thumb: false, mine: false,
  ownerEmail: 'amy@example.com', ...more,
});

const artifact = (path, typeId, typeLabel, install, more = {}) => asset(path, {
  docId: 'Looks', folderName: 'Looks', kind: 'other', size: 120_000, tags: [typeId], autoTag: typeId,
  artifact: { typeId, typeLabel, install, dest: '/home/jane/.local/share/DaVinciResolve/LUT', hint: 'Restart Resolve to see it.' },
  ...more,
});

describe('the files browser', { skip }, () => {
  let core;
  let state;

  const fresh = () => ({
    assets: [
      asset('Day 1/A001.mov', { here: true, tags: ['video', 'b-roll', 'drone'] }),
      asset('Day 1/A002.mov', { here: true, size: 64_000_000, tags: ['video', 'b-roll'] }),
      asset('Day 1/A003.mov', { size: 30_000_000 }),
      asset('Day 2/B001.mov', { size: 12_000_000, tags: ['video', 'interview'] }),
      asset('Music/theme.wav', { kind: 'audio', tags: ['audio', 'music'], autoTag: 'audio', size: 9_000_000 }),
      asset('Stills/poster.png', { kind: 'image', tags: ['image'], autoTag: 'image', size: 2_000_000, here: true }),
      asset('Edit/Cut.drp', { kind: 'other', tags: [], autoTag: '', size: 400_000, here: true }),
      asset('Trailer.montaro-resolve', { kind: 'other', tags: [], autoTag: '', size: 1000 }),
    ],
    allTags: [{ tag: 'b-roll', n: 12 }, { tag: 'drone', n: 3 }, { tag: 'interview', n: 2 }, { tag: 'music', n: 1 }],
    standIn: false,
    pulls: [{ id: 1, status: 'queued', workspaceId: WS, docId: 'Cards', paths: ['Day 2/B001.mov'] }],
    holders: [
      { docId: 'Cards', person: 'jane@example.com', device: 'Jane laptop', thisPc: true, sharer: false, all: false, paths: ['Day 1/A001.mov', 'Day 1/A002.mov'], countsOnly: false },
      { docId: 'Cards', person: 'bob@example.com', device: 'Bob tower', thisPc: false, sharer: false, all: true, paths: [], countsOnly: false },
    ],
    tagLists: (args) => Object.fromEntries(args.assets.map((a) => {
      const found = state.assets.find((x) => x.blake3 === a.asset);
      const tags = args.on ? [...found.tags, args.tag] : found.tags.filter((t) => t !== args.tag);
      found.tags = tags;
      return [a.asset, tags];
    })),
  });

  before(async () => {
    mkdirSync(SHOTS, { recursive: true });
    core = await startScriptedCore({
      account_status: () => ({ signedIn: true, email: 'jane@example.com' }),
      connection_status: () => ({ signedIn: true, serverOk: true, email: 'jane@example.com' }),
      list_workspaces: () => [{ id: WS, name: 'Studio', role: 'owner', owner_email: 'jane@example.com' }],
      workspace_tree: () => studioTree(),
      workspace_access: () => ({ owner: true, people: [] }),
      list_workspace_shares: () => [],
      activity_feed: () => [],
      my_permissions: () => 31,
      list_shares: () => [],
      people: () => [],
      ui_order: () => ({}),
      transfer_counts: () => ({ download: 0, send: 0, stopped: 0, unsent: 0 }),
      totp_status: () => ({ on: true, backupsLeft: 10 }),
      downloads_folder: () => ({ path: '/home/jane/Montaro' }),
      project_versions: NOT_BUILT('project check-out and versions'),
      project_folder: NOT_BUILT('project folders'),
      list_assets: (args) => ({
        assets: args.project === 'artifacts' ? state.artifacts ?? [] : state.assets,
        allTags: state.allTags, resolveStandIn: state.standIn,
      }),
      list_notes: NOT_BUILT('review and notes'),
      file_holders: () => state.holders,
      list_pulls: () => state.pulls,
      preview_url: () => new Refusal('That file is no longer in the folder.'),
      open_asset: () => null,
      review_open: NOT_BUILT('review and notes'),
      reveal_asset: () => null,
      drag_assets: () => new Refusal('Dragging files out works in the desktop window.'),
      set_tags: (args) => state.tagLists(args),
      resolve_check: () => ({
        clips: 40, here: 30, outside: ['/mnt/old/x.mov'], mine: false, noAccess: [],
        toDownload: [{ docId: 'Cards', folderName: 'Cards', paths: ['Day 1/A003.mov'], bytes: 30_000_000 },
          { docId: 'Audio', folderName: 'Audio', paths: Array.from({ length: 9 }, (_, i) => `s${i}.wav`), bytes: 9_000_000 }],
      }),
      install_artifact: () => ({ target: '/home/jane/.local/share/DaVinciResolve/LUT/Warm.cube', hint: 'Restart Resolve to see it.' }),
      download_target: (args) => `/home/jane/Montaro/Studio/Trailer/${args.docId}`,
      start_pull: () => 2,
    });
  });

  after(async () => {
    await core?.close();
  });

  beforeEach(() => {
    state = fresh();
    core.calls.length = 0;
  });

  async function openScope(name) {
    const { page, problems } = await core.open();
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    await page.evaluate(() => localStorage.clear());
    // The workspace opens in the sidebar with its first project; its artifacts are listed there.
    await paletteTo(page, name === 'Artifacts' ? 'Trailer' : name);
    if (name === 'Artifacts') await page.getByRole('button', { name: 'Artifacts', exact: true }).click();
    const main = page.getByRole('main');
    await main.getByRole('listbox', { name: 'Files' }).waitFor();
    return { page, main, faults: faultsOf(problems) };
  }

  const item = (main, name) => main.getByRole('option', { name, exact: true });

  it('lists the files of a project in details, with their state, holders and count', async () => {
    const { page, main, faults } = await openScope('Trailer');
    const count = main.locator('.files-browser .count');
    assert.equal(await count.textContent(), '7 files · 165.4 MB');
    assert.equal(await count.getAttribute('title'), 'Plus 1 Resolve version on the Resolve tab');
    assert.deepEqual(await main.locator('.head .col').allTextContents(),
      ['', 'Name', 'Length', 'Format', 'Size', 'Date modified', 'On PCs', 'Tags']);
    await until(() => core.callsOf('list_pulls').length > 0, 'the downloads');
    await main.getByRole('img', { name: 'Downloading to this PC' }).waitFor();
    assert.equal(await item(main, 'B001.mov').getAttribute('title'), 'Day 2/B001.mov\nNot on this PC yet: download it first');
    assert.equal(await item(main, 'A001.mov').locator('.pcs').getAttribute('title'), "On Amy's PC, this PC, Bob's PC");
    // Size sorts ascending, then flips.
    await main.locator('.head').getByRole('button', { name: 'Size' }).click();
    assert.equal(await main.locator('.item').first().getAttribute('aria-label'), 'Cut.drp');
    await main.locator('.head').getByRole('button', { name: 'Size' }).click();
    assert.equal(await main.locator('.item').first().getAttribute('aria-label'), 'A002.mov');
    await page.screenshot({ path: `${SHOTS}details.png`, fullPage: true });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('finds files by words and chips, and clears the search', async () => {
    const { page, main, faults } = await openScope('Trailer');
    const search = main.getByRole('searchbox', { name: 'Search' });
    await search.fill('b-roll day');
    assert.deepEqual(await main.locator('.item').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label'))),
      ['A001.mov', 'A002.mov']);
    assert.match(await main.locator('.files-browser .count').textContent(), /^2 of 7 files/);
    const chips = main.getByRole('group', { name: 'Filters' });
    assert.equal(await chips.getByRole('button', { name: /^b-roll/ }).getAttribute('aria-pressed'), 'true');
    await chips.getByRole('button', { name: /^drone/ }).click();
    assert.equal(await search.inputValue(), 'b-roll day drone');
    assert.equal(await main.locator('.item').count(), 1);
    await search.fill('untagged');
    assert.deepEqual(await main.locator('.item').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label'))),
      ['A003.mov', 'Cut.drp', 'poster.png']);
    await search.fill('nothing-like-this');
    await main.getByText('Nothing matches the search.').waitFor();
    await page.screenshot({ path: `${SHOTS}nothing-matches.png` });
    await main.getByRole('button', { name: 'Clear it' }).click();
    assert.equal(await main.locator('.item').count(), 7);
    await page.keyboard.press('Control+f');
    assert.equal(await page.evaluate(() => document.activeElement?.getAttribute('aria-label')), 'Search');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('selects with clicks and keys, and tags several files at once', async () => {
    const { page, main, faults } = await openScope('Trailer');
    await item(main, 'A001.mov').click();
    const details = main.getByRole('region', { name: 'File details' });
    await details.getByText('Cards/Day 1/A001.mov · 48.0 MB · from Amy').waitFor();
    await details.getByText('You', { exact: true }).waitFor();
    await details.getByText('Amy (uploaded it)').waitFor();
    await details.getByText("This part of Montaro isn't built yet (review and notes).").waitFor();
    await page.screenshot({ path: `${SHOTS}details-pane.png`, fullPage: true });
    await item(main, 'A003.mov').click({ modifiers: ['Shift'] });
    const picked = main.getByRole('region', { name: 'Selected files' });
    await picked.getByText('3 files selected').waitFor();
    await picked.getByText('142.0 MB · 2 on this PC').waitFor();
    await picked.getByRole('button', { name: 'Download 1 file (30.0 MB)' }).waitFor();
    await picked.getByRole('button', { name: 'Offload 2 files from this PC…' }).waitFor();
    // b-roll is on two of three: partial, with "+" to add it to all.
    await picked.getByRole('button', { name: 'Add b-roll to all 3' }).waitFor();
    const input = picked.getByRole('combobox', { name: 'Tag all 3' });
    await input.fill('b-rol');
    // b-roll is on two of the three, so it is still offered, by its prefix.
    assert.deepEqual(await picked.getByRole('option').allTextContents(), ['b-roll used 12×', 'Add “b-rol” as a new tag']);
    await input.fill('inter');
    assert.deepEqual(await picked.getByRole('option').allTextContents(), ['interview used 2×', 'Add “inter” as a new tag']);
    await page.screenshot({ path: `${SHOTS}selection-pane.png`, fullPage: true });
    await input.fill('Day One, Sunny');
    await input.press('Enter');
    await until(() => core.callsOf('set_tags').length === 2, 'two tags');
    assert.deepEqual(core.callsOf('set_tags').map((c) => [c.args.tag, c.args.assets.length, c.args.on]),
      [['day one', 3, true], ['sunny', 3, true]]);
    await picked.getByRole('button', { name: 'Remove sunny from all of them' }).waitFor();
    assert.equal(await input.inputValue(), '');
    // Ctrl+click takes one out; Escape on the list clears everything.
    await item(main, 'A002.mov').click({ modifiers: ['Control'] });
    await picked.getByText('2 files selected').waitFor();
    await main.getByRole('listbox', { name: 'Files' }).press('Control+a');
    await picked.getByText('7 files selected').waitFor();
    await main.getByRole('listbox', { name: 'Files' }).press('Escape');
    await picked.waitFor({ state: 'detached' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('previews in the icon views and says why a clip does not play', async () => {
    const { page, main, faults } = await openScope('Trailer');
    await main.getByRole('radio', { name: 'Large icons' }).click();
    await item(main, 'A001.mov').hover();
    await page.screenshot({ path: `${SHOTS}large-icons.png`, fullPage: true });
    await main.getByRole('button', { name: 'Preview A001.mov' }).click();
    await main.getByText('That file is no longer in the folder.').waitFor();
    await page.screenshot({ path: `${SHOTS}preview-refused.png` });
    await main.getByRole('button', { name: 'Stop the preview' }).click();
    await main.getByRole('radio', { name: 'Medium icons' }).click();
    await page.screenshot({ path: `${SHOTS}medium-icons.png`, fullPage: true });
    await main.getByRole('radio', { name: 'List' }).click();
    await page.screenshot({ path: `${SHOTS}list.png`, fullPage: true });
    assert.equal(await page.evaluate(() => localStorage.getItem('assets-view')), 'list');
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it("drags only files that are here, and shows the host's answer", async () => {
    const { page, main, faults } = await openScope('Trailer');
    const drag = async (name) => {
      const box = await item(main, name).boundingBox();
      await page.mouse.move(box.x + 60, box.y + 10);
      await page.mouse.down();
      await page.mouse.move(box.x + 80, box.y + 30);
      await page.mouse.up();
    };
    await drag('A003.mov');
    await main.getByText('Download it first: only files on this PC can be dragged.').waitFor();
    assert.equal(core.callsOf('drag_assets').length, 0);
    await drag('A001.mov');
    await main.getByText('Dragging files out works in the desktop window.').waitFor();
    assert.deepEqual(core.callsOf('drag_assets')[0].args, { workspace: WS, items: [['Cards', 'Day 1/A001.mov']] });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('checks a Resolve project and shows the menu and the actions of a file', async () => {
    const { page, main, faults } = await openScope('Trailer');
    await item(main, 'Cut.drp').click();
    const details = main.getByRole('region', { name: 'File details' });
    await details.getByText('40 clips · 30 on this PC · 10 to download (39.0 MB)').waitFor();
    assert.equal(await details.getByRole('button', { name: 'Open in Resolve' }).isDisabled(), true);
    await details.getByText("1 clip isn't in any shared folder you can see, so they'll be offline. Ask the creator to share them with you:").waitFor();
    await page.screenshot({ path: `${SHOTS}resolve-project.png`, fullPage: true });
    await details.getByRole('button', { name: 'Download the missing clips' }).click();
    await details.getByText("Downloading 10 clips, 39.0 MB. Open in Resolve works once they're here. See Transfers.").waitFor();
    assert.deepEqual(core.callsOf('start_pull').map((c) => [c.args.docId, c.args.paths.length]), [['Cards', 1], ['Audio', 9]]);
    await item(main, 'A002.mov').click({ button: 'right' });
    const menu = page.getByRole('menu');
    await menu.waitFor();
    await page.screenshot({ path: `${SHOTS}item-menu.png` });
    await menu.getByRole('menuitem', { name: /^Review/ }).click();
    await main.getByText("This part of Montaro isn't built yet (review and notes).").first().waitFor();
    await item(main, 'A002.mov').click({ button: 'right' });
    await page.getByRole('menuitem', { name: /^Show in File Manager/ }).click();
    await until(() => core.callsOf('reveal_asset').length === 1, 'the reveal');
    assert.deepEqual(core.callsOf('reveal_asset')[0].args, { workspace: WS, doc: 'Cards', path: 'Day 1/A002.mov' });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('installs artifacts, with type chips and the demo notice', async () => {
    state.standIn = true;
    state.artifacts = [
      artifact('Warm.cube', 'lut', 'LUT', 'none', { here: true }),
      artifact('Cold.cube', 'lut', 'LUT', 'none'),
      artifact('Lower third.setting', 'macro', 'Fusion macro', 'installed', { here: true }),
    ];
    const { page, main, faults } = await openScope('Artifacts');
    await main.getByText('Demo: installs go into stand-in Resolve folders under Montaro Demo, not into your real DaVinci Resolve.').waitFor();
    const chips = main.getByRole('group', { name: 'Filters' });
    await chips.getByRole('button', { name: /^Fusion macro/ }).click();
    assert.equal(await main.locator('.item').count(), 1);
    await chips.getByRole('button', { name: /^Fusion macro/ }).click();
    await item(main, 'Cold.cube').click();
    const details = main.getByRole('region', { name: 'File details' });
    const install = details.getByRole('button', { name: 'Install into Resolve' });
    assert.equal(await install.isDisabled(), true);
    assert.equal(await install.getAttribute('title'), 'Download it first');
    await details.getByText('Download it first, then install it.').waitFor();
    assert.equal(await details.getByRole('button', { name: 'Show in File Manager' }).count(), 0);
    await details.getByRole('button', { name: 'Download (120.0 KB)' }).waitFor();
    await item(main, 'Warm.cube').click();
    await details.getByRole('button', { name: 'Install into Resolve' }).click();
    await details.getByText('Installed and verified: /home/jane/.local/share/DaVinciResolve/LUT/Warm.cube. Restart Resolve to see it.').waitFor();
    await page.screenshot({ path: `${SHOTS}artifacts.png`, fullPage: true });
    assert.deepEqual(faults(), []);
    await page.context().close();
  });

  it('says what to do in an empty scope', async () => {
    state.assets = [];
    const { page, problems } = await core.open();
    await until(() => core.callsOf('list_workspaces').length > 0, 'the first load');
    await paletteTo(page, 'Trailer');
    const main = page.getByRole('main');
    await main.getByRole('heading', { name: 'Add your footage folder' }).waitFor();
    await main.getByRole('button', { name: 'Add footage folder…' }).waitFor();
    await page.screenshot({ path: `${SHOTS}empty.png` });
    assert.deepEqual(faultsOf(problems)(), []);
    await page.context().close();
  });
});
