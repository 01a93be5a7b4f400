// The review window's transcript pane through the page against a real program in its headless
// page host: with no speech model the pane offers it; the generated models come from a model
// host on 127.0.0.1 that holds the download halfway until its percent has been seen; the real
// worker transcribes a two-track clip with both tracks' dialogue on, and the pane shows both in
// two columns. A clip whose transcripts are already kept saves its subtitles through the scripted
// save dialog: the file equals the golden bytes, and ffmpeg's SRT reader reads the same cues. On a
// PC whose worker programs break, a track made again fails and offers "Try again".
// Screenshots of each step.
import assert from 'node:assert/strict';
import { spawnSync } from 'node:child_process';
import { createHash } from 'node:crypto';
import { chmodSync, mkdirSync, readdirSync, readFileSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:http';
import { dirname, join } from 'node:path';
import { describe, it } from 'node:test';
import { createWorkspace, openPage, settled, signUp, skip, startApp, startService, suite, until } from './harness.mjs';

const SLOW = { timeout: 180_000 };
const MODELS_TOOL = process.env.MONTARO_TEST_MODELS ?? '';
const GOLDEN = new URL('../golden/', import.meta.url);
const FIXTURE = JSON.parse(readFileSync(new URL('two-tracks.json', GOLDEN), 'utf8'));
const SPOKEN = 'Two voices.mkv';
const KEPT = 'Kept.mkv';
const DIALOGUE = 'Dialogue: transcribe this track and show it in the transcript';
const SPEECH_MODEL = 'ggml-large-v3-turbo-q5_0.bin';

const run = (program, args) => spawnSync(program, args, { encoding: 'utf8' });
const haveFfmpeg = run('ffmpeg', ['-version']).status === 0;

// An H.264 clip with two sound tracks titled "Boom" and "Lav", as a recorder names them (in
// Matroska, which keeps a track's title where MP4 drops it).
function makeClip(path, seconds) {
  const made = run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-y',
    '-f', 'lavfi', '-i', `testsrc=duration=${seconds}:size=320x180:rate=25`,
    '-f', 'lavfi', '-i', `sine=frequency=440:duration=${seconds}`,
    '-f', 'lavfi', '-i', `anoisesrc=duration=${seconds}:amplitude=0.3`,
    '-map', '0:v', '-map', '1:a', '-map', '2:a', '-c:v', 'libx264', '-preset', 'ultrafast', '-pix_fmt', 'yuv420p',
    '-c:a', 'aac', '-metadata:s:a:0', 'title=Boom', '-metadata:s:a:1', 'title=Lav', path]);
  assert.equal(made.status, 0, `ffmpeg made ${path}: ${made.stderr}`);
  settled(path);
}

