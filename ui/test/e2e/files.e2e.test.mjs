// The files browser through the page against two real programs: the creator shares footage into
// a project and a LUT into the artifacts; the editor's PC lists them before it has any, in the
// four views, finds them by search and chips, selects with clicks and keys, tags two files (the
// creator's PC shows the tags), downloads one, previews it, and tries every action, each ending
// in its status or the core's own sentence; a LUT downloaded is installed into Resolve's folder.
// One clip is a real one made with ffmpeg, so its length is read and it plays in its tile; a
// file of other bytes says it can't be previewed. Screenshots of each step are kept.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { existsSync, mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, it } from 'node:test';
import { cleoInvitesEli, makeFixture, settled, skip, snapWhole, startTwoPCs, suite, until } from './harness.mjs';

const SLOW = { timeout: 180_000 };
const CLIP_SECONDS = 10;

// A short H.264 clip in MP4, as a camera writes it and the page plays it; false without ffmpeg.
function makeClip(path) {
  const run = spawnSync('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-y', '-f', 'lavfi', '-i',
    `testsrc=duration=${CLIP_SECONDS}:size=320x180:rate=25`, '-c:v', 'libx264', '-preset', 'ultrafast',
    '-pix_fmt', 'yuv420p', '-movflags', '+faststart', path], { encoding: 'utf8' });
  if (run.error || run.status !== 0) return false;
  settled(path);
  return true;
}

const LUT = 'TITLE "Warm"\nLUT_3D_SIZE 2\n0 0 0\n1 0 0\n0 1 0\n1 1 0\n0 0 1\n1 0 1\n0 1 1\n1 1 1\n';

