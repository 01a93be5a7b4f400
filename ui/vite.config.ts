import { svelte } from '@sveltejs/vite-plugin-svelte';
import { defineConfig } from 'vitest/config';

export default defineConfig({
  plugins: [svelte()],
  // Absolute asset paths would miss the loopback host's secret prefix; relative ones fit both hosts.
  base: './',
  build: {
    outDir: 'dist',
    emptyOutDir: true,
    // One module script and one stylesheet; nothing inlined into the document.
    assetsInlineLimit: 0,
    modulePreload: { polyfill: false },
    cssCodeSplit: false,
    target: 'es2022',
  },
  server: { host: '127.0.0.1', port: 1420, strictPort: true },
  resolve: process.env.VITEST ? { conditions: ['browser'] } : undefined,
  test: {
    environment: 'node',
    include: ['src/**/*.test.ts', 'test/**/*.test.ts'],
    setupFiles: ['test/setup.ts'],
    // Shared, loaded machines: a component test's first render can take seconds there.
    testTimeout: 20_000,
  },
});