// The generated models and a model host on 127.0.0.1 serving them. The speech model's first 45%
// comes at once, then small paced parts until `hold()`, never past its first half, then the rest
// on `release()`: the program reports a download's progress only when bytes arrive a while after
// its last report, so the parts are spaced out until the test has seen a percent. The percent
// counts against the real model's size, so the generated one reads 1% at most.
async function startModelHost(folder) {
  const made = run(MODELS_TOOL, [folder]);
  assert.equal(made.status, 0, `make_test_models: ${made.stderr}`);
  const models = JSON.parse(made.stdout);
  let release;
  const released = new Promise((resolve) => (release = resolve));
  let held = false;
  let wake = () => {};
  const hold = () => {
    held = true;
    wake();
  };
  const asked = [];
  const server = createServer(async (request, reply) => {
    asked.push(request.url);
    const model = { '/speech.bin': models.speech, '/vad.bin': models.vad }[request.url];
    if (!model) {
      reply.writeHead(404).end();
      return;
    }
    const bytes = readFileSync(model.file);
    reply.writeHead(200, { 'Content-Type': 'application/octet-stream', 'Content-Length': bytes.length });
    if (request.url === '/speech.bin') {
      const half = Math.floor(bytes.length / 2);
      const part = 16 * 1024;
      let sent = Math.floor(bytes.length * 0.45);
      reply.write(bytes.subarray(0, sent));
      while (!held && sent + part <= half) {
        reply.write(bytes.subarray(sent, sent + part));
        sent += part;
        await new Promise((resolve) => {
          wake = resolve;
          setTimeout(resolve, 400);
        });
      }
      await released;
      reply.end(bytes.subarray(sent));
    } else {
      reply.end(bytes);
    }
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  const base = `http://127.0.0.1:${server.address().port}`;
  const hostFile = join(folder, 'model-host.json');
  const source = (name, model) => ({ url: `${base}/${name}`, sha256: model.sha256, size: model.size });
  writeFileSync(hostFile, JSON.stringify({
    speech: source('speech.bin', models.speech), vad: source('vad.bin', models.vad), allowPlainHttp: true,
  }));
  return { hostFile, models, asked, hold, release, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Where a file named `name` lies under `root`, or null.
function findFile(root, name) {
  for (const entry of readdirSync(root, { withFileTypes: true })) {
    const path = join(root, entry.name);
    if (entry.isDirectory()) {
      const found = findFile(path, name);
      if (found) return found;
    } else if (entry.name === name) {
      return path;
    }
  }
  return null;
}

// The fixture's two tracks kept as the clip's finished transcripts, as the cache writes them: a
// shared clip's key is its SHA-256, the second track's with "t2" after it.
function seedKept(dataFolder, clipPath) {
  const key = createHash('sha256').update(readFileSync(clipPath)).digest('hex');
  const folder = join(dataFolder, 'transcripts');
  mkdirSync(folder, { recursive: true });
  FIXTURE.transcripts.forEach((fixture, i) => {
    const trackKey = i === 0 ? key : `${key}t${i + 1}`;
    const record = { ...fixture, key: trackKey, device: 'CPU', language: 'en', version: 2, sharedIn: [], fromOtherPc: false };
    writeFileSync(join(folder, `${trackKey}.json`), JSON.stringify(record));
  });
}

// An SRT file's cues as [start ms, end ms, text].
function cues(text) {
  const ms = (t) => {
    const [h, m, rest] = t.split(':');
    const [s, frac] = rest.split(/[,.]/);
    return ((Number(h) * 60 + Number(m)) * 60 + Number(s)) * 1000 + Number(frac);
  };
  return text.replace(/\r\n/g, '\n').trim().split(/\n\n+/).map((block) => {
    const [, times, ...words] = block.split('\n');
    const [from, to] = times.split(' --> ');
    return [ms(from.trim()), ms(to.trim()), words.join('\n')];
  });
}

describe('the review window transcribes a clip', { skip: skip || (!haveFfmpeg && 'ffmpeg is not installed') || (!MODELS_TOOL && 'MONTARO_TEST_MODELS must name make_test_models') }, () => {
  const setup = suite('transcripts');
  const snap = (...args) => setup.snap(...args);
  let service;
  let home;
  let host;
  let footage;

  const pane = (page) => page.getByRole('region', { name: 'Transcript', exact: true });
  const statuses = (page) => pane(page).locator('.status');

  // The clip opened for review from the files browser, in a review page of its own, with the
  // dialogue switch of its second track on (a new page starts with the first track's only).
  async function openReview(app, main, clip) {
    const item = main.getByRole('main').getByRole('option', { name: clip, exact: true });
    await item.waitFor(SLOW);
    await item.click({ button: 'right' });
    await main.getByRole('menuitem', { name: /^Review/ }).click();
    const opened = await openPage(setup.browser, app, '#review');
    const { page } = opened;
    page.setDefaultTimeout(120_000);
    await page.locator('.clip .name').getByText(clip, { exact: true }).waitFor();
    const dialogue = page.getByTitle(DIALOGUE);
    await until(async () => (await dialogue.count()) === 2, 'both track heads');
    if ((await pane(page).locator('.chip').count()) < 2) await dialogue.nth(1).click();
    await pane(page).locator('.chip').nth(1).waitFor();
    return opened;
  }

  it('offers the model, downloads it, transcribes both tracks and saves kept subtitles', async () => {
    const { work } = setup;
    footage = join(work, 'fixture', 'Interview');
    mkdirSync(footage, { recursive: true });
    makeClip(join(footage, SPOKEN), 24);
    makeClip(join(footage, KEPT), 6);
    host = await startModelHost(join(work, 'models'));
    service = await startService(join(work, 'service'));
    home = join(work, 'creator');
    const a = await startApp(home, service, { profile: 'Studio', folderAnswers: true, saveAnswers: true, modelHost: host.hostFile });
    const { page: pa, problems } = await openPage(setup.browser, a);
    pa.setDefaultTimeout(120_000);
    await signUp(pa, service, 'cleo@example.com');
    await createWorkspace(pa, 'Cleo Cooks', 'Pasta night');
    a.answerFolder(footage);
    await pa.getByRole('button', { name: /^Add (footage )?folder/ }).first().click();

    // No model yet: the pane offers it, sized as the real model is (the host's stands in for it).
    const { page: ra, problems: reviewProblems } = await openReview(a, pa, SPOKEN);
    const offer = pane(ra).getByRole('button', { name: 'Download the speech model' });
    await offer.waitFor();
    const before = await a.ipc('transcript_settings');
    assert.equal(before.enabled, false);
    const megabytes = Math.round(before.modelSize / 1_000_000);
    await pane(ra).getByText(`Transcripts need the speech model, downloaded once (about ${megabytes} MB).`).waitFor();
    await snap(ra, 'model-missing');

    // The download, held by the host short of halfway: its percent shows until the rest comes.
    await offer.click();
    await ra.getByRole('heading', { name: `Download the speech model (${megabytes} MB)?` }).waitFor();
    await snap(ra, 'download-asked');
    await ra.getByRole('button', { name: 'Download', exact: true }).click();
    const downloading = pane(ra).getByText(/^Downloading the speech model… \d+%$/);
    try {
      await until(async () => {
        const text = (await downloading.count()) > 0 ? await downloading.innerText() : '';
        return Number(text.match(/(\d+)%/)?.[1] ?? 0) > 0;
      }, 'the download to pass 0%');
    } catch (failure) {
      await snap(ra, 'download-not-seen');
      throw new Error(`${failure.message}: ${JSON.stringify(await a.ipc('transcript_settings'))} after ${host.asked}`);
    }
    const percent = Number((await downloading.innerText()).match(/(\d+)%/)[1]);
    host.hold();
    assert.ok(percent > 0 && percent < 100, `part of the way: ${percent}%`);
    await snap(ra, 'downloading');
    host.release();

    // The model in place, checked: transcripts are on and the real worker makes both tracks.
    await offer.waitFor({ state: 'detached', ...SLOW });
    await downloading.waitFor({ state: 'detached' });
    const settings = await a.ipc('transcript_settings');
    assert.equal(settings.enabled, true, 'transcripts are on once the model is in');
    const model = findFile(home, SPEECH_MODEL);
    assert.ok(model, 'the speech model is in the models folder');
    assert.equal(createHash('sha256').update(readFileSync(model)).digest('hex'), host.models.speech.sha256);
    const working = statuses(ra).filter({ hasText: /: transcribing/ });
    const ready = pane(ra).locator('footer').getByText(/^Transcript ready · \d+ lines$/);
    await Promise.race([working.first().waitFor(SLOW), ready.waitFor(SLOW)]);
    const sawWorking = await working.count() > 0;
    if (sawWorking) await snap(ra, 'working');
    await ready.waitFor({ timeout: 300_000 });
    await snap(ra, 'done-two-columns');
    // Both tracks' lines, each in its own column after the time column.
    const columns = await pane(ra).locator('.line .bubble').evaluateAll((bubbles) => [...new Set(bubbles.map((b) => b.style.gridColumn))]);
    assert.deepEqual(columns.sort(), ['2', '3'], `lines in both tracks' columns: ${columns}`);
    assert.ok(host.asked.includes('/vad.bin'), 'the voice-activity model came from the host too');
    assert.ok(sawWorking, 'the pane showed the tracks at work');
    await ra.context().close();

    // A clip whose two tracks' transcripts are kept: its subtitles saved through the save dialog.
    seedKept(dirname(dirname(model)), join(footage, KEPT));
    const { page: rk, problems: keptProblems } = await openReview(a, pa, KEPT);
    await pane(rk).locator('footer').getByText('Transcript ready · 5 lines', { exact: true }).waitFor();
    await snap(rk, 'kept-transcript');
    const saved = join(work, 'Kept subtitles.srt');
    a.answerSave(saved);
    await pane(rk).getByRole('button', { name: 'SRT', exact: true }).click();
    await pane(rk).getByRole('status').getByText('Saved.', { exact: true }).waitFor();
    await snap(rk, 'srt-saved');
    const bytes = readFileSync(saved);
    const golden = readFileSync(new URL('two-tracks.srt', GOLDEN));
    assert.notEqual(bytes[0], 0xef, 'no byte-order mark');
    assert.ok(bytes.equals(golden), `the golden bytes:\n${bytes.toString('utf8')}`);
    // ffmpeg's SRT reader finds the same cues.
    const read = run('ffmpeg', ['-hide_banner', '-loglevel', 'error', '-nostdin', '-i', saved, '-f', 'srt', '-']);
    assert.equal(read.status, 0, `ffmpeg read the file: ${read.stderr}`);
    assert.deepEqual(cues(read.stdout), cues(golden.toString('utf8')));
    assert.deepEqual([...problems, ...reviewProblems, ...keptProblems], []);
    await a.stop();
    await host.close();
  });

  it('shows a track that fails with "Try again"', async (t) => {
    if (!home) return t.skip('the first case did not get as far as transcribing');
    // The same PC again, its worker programs ones that note each start and end at once with a fault.
    const broken = join(setup.work, 'broken-workers');
    const starts = join(broken, 'starts.log');
    mkdirSync(broken, { recursive: true });
    writeFileSync(starts, '');
    for (const name of ['montaro-transcribe', 'montaro-transcribe-cpu']) {
      writeFileSync(join(broken, name), `#!/bin/sh\necho "$0" >> '${starts}'\necho "cannot start" >&2\nexit 3\n`);
      chmodSync(join(broken, name), 0o755);
    }
    const a = await startApp(home, service, { profile: 'Studio', folderAnswers: true, env: { MONTARO_TRANSCRIBE_DIR: broken } });
    const { page: pa, problems } = await openPage(setup.browser, a);
    pa.setDefaultTimeout(120_000);
    const project = pa.getByRole('navigation').getByRole('button', { name: 'Pasta night' }).first();
    await pa.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().waitFor();
    if (!(await project.isVisible())) await pa.getByRole('navigation').getByRole('button', { name: 'Cleo Cooks' }).first().click();
    await project.click();
    const { page: ra, problems: reviewProblems } = await openReview(a, pa, SPOKEN);
    // Kept from the first run: no worker runs for it.
    await pane(ra).locator('footer').getByText(/^Transcript ready · \d+ lines$/).waitFor();
    assert.equal(readFileSync(starts, 'utf8'), '', 'the kept transcripts needed no worker');

    // The second track made again: its worker fails, and the pane says so with a way to retry.
    await pane(ra).locator('.chip').nth(1).click({ button: 'right' });
    await ra.getByRole('menuitem', { name: 'Transcribe again' }).click();
    const failed = statuses(ra).filter({ hasText: /^Lav: stopped at / });
    await failed.waitFor(SLOW);
    const retry = failed.getByRole('button', { name: 'Try again' });
    await retry.waitFor();
    await snap(ra, 'failed');
    assert.ok(readFileSync(starts, 'utf8').length > 0, 'a worker program was started');
    await retry.click();
    await failed.getByRole('button', { name: 'Try again' }).waitFor(SLOW);
    // The first track keeps its lines.
    assert.ok((await pane(ra).locator('.line .bubble').count()) > 0);
    assert.deepEqual([...problems, ...reviewProblems], []);
    await a.stop();
  });
});