describe('the files browser on two PCs', { skip }, () => {
  const setup = suite('files');
  const snap = (...args) => setup.snap(...args);

  it('lists, finds, tags, downloads, previews and acts on shared files', async (t) => {
    const { work } = setup;
    const fixture = makeFixture(join(work, 'fixture', 'Kitchen'), {
      'A001_C002.mp4': 1024 * 1024, 'A002_C001.mp4': 512 * 1024, 'Voice over.wav': 300 * 1024,
      'Notes/Shot list.txt': 'Intro\nKitchen wide\n',
    });
    const realClip = makeClip(join(fixture, 'A001_C002.mp4'));
    if (!realClip) t.diagnostic('ffmpeg is not installed: A001_C002.mp4 stays other bytes, and its length and playing are not shown');
    const looks = join(work, 'fixture', 'Looks');
    mkdirSync(looks, { recursive: true });
    writeFileSync(join(looks, 'Warm.cube'), LUT);
    settled(join(looks, 'Warm.cube'));
    // Resolve's LUT folder on Eli's PC; installs go into its Montaro folder.
    const lutFolder = join(work, 'editor', 'Resolve LUT');
    mkdirSync(lutFolder, { recursive: true });
    const pair = await startTwoPCs(setup, { env: { MONTARO_RESOLVE_LUT: lutFolder } });
    const { service, a, b, pa, pb } = pair;
    for (const page of [pa, pb]) page.setDefaultTimeout(120_000);
    const workspace = await cleoInvitesEli(pair, service, work);

    // Cleo shares the footage from the project page, and her looks into the artifacts.
    a.answerFolder(fixture);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();
    const itemOf = (page, name) => page.getByRole('main').getByRole('option', { name, exact: true });
    await itemOf(pa, 'A001_C002.mp4').waitFor(SLOW);
    await a.ipc('add_share', { folder: looks, workspace: workspace.id, project: 'artifacts' });

    // Eli's PC lists every file before it has any.
    await pb.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
    await pb.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first().click();
    const main = pb.getByRole('main');
    const item = (name) => itemOf(pb, name);
    await item('Shot list.txt').waitFor(SLOW);
    await until(async () => /^4 files · /.test(await main.locator('.files-browser .count').innerText()), 'the count');
    await main.getByRole('img', { name: 'Only on another PC: download it to use it here' }).first().waitFor();
    await snap(pb, 'details-view');
    for (const view of ['Large icons', 'Medium icons', 'List']) {
      await main.getByRole('radio', { name: view }).click();
      await item('A001_C002.mp4').waitFor();
      await snap(pb, `${view.toLowerCase().replace(' ', '-')}-view`);
    }
    await main.getByRole('radio', { name: 'Details' }).click();

    // Search and chips.
    const names = () => main.locator('.item').evaluateAll((els) => els.map((el) => el.getAttribute('aria-label')));
    const search = main.getByRole('searchbox', { name: 'Search' });
    await search.fill('voice');
    assert.deepEqual(await names(), ['Voice over.wav']);
    await snap(pb, 'search');
    await main.getByRole('button', { name: 'Clear the search' }).click();
    const chips = main.getByRole('group', { name: 'Filters' });
    // Each file carries its type tag, its extension.
    await chips.getByRole('button', { name: /^mp4\b/ }).click();
    assert.equal(await search.inputValue(), 'mp4');
    assert.deepEqual(await names(), ['A001_C002.mp4', 'A002_C001.mp4']);
    await snap(pb, 'chip-mp4');
    await chips.getByRole('button', { name: /^mp4\b/ }).click();
    assert.equal((await names()).length, 4);

    // Selection with clicks and keys, and the two panes.
    await item('A001_C002.mp4').click();
    const details = main.getByRole('region', { name: 'File details' });
    await details.getByText('Only on another PC', { exact: true }).waitFor();
    await details.getByRole('button', { name: /^Download \([\d.]+ [KM]B\)$/ }).waitFor();
    assert.equal(await details.getByRole('button', { name: 'Show in File Manager' }).count(), 0);
    await snapWhole(snap, pb, 'details-pane');
    await item('Shot list.txt').click({ modifiers: ['Shift'] });
    const picked = main.getByRole('region', { name: 'Selected files' });
    await picked.getByText('3 files selected').waitFor();
    await picked.getByRole('button', { name: /^Download 3 files \(/ }).waitFor();
    await snapWhole(snap, pb, 'selection-pane');
    await item('A002_C001.mp4').click({ modifiers: ['Control'] });
    await picked.getByText('2 files selected').waitFor();
    await main.getByRole('listbox', { name: 'Files' }).press('Control+a');
    await picked.getByText('4 files selected').waitFor();
    await main.getByRole('listbox', { name: 'Files' }).press('Escape');
    await picked.waitFor({ state: 'detached' });

    // Two files tagged at once; Cleo's PC shows the tags too.
    await item('A001_C002.mp4').click();
    await item('Voice over.wav').click({ modifiers: ['Control'] });
    const tagInput = picked.getByRole('combobox', { name: 'Tag all 2' });
    await tagInput.fill('Kitchen, day one');
    await tagInput.press('Enter');
    await picked.getByRole('button', { name: 'Remove kitchen from all of them' }).waitFor();
    await picked.getByRole('button', { name: 'Remove day one from all of them' }).waitFor();
    await snapWhole(snap, pb, 'tagged-two');
    await until(async () => /kitchen/.test(await itemOf(pa, 'A001_C002.mp4').innerText()), "the tags on Cleo's PC", 180_000);
    await itemOf(pa, 'A001_C002.mp4').click();
    await pa.getByRole('main').getByRole('region', { name: 'File details' }).getByRole('button', { name: 'Remove kitchen' }).waitFor();
    await snapWhole(snap, pa, 'tags-on-the-creator-pc');
    await main.getByRole('listbox', { name: 'Files' }).press('Escape');

    // Dragging a file that isn't here says so and starts nothing.
    const drag = async (name) => {
      const box = await item(name).boundingBox();
      await pb.mouse.move(box.x + 80, box.y + 12);
      await pb.mouse.down();
      await pb.mouse.move(box.x + 100, box.y + 30);
      await pb.mouse.up();
    };
    await drag('A002_C001.mp4');
    await main.getByText('Download it first: only files on this PC can be dragged.').waitFor();

    // One download; the file then counts as here.
    await item('A001_C002.mp4').click();
    await details.getByRole('button', { name: /^Download \(/ }).click();
    await details.getByText("Downloading 1 file into this project's folder. Each file is checked with SHA-256 when it arrives.").waitFor();
    await snap(pb, 'download-started');
    await details.getByText('On this PC', { exact: true }).waitFor(SLOW);
    await details.getByRole('button', { name: 'Show in File Manager' }).waitFor();
    await snapWhole(snap, pb, 'downloaded');
    if (realClip) {
      // Read from the clip itself once it is here: its length and its picture size.
      await item('A001_C002.mp4').getByText(`0:${String(CLIP_SECONDS).padStart(2, '0')}`, { exact: true }).waitFor();
      await item('A001_C002.mp4').getByText('320×180', { exact: true }).waitFor();
      await snapWhole(snap, pb, 'length-read');
    }

    // Each action of a file that is here ends in its status or in the core's own sentence.
    const answer = (command) => b.ipc(command, { workspace: workspace.id, doc: docOf, path: 'A001_C002.mp4' }).then(
      () => null, (error) => error.message.replace(`${command}: `, ''));
    const tree = await b.ipc('workspace_tree', { workspace: workspace.id });
    const project = [...tree.projects, ...tree.series.flatMap((x) => x.projects)].find((x) => x.name === 'Pasta night');
    const docOf = (await b.ipc('list_assets', { workspace: workspace.id, project: project.id }))
      .assets.find((x) => x.name === 'A001_C002.mp4').docId;
    const errorShown = async (text) => {
      if (text === null) return assert.equal(await main.getByRole('alert').count(), 0);
      await main.getByRole('alert').getByText(text, { exact: true }).waitFor();
    };
    await details.getByRole('button', { name: 'Show in File Manager' }).click();
    await errorShown(await answer('reveal_asset'));
    await snap(pb, 'show-in-file-manager');
    await item('A001_C002.mp4').click({ button: 'right' });
    await pb.getByRole('menu').waitFor();
    await snap(pb, 'item-menu');
    await pb.getByRole('menuitem', { name: /^Review/ }).click();
    await errorShown(await answer('review_open'));
    await item('A001_C002.mp4').click({ button: 'right' });
    await pb.getByRole('menuitem', { name: /^Open/ }).first().click();
    await errorShown(await answer('open_asset'));
    await snap(pb, 'open');
    await drag('A001_C002.mp4');
    await main.getByRole('alert').getByText('Dragging files out works in the desktop window.').waitFor();
    await snap(pb, 'drag-sentence');

    // The inline preview plays the local copy in its tile: the position moves, pausing holds it.
    await main.getByRole('radio', { name: 'Large icons' }).click();
    if (realClip) {
      await item('A001_C002.mp4').getByText(`0:${String(CLIP_SECONDS).padStart(2, '0')}`, { exact: true }).waitFor();
      await item('A001_C002.mp4').hover();
      await main.getByRole('button', { name: 'Preview A001_C002.mp4' }).click();
      const tile = item('A001_C002.mp4');
      await tile.getByRole('button', { name: 'Pause' }).waitFor();
      await tile.getByRole('button', { name: 'Stop the preview' }).waitFor();
      await pb.waitForFunction(() => (document.querySelector('.files-browser video')?.currentTime ?? 0) >= 1);
      await tile.getByText(new RegExp(`^0:0[1-9] / 0:${CLIP_SECONDS}$`)).waitFor();
      await tile.getByRole('button', { name: 'Pause' }).click();
      await tile.getByRole('button', { name: 'Play' }).waitFor();
      const held = await pb.evaluate(() => document.querySelector('.files-browser video').currentTime);
      assert.ok(held > 0 && held < CLIP_SECONDS, `paused at ${held}`);
      assert.ok(Number.parseFloat(await tile.locator('.seek > div').evaluate((el) => el.style.width)) > 0, 'the bar shows the position');
      await snap(pb, 'inline-preview');
      await tile.getByRole('button', { name: 'Stop the preview' }).click();
      await pb.locator('.files-browser video').waitFor({ state: 'detached' });
    }

    // Cleo's copy of the other clip is no real media: its tile says so and the stop stays at hand.
    const mainA = pa.getByRole('main');
    await mainA.getByRole('radio', { name: 'Large icons' }).click();
    await itemOf(pa, 'A002_C001.mp4').hover();
    await mainA.getByRole('button', { name: 'Preview A002_C001.mp4' }).click();
    await itemOf(pa, 'A002_C001.mp4').getByText("Can't preview this format here. Right-click › Open plays it in your usual player.").waitFor();
    await snap(pa, 'cant-preview');
    await itemOf(pa, 'A002_C001.mp4').getByRole('button', { name: 'Stop the preview' }).click();

    // The artifacts: the LUT downloaded, then installed where Resolve looks for LUTs.
    await pb.getByRole('navigation').getByRole('button', { name: 'Artifacts', exact: true }).click();
    await item('Warm.cube').waitFor(SLOW);
    await item('Warm.cube').click();
    await snap(pb, 'artifacts');
    const install = details.getByRole('button', { name: 'Install into Resolve' });
    assert.equal(await install.getAttribute('title'), 'Download it first');
    await details.getByText('Download it first, then install it.').waitFor();
    await snap(pb, 'artifact-not-here');
    await details.getByRole('button', { name: /^Download \(/ }).click();
    await until(async () => !(await install.isDisabled()), 'the LUT to arrive', 180_000);
    await install.click();
    await details.getByText(/^Installed and verified: /).waitFor();
    assert.equal(readFileSync(join(lutFolder, 'Montaro', 'Warm.cube'), 'utf8'), LUT);
    await details.getByText(/^LUT · Installed in Resolve/).waitFor(SLOW);
    await snap(pb, 'artifact-installed');
    assert.ok(!existsSync(join(lutFolder, 'Montaro', 'Warm.cube.montaro-partial')), 'no partial copy is left');
  });
});
