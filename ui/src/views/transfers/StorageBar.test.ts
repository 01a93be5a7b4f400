// @vitest-environment jsdom
import { describe, expect, it } from 'vitest';
import { fail, failWith, fakeShell } from '../../../test/fake-shell';
import { render, settled } from '../../../test/mount';
import { setShell } from '../../lib/shell';
import StorageBar from './StorageBar.svelte';

const drive = (over: Record<string, unknown>) => ({
  root: '/', label: '', total: 1000, free: 500, montaro: 200, other: 300, downloadsHere: false, ...over,
});

describe('StorageBar', () => {
  it('draws each file system by its mount point, with its segments and legend', async () => {
    setShell(fakeShell({
      storage: [drive({ downloadsHere: true }), drive({ root: '/home', label: '/home' }), drive({ root: '/mnt/footage', label: 'Footage', total: 0, free: 0 }),
        drive({ root: '/mnt/full', label: 'Full', free: 40, other: 760 })],
    }).shell);
    const root = render(StorageBar);
    await settled();
    const drives = [...root.querySelectorAll('.drive')];
    expect(drives.map((d) => d.querySelector('.line .grow')!.textContent)).toEqual([
      'Local disk (/) · downloads go here', 'Local disk (/home)', 'Footage (/mnt/footage)', 'Full (/mnt/full)',
    ]);
    expect(drives[0].querySelector('.line .small')!.textContent).toBe('500 B free of 1.00 KB');
    const widths = (d: Element) => [...d.querySelectorAll<HTMLElement>('.seg')].map((s) => s.style.width);
    expect(widths(drives[0])).toEqual(['20%', '30%']);
    expect(widths(drives[2])).toEqual(['0%', '0%']);
    expect(drives.map((d) => d.querySelector('.pill')!.classList.contains('full'))).toEqual([false, false, false, true]);
    expect(drives[0].querySelector('.pill')!.getAttribute('aria-label')).toBe('/: Montaro 200 B, other 300 B, free 500 B');
    expect(drives[0].querySelector('.legend')!.textContent).toBe('Montaro 200 B Everything else 300 B Free 500 B');
  });

  it.each([
    ['keeps waiting after a failure', fail('The drives could not be read.'), 'Reading the drives…'],
    ['says so when this version has no disk use',
      failWith("This part of Montaro isn't built yet (storage and offload).", 'command.not_built'),
      "This version of Montaro doesn't show disk use yet."],
  ])('%s', async (_, failure, line) => {
    setShell(fakeShell({ storage: failure }).shell);
    const root = render(StorageBar);
    await settled();
    expect(root.textContent?.trim()).toBe(line);
  });
});
