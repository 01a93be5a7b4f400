// Prints the plain and brotli sizes of the built page and fails when its script is too big.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { brotliCompressSync, constants } from 'node:zlib';

const SCRIPT_LIMIT = 250_000;
const dist = new URL('../dist/', import.meta.url).pathname;

function files(dir) {
  return readdirSync(dir, { withFileTypes: true }).flatMap((entry) =>
    entry.isDirectory() ? files(join(dir, entry.name)) : [join(dir, entry.name)],
  );
}

const brotli = (bytes) =>
  brotliCompressSync(bytes, { params: { [constants.BROTLI_PARAM_QUALITY]: 11, [constants.BROTLI_PARAM_SIZE_HINT]: bytes.length } }).length;

let script = 0;
let scriptBrotli = 0;
const index = readFileSync(join(dist, 'index.html'), 'utf8');
if (/<script(?![^>]*\bsrc=)[^>]*>/i.test(index)) {
  console.error('bundle: index.html holds an inline script');
  process.exit(1);
}
for (const file of files(dist).sort()) {
  const bytes = readFileSync(file);
  const packed = brotli(bytes);
  const name = file.slice(dist.length);
  console.log(`bundle: ${name}  ${bytes.length} B plain, ${packed} B brotli`);
  if (name.endsWith('.js')) {
    script += bytes.length;
    scriptBrotli += packed;
  }
}
console.log(`bundle: script ${script} B plain, ${scriptBrotli} B brotli (limit ${SCRIPT_LIMIT} B brotli)`);
if (scriptBrotli > SCRIPT_LIMIT) {
  console.error(`bundle: the script is ${scriptBrotli - SCRIPT_LIMIT} B over its brotli limit`);
  process.exit(1);
}
