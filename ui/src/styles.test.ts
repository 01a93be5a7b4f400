// Reduced motion switches every transition and animation off, for every element of every view.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';
import { describe, expect, it } from 'vitest';

const src = join(process.cwd(), 'src');
const css = readFileSync(join(src, 'app.css'), 'utf8');

function files(dir: string, ends: RegExp = /\.svelte$/): string[] {
  return readdirSync(dir, { withFileTypes: true }).flatMap((e) =>
    e.isDirectory() ? files(join(dir, e.name), ends) : ends.test(e.name) && !e.name.includes('.test.') ? [join(dir, e.name)] : [],
  );
}

describe('styles', () => {
  it('turns all motion off when reduced motion is asked for', () => {
    const block = /@media \(prefers-reduced-motion: reduce\) \{([\s\S]*?)\n\}/.exec(css)?.[1] ?? '';
    expect(block).toMatch(/\*, \*::before, \*::after \{[^}]*animation: none !important;[^}]*transition: none !important;/);
  });

  it('leaves no view a way around that rule', () => {
    for (const file of files(src)) {
      const text = readFileSync(file, 'utf8');
      expect(text, file).not.toMatch(/(animation|transition)[^;]*!important/);
    }
  });

  it('moves nothing from script, where that rule could not reach', () => {
    // Script-driven motion (the Web Animations API, frame loops, tweened stores) ignores CSS.
    // The review window's frame loop follows playback, which reduced motion must not stop.
    const playback = join(src, 'review', 'frame-loop.ts');
    for (const file of files(src, /\.(svelte|ts)$/).filter((f) => f !== playback)) {
      const text = readFileSync(file, 'utf8');
      expect(text, file).not.toMatch(/\.animate\(|requestAnimationFrame|svelte\/motion|svelte\/animate/);
    }
  });

  it('declares the dark scheme and its tokens on the root', () => {
    expect(css).toMatch(/:root \{\s*color-scheme: dark;/);
    for (const [token, value] of [['--bg', '#0f1115'], ['--accent', '#ff6b2c'], ['--line', '#ffffff24'], ['--fs-md', '13.5px'], ['--h-lg', '36px']]) {
      expect(css).toContain(`${token}: ${value};`);
    }
  });
});
