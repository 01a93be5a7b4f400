// Renders the set-up guide's pictures from our own drawings (scripts/guide-drawings) into
// src/views/resolve/guide/ as baseline JPEGs of exactly the sizes the guide's rings are given in.
//
//   node scripts/draw-guide.mjs               writes the five pictures
//   node scripts/draw-guide.mjs --check DIR   also writes DIR/<step>.png: each step's picture
//                                             with its rings drawn, to see that they frame their control
import { mkdirSync, readFileSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';
import { chromium } from 'playwright-core';
import ts from 'typescript';
import { drawings } from './guide-drawings/drawings.mjs';

const CHROMIUM = process.env.MONTARO_CHROMIUM ?? '/usr/bin/chromium';
const WIDTH = 1240;
const out = new URL('../src/views/resolve/guide/', import.meta.url).pathname;
const checkAt = process.argv.indexOf('--check');
const checkDir = checkAt >= 0 ? process.argv[checkAt + 1] : null;
if (checkAt >= 0 && !checkDir) {
  console.error('draw-guide: --check needs a folder');
  process.exit(2);
}

// The guide's own step table, so the check draws the very rings the page draws.
async function guideSteps() {
  const source = readFileSync(new URL('../src/views/resolve/guide-steps.ts', import.meta.url), 'utf8');
  const js = ts.transpileModule(source, { compilerOptions: { module: ts.ModuleKind.ESNext, target: ts.ScriptTarget.ES2022 } }).outputText;
  return (await import(`data:text/javascript;base64,${Buffer.from(js).toString('base64')}`)).guideSteps;
}

// The JPEG's start-of-frame marker: C0 is baseline, C2 progressive.
function frameKind(bytes) {
  for (let i = 2; i + 3 < bytes.length; ) {
    if (bytes[i] !== 0xff) break;
    const marker = bytes[i + 1];
    if (marker === 0xc0) return { kind: 'baseline', height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    if (marker === 0xc2) return { kind: 'progressive', height: bytes.readUInt16BE(i + 5), width: bytes.readUInt16BE(i + 7) };
    i += 2 + bytes.readUInt16BE(i + 2);
  }
  return { kind: 'unknown', height: 0, width: 0 };
}

const browser = await chromium.launch({
  executablePath: CHROMIUM,
  args: ['--headless', '--no-sandbox', '--disable-gpu', '--disable-background-networking', '--disable-component-update', '--no-first-run'],
});
let failed = false;
try {
  mkdirSync(out, { recursive: true });
  const steps = checkDir ? await guideSteps() : [];
  if (checkDir) mkdirSync(checkDir, { recursive: true });
  for (const drawing of drawings) {
    const context = await browser.newContext({ viewport: { width: WIDTH, height: drawing.height }, deviceScaleFactor: 1 });
    const page = await context.newPage();
    await page.setContent(drawing.html);
    const bytes = await page.screenshot({ type: 'jpeg', quality: 85 });
    const file = join(out, `${drawing.name}.jpg`);
    writeFileSync(file, bytes);
    const frame = frameKind(bytes);
    const right = frame.kind === 'baseline' && frame.width === WIDTH && frame.height === drawing.height;
    failed ||= !right;
    console.log(`draw-guide: ${drawing.name}.jpg ${frame.width}×${frame.height} ${frame.kind}, ${bytes.length} B${right ? '' : '  <-- wrong'}`);

    let n = 0;
    for (const step of steps) {
      n += 1;
      if (step.screenshot !== drawing.name) continue;
      const rings = step.rings
        .map((r) => `<div style="position:absolute;left:${r.x0}px;top:${r.y0}px;width:${r.x1 - r.x0}px;height:${r.y1 - r.y0}px;outline:2px solid #ff2bd6"></div>`)
        .join('');
      await page.setContent(`<body style="margin:0;position:relative"><img src="data:image/jpeg;base64,${bytes.toString('base64')}">${rings}</body>`);
      await page.screenshot({ path: join(checkDir, `${String(n).padStart(2, '0')}-${step.kind}-${drawing.name}.png`) });
    }
    await context.close();
  }
} finally {
  await browser.close();
}
if (failed) process.exit(1);
