// @vitest-environment jsdom
import { flushSync } from 'svelte';
import { afterEach, beforeEach, describe, expect, it, vi } from 'vitest';
import { render } from '../../../test/mount';
import { closeMenu, menuState } from '../../lib/menu.svelte';
import { defaultTrack, type TrackSetting } from '../track-settings';
import { makePeaks } from './peaks';
import Timeline from './Timeline.svelte';
import { TimelineView } from './timeline-view.svelte';

// A 2D context that takes every call and counts the clears per canvas, so the drawing runs whole.
const clears = new Map<HTMLCanvasElement, number>();
function fakeContext(this: HTMLCanvasElement) {
  const canvas = this;
  return new Proxy({} as Record<string, unknown>, {
    get: (target, key) =>
      key in target
        ? target[key as string]
        : key === 'clearRect'
          ? () => clears.set(canvas, (clears.get(canvas) ?? 0) + 1)
          : () => {},
    set: (target, key, value) => {
      target[key as string] = value;
      return true;
    },
  });
}

beforeEach(() => {
  clears.clear();
  vi.spyOn(HTMLCanvasElement.prototype, 'getContext').mockImplementation(fakeContext as never);
});

// The timeline of a 60 s clip at the 2 min zoom over 800 px: 150 ms per pixel.
function timelineWith(tracks: TrackSetting[], extra: { hasPicture?: boolean; playerOpen?: boolean; thumbs?: HTMLImageElement[] } = {}) {
  const props = $state({ tracks, playhead: 0, pins: [] as { atMs: number; marked: boolean; text: string }[] });
  const view = new TimelineView();
  view.durationMs = 60_000;
  const calls = { seek: vi.fn(), playFrom: vi.fn(), note: vi.fn(), pointer: vi.fn() };
  const root = render(Timeline, {
    view,
    durationMs: 60_000,
    hasPicture: extra.hasPicture ?? true,
    get tracks() {
      return props.tracks;
    },
    set tracks(next: TrackSetting[]) {
      props.tracks = next;
    },
    titles: ['Dialog', null],
    levels: [[...Array.from({ length: 30 }, () => 60), ...Array.from({ length: 570 }, () => 10)], []],
    peaks: [null, makePeaks(new Uint8Array(12_000).fill(90).buffer)],
    thumbs: extra.thumbs ?? [],
    get pins() {
      return props.pins;
    },
    get playhead() {
      return props.playhead;
    },
    playerOpen: extra.playerOpen ?? false,
    onseek: calls.seek,
    onplayfrom: calls.playFrom,
    onnote: calls.note,
    onpointer: calls.pointer,
  });
  const head = (index: number) => root.querySelectorAll<HTMLElement>('.head')[index];
  const canvas = root.querySelector<HTMLCanvasElement>('canvas.over')!;
  return { props, view, calls, root, head, canvas };
}

const two = () => [defaultTrack(0), defaultTrack(1)];

function fire(target: EventTarget, event: Event) {
  target.dispatchEvent(event);
  flushSync();
}

function pointer(type: string, clientX: number, button = 0) {
  return new PointerEvent(type, { clientX, clientY: 10, button, bubbles: true, cancelable: true });
}

function labels() {
  return menuState.items.map((item) => ('label' in item ? item.label : 'head' in item ? `[${item.head}]` : '—'));
}

function menuItem(label: string) {
  const item = menuState.items.find((i) => 'label' in i && i.label === label);
  if (!item || !('label' in item)) throw new Error(`no "${label}" in ${labels().join(', ')}`);
  return item;
}

afterEach(() => {
  closeMenu();
  vi.restoreAllMocks();
});

describe('drawing the timeline', () => {
  it('draws the playhead alone when only the playhead moves', () => {
    const { props, root, view } = timelineWith(two());
    const base = root.querySelector<HTMLCanvasElement>('canvas.base')!;
    const over = root.querySelector<HTMLCanvasElement>('canvas.over')!;
    const before = [clears.get(base), clears.get(over)];
    props.playhead = 5_000;
    flushSync();
    expect([clears.get(base), clears.get(over)]).toEqual([before[0], before[1]! + 1]);
    props.pins = [{ atMs: 1_000, marked: true, text: 'x' }];
    flushSync();
    view.zoom = 0;
    flushSync();
    expect(clears.get(base)).toBe(before[0]! + 2);
  });

  it('draws a thumbnail sheet again once it has loaded', () => {
    const sheet = new Image();
    Object.defineProperty(sheet, 'complete', { value: false });
    const { root } = timelineWith(two(), { thumbs: [sheet] });
    const base = root.querySelector<HTMLCanvasElement>('canvas.base')!;
    const before = clears.get(base)!;
    fire(sheet, new Event('load'));
    expect(clears.get(base)).toBe(before + 1);
    fire(sheet, new Event('load'));
    expect(clears.get(base)).toBe(before + 1);
  });

  it('sizes both canvases to the device pixels of the width and the timeline height', () => {
    const { root, props } = timelineWith(two());
    const heights = () => [...root.querySelectorAll('canvas')].map((c) => [c.width, c.height]);
    // ruler 24 + strip 54 + two rows of 48
    expect(heights()).toEqual([[800, 174], [800, 174]]);
    props.tracks = [defaultTrack(0), { ...defaultTrack(1), hidden: true }];
    flushSync();
    expect(heights()).toEqual([[800, 126], [800, 126]]);
  });
});

