// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { fakeShell } from '../../../test/fake-shell';
import { setShell } from '../../lib/shell';
import type { Asset } from '../../lib/types/assets';
import type { MediaFacts } from './files';
import { MediaProbe, PROBE_LIMIT_MS } from './probe';

const clip = (blake3: string, more: Partial<Asset> = {}): Asset => ({
  docId: 'd', folderName: 'F', path: `${blake3}.mov`, name: `${blake3}.mov`, size: 1, modifiedMs: 0, blake3, kind: 'video',
  tags: [], autoTag: 'mov', here: true, thumb: false, mine: false, ownerEmail: '', ...more,
});

describe('the media probe', () => {
  beforeEach(() => {
    vi.useFakeTimers();
    localStorage.clear();
  });
  afterEach(() => vi.useRealTimers());

  it('runs two at a time, uses stored facts, and gives up on a clip once', async () => {
    const fake = fakeShell({ preview_url: (args: Record<string, unknown>) => `http://media.localhost/${String(args.path)}` });
    setShell(fake.shell);
    localStorage.setItem('media:stored', JSON.stringify({ d: 12, w: 640, h: 360 }));
    const known: Record<string, MediaFacts> = {};
    const probe = new MediaProbe({ workspace: () => 7, known: () => known, keep: (hash, facts) => (known[hash] = facts) });
    probe.offer([
      clip('stored'), clip('a'), clip('b'), clip('c'), clip('away', { here: false }), clip('pic', { kind: 'image' }),
    ]);
    expect(known.stored).toEqual({ d: 12, w: 640, h: 360 });
    await vi.advanceTimersByTimeAsync(0);
    const asked = () => fake.calls.filter((c) => c.name === 'preview_url').map((c) => c.args.path);
    expect(asked()).toEqual(['a.mov', 'b.mov']);
    // The metadata never loads: each gives up after its limit, and the next one starts.
    await vi.advanceTimersByTimeAsync(PROBE_LIMIT_MS);
    expect(asked()).toEqual(['a.mov', 'b.mov', 'c.mov']);
    expect(known.a).toEqual({ d: 0, w: 0, h: 0 });
    expect(localStorage.getItem('media:a')).toBeNull();
    await vi.advanceTimersByTimeAsync(PROBE_LIMIT_MS);
    probe.offer([clip('a'), clip('c')]);
    await vi.advanceTimersByTimeAsync(PROBE_LIMIT_MS);
    expect(asked()).toHaveLength(3);
  });

  it('keeps nothing for a failed preview address and forgets the queue on a new scope', async () => {
    const fake = fakeShell({
      preview_url: () => {
        throw 'That file is no longer in the folder.';
      },
    });
    setShell(fake.shell);
    const known: Record<string, MediaFacts> = {};
    const probe = new MediaProbe({ workspace: () => 7, known: () => known, keep: (hash, facts) => (known[hash] = facts) });
    probe.offer([clip('x')]);
    await vi.advanceTimersByTimeAsync(0);
    expect(known.x).toEqual({ d: 0, w: 0, h: 0 });
    probe.reset();
    probe.offer([clip('y'), clip('z'), clip('w')]);
    probe.reset();
    await vi.advanceTimersByTimeAsync(0);
    // The two already running finish; the third never starts.
    expect(fake.calls.filter((c) => c.name === 'preview_url').map((c) => c.args.path)).toEqual(['x.mov', 'y.mov', 'z.mov']);
  });
});
