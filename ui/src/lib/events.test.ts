import { afterEach, beforeEach, describe, expect, expectTypeOf, it, vi } from 'vitest';
import { fakeShell } from '../../test/fake-shell';
import { on, onServerChange } from './events';
import { setShell } from './shell';

describe('on', () => {
  it('hands the handler the payload and stops after unlisten', async () => {
    const fake = fakeShell();
    setShell(fake.shell);
    const seen: unknown[] = [];
    const unlisten = await on('pull-event', (payload) => seen.push(payload));
    fake.emit('pull-event', { id: 3, event: { event: 'progress', data: 1 } });
    await unlisten();
    fake.emit('pull-event', { id: 4 });
    expect(seen).toEqual([{ id: 3, event: { event: 'progress', data: 1 } }]);
  });

  it('takes only names of the list of events (checked by the type-check)', () => {
    // @ts-expect-error: a misspelt event name
    const misspelt = () => on('people-change', () => {});
    expectTypeOf(on<'transcript-changed'>).parameter(1).parameter(0).toEqualTypeOf<string>();
    expect(misspelt).toBeTypeOf('function');
  });
});

describe('onServerChange', () => {
  let fake: ReturnType<typeof fakeShell>;
  beforeEach(() => {
    vi.useFakeTimers();
    fake = fakeShell();
    setShell(fake.shell);
  });
  afterEach(() => vi.useRealTimers());

  const subscribed = async () => {
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.listening('server-changed')).toBe(1);
  };

  it('ignores another workspace and acts on its own or on mine', async () => {
    const calls = vi.fn();
    onServerChange(calls, () => 'A');
    await subscribed();
    fake.emit('server-changed', { workspaces: ['B'], mine: false });
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).not.toHaveBeenCalled();

    fake.emit('server-changed', { workspaces: ['B', 'A'], mine: false });
    await vi.advanceTimersByTimeAsync(249);
    expect(calls).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveBeenCalledTimes(1);

    fake.emit('server-changed', { workspaces: [], mine: true });
    await vi.advanceTimersByTimeAsync(250);
    expect(calls).toHaveBeenCalledTimes(2);
  });

  it('matches numeric workspace ids', async () => {
    const calls = vi.fn();
    onServerChange(calls, () => 12);
    await subscribed();
    fake.emit('server-changed', { workspaces: [12], mine: false });
    await vi.advanceTimersByTimeAsync(250);
    expect(calls).toHaveBeenCalledTimes(1);
  });

  it('acts on every delivery without a workspace function or when it gives null', async () => {
    const without = vi.fn();
    const none = vi.fn();
    onServerChange(without);
    onServerChange(none, () => null);
    await vi.advanceTimersByTimeAsync(0);
    fake.emit('server-changed', { workspaces: ['B'], mine: false });
    await vi.advanceTimersByTimeAsync(250);
    expect(without).toHaveBeenCalledTimes(1);
    expect(none).toHaveBeenCalledTimes(1);
  });

  it('gives one call 250 ms after the last of a burst', async () => {
    const calls = vi.fn();
    onServerChange(calls, () => 'A');
    await subscribed();
    for (let i = 0; i < 3; i++) {
      fake.emit('server-changed', { workspaces: ['A'], mine: false });
      await vi.advanceTimersByTimeAsync(100);
    }
    expect(calls).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(149);
    expect(calls).not.toHaveBeenCalled();
    await vi.advanceTimersByTimeAsync(1);
    expect(calls).toHaveBeenCalledTimes(1);
    await vi.advanceTimersByTimeAsync(5000);
    expect(calls).toHaveBeenCalledTimes(1);
  });

  it('never calls after a cancel between a delivery and its call, and unlistens', async () => {
    const calls = vi.fn();
    const cancel = onServerChange(calls, () => 'A');
    await subscribed();
    fake.emit('server-changed', { workspaces: ['A'], mine: false });
    await vi.advanceTimersByTimeAsync(100);
    cancel();
    await vi.advanceTimersByTimeAsync(1000);
    expect(calls).not.toHaveBeenCalled();
    expect(fake.listening('server-changed')).toBe(0);
  });

  it('unlistens once the subscription resolves when cancelled at once', async () => {
    const cancel = onServerChange(vi.fn());
    cancel();
    await vi.advanceTimersByTimeAsync(0);
    expect(fake.listening('server-changed')).toBe(0);
  });
});