describe('the timeline heads', () => {
  it('counts the tracks in the corner and heads the strip only with a picture', () => {
    const { root } = timelineWith(two());
    expect(root.querySelector('.corner')?.textContent).toBe('2 tracks');
    expect(root.querySelector('.video')?.textContent).toBe('Video');
    const one = timelineWith([defaultTrack(0)], { hasPicture: false });
    expect(one.root.querySelector('.corner')?.textContent).toBe('1 track');
    expect(one.root.querySelector('.video')).toBeNull();
  });

  it.each([
    ['Enter keeps the trimmed text, cut to 40', '  ' + 'x'.repeat(50) + ' ', 'Enter', 'x'.repeat(40)],
    ['Enter with a short name', ' Boom ', 'Enter', 'Boom'],
    ['Escape keeps the old name', 'Boom', 'Escape', ''],
    ['leaving the field keeps the text', 'Room tone', 'blur', 'Room tone'],
  ])('renames: %s', (_, text, how, kept) => {
    const { props, head } = timelineWith(two());
    fire(head(0).querySelector('.name')!, new MouseEvent('dblclick', { bubbles: true }));
    const field = head(0).querySelector<HTMLInputElement>('input.rename')!;
    expect(field.value).toBe('Dialog');
    field.value = text;
    fire(field, new Event('input', { bubbles: true }));
    if (how === 'blur') fire(field, new FocusEvent('blur'));
    else fire(field, new KeyboardEvent('keydown', { key: how, bubbles: true, cancelable: true }));
    expect(props.tracks[0].name).toBe(kept);
    expect(head(0).querySelector('input.rename')).toBeNull();
    expect(props.tracks[1]).toEqual(defaultTrack(1));
  });

  it('cycles the colour swatch through the eight colours', () => {
    const { props, head } = timelineWith(two());
    const seen: number[] = [];
    for (let i = 0; i < 8; i++) {
      fire(head(1).querySelector('button.swatch')!, new MouseEvent('click', { bubbles: true }));
      seen.push(props.tracks[1].color);
    }
    expect(seen).toEqual([3, 4, 5, 6, 7, 8, 1, 2]);
  });

  it('sets the volume from the slider and back to 1 on a double-click', () => {
    const { props, head } = timelineWith(two());
    const slider = head(0).querySelector<HTMLInputElement>('input[type=range]')!;
    slider.value = '1.65';
    fire(slider, new Event('input', { bubbles: true }));
    expect(props.tracks[0].volume).toBe(1.65);
    expect(head(0).querySelector('.percent')?.textContent).toBe('165%');
    fire(slider, new MouseEvent('dblclick', { bubbles: true }));
    expect(props.tracks[0].volume).toBe(1);
  });

  it('drags a row height within 28 to 240 px with the grip', () => {
    const { props, head } = timelineWith(two());
    const grip = head(0).querySelector('.grip')!;
    const at = (type: string, clientY: number) => new PointerEvent(type, { clientY, button: 0, bubbles: true });
    const heights: (number | undefined)[] = [];
    fire(grip, at('pointerdown', 100));
    for (const y of [130, 400, -300]) {
      fire(grip, at('pointermove', y));
      heights.push(props.tracks[0].h);
    }
    fire(grip, at('pointerup', -300));
    fire(grip, at('pointermove', 200));
    expect(heights).toEqual([78, 240, 28]);
    expect(props.tracks[0].h).toBe(28);
    expect(props.tracks[1].h).toBeUndefined();
  });

  it('hides a row behind a link that names it and shows it again', () => {
    const { props, root, head } = timelineWith(two());
    const button = (label: string) => [...head(1).querySelectorAll('button')].find((b) => b.textContent === label)!;
    fire(button('M'), new MouseEvent('click', { bubbles: true }));
    fire(button('Hide'), new MouseEvent('click', { bubbles: true }));
    expect(props.tracks[1]).toMatchObject({ muted: true, hidden: true });
    expect(root.querySelectorAll('.head').length).toBe(1);
    const link = root.querySelector<HTMLButtonElement>('.hidden button')!;
    expect(root.querySelector('.hidden')?.textContent?.replace(/\s+/g, ' ').trim()).toBe('Hidden: Track 2 (muted)');
    fire(link, new MouseEvent('click', { bubbles: true }));
    expect(props.tracks[1].hidden).toBe(false);
    expect(root.querySelector('.hidden')).toBeNull();
  });

  it('offers the head menu with what is on ticked and what cannot be done disabled', () => {
    const { props, head } = timelineWith([defaultTrack(0), { ...defaultTrack(1), h: 60, volume: 0.5 }]);
    fire(head(0), new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(labels()).toEqual([
      '[Dialog]', 'Mute', 'Solo', 'Activity (counts for Ctrl+←/→)', 'Dialogue (transcribe it)', '—',
      'Volume back to 100%', 'Normal height', 'Rename…', 'Next colour', '—', 'Hide this row',
    ]);
    expect(menuItem('Activity (counts for Ctrl+←/→)').checked).toBe(true);
    expect(menuItem('Mute').checked).toBe(false);
    expect(menuItem('Volume back to 100%').disabled).toBe(true);
    expect(menuItem('Normal height').disabled).toBe(true);
    fire(head(1), new MouseEvent('contextmenu', { bubbles: true, cancelable: true }));
    expect(menuItem('Volume back to 100%').disabled).toBe(false);
    menuItem('Normal height').action();
    menuItem('Volume back to 100%').action();
    menuItem('Solo').action();
    flushSync();
    expect(props.tracks[1]).toEqual({ ...defaultTrack(1), solo: true });
    menuItem('Rename…').action();
    flushSync();
    expect(head(1).querySelector<HTMLInputElement>('input.rename')?.value).toBe('Track 2');
  });
});

describe('the timeline itself', () => {
  it('offers its menu at the time under the pointer', () => {
    const { calls, canvas, view } = timelineWith(two());
    fire(canvas, new MouseEvent('contextmenu', { clientX: 200, bubbles: true, cancelable: true }));
    expect(labels()).toEqual([
      'Play from here', 'Move the playhead here', 'Write a note here', 'Copy the time (0:00:30)', '—',
      'Zoom in', 'Zoom out', 'Show the whole clip', 'All tracks to normal height',
    ]);
    expect(menuItem('Play from here').disabled).toBe(true);
    menuItem('Write a note here').action();
    menuItem('Move the playhead here').action();
    expect(calls.note).toHaveBeenCalledWith(30_000);
    expect(calls.seek).toHaveBeenCalledWith(30_000);
    menuItem('Zoom in').action();
    expect(view.zoom).toBe(3);
    const open = timelineWith(two(), { playerOpen: true });
    fire(open.canvas, new MouseEvent('contextmenu', { clientX: 700, bubbles: true, cancelable: true }));
    // past the clip's end the time is the end
    expect(menuItem('Play from here').disabled).toBe(false);
    menuItem('Play from here').action();
    expect(open.calls.playFrom).toHaveBeenCalledWith(60_000);
  });

  it('seeks on a left press and while dragged, and reports the time under the pointer', () => {
    const { calls, canvas } = timelineWith(two());
    fire(canvas, pointer('pointermove', 100));
    expect(calls.seek).not.toHaveBeenCalled();
    fire(canvas, pointer('pointerdown', 100));
    fire(canvas, pointer('pointermove', 120));
    fire(canvas, pointer('pointerup', 120));
    fire(canvas, pointer('pointermove', 140));
    expect(calls.seek.mock.calls).toEqual([[15_000], [18_000]]);
    fire(canvas, pointer('pointerleave', 140));
    expect(calls.pointer.mock.calls.map((c) => c[0])).toEqual([15_000, 18_000, 21_000, null]);
  });

  it('drags the view with the middle button', () => {
    const { view, canvas } = timelineWith(two());
    view.zoom = 0; // 5 s: 6.25 ms per pixel
    view.start = 10_000;
    fire(canvas, pointer('pointerdown', 400, 1));
    fire(canvas, pointer('pointermove', 240, 1));
    expect(view.start).toBe(11_000);
    fire(canvas, pointer('pointermove', 4_000, 1));
    expect(view.start).toBe(0);
  });

  // From the 10 s zoom (12.5 ms per px) at 20 s, the playhead out of view: zooms keep the middle.
  it.each([
    ['Alt zooms out on the way down', { altKey: true, deltaY: 100 }, 2, 10_000, undefined],
    ['Alt zooms in on the way up', { altKey: true, deltaY: -100 }, 0, 22_500, undefined],
    ['Ctrl moves the view by the delta in pixels', { ctrlKey: true, deltaY: 100 }, 1, 21_250, undefined],
    ['Shift makes every row smaller on the way down', { shiftKey: true, deltaY: 100 }, 1, 20_000, 40],
    ['Shift makes every row taller on the way up', { shiftKey: true, deltaY: -100 }, 1, 20_000, 56],
    ['a plain wheel leaves all alone', { deltaY: 100 }, 1, 20_000, undefined],
  ])('wheel: %s', (_, init, zoom, start, h) => {
    const { view, canvas, props } = timelineWith(two());
    view.zoom = 1;
    view.start = 20_000;
    const event = new WheelEvent('wheel', { ...init, bubbles: true, cancelable: true });
    fire(canvas, event);
    expect([view.zoom, view.start]).toEqual([zoom, start]);
    expect(props.tracks.map((t) => t.h)).toEqual([h, h]);
    expect(event.defaultPrevented).toBe(Object.keys(init).length > 1);
  });
});
