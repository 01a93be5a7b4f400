// The playback speeds: the number keys, the ±steps and the list offered.

export const k_speed_min = 0.25;
export const k_speed_max = 16;
// keys 1 to 9, then 0
export const k_speed_keys = [1, 1.5, 2, 2.5, 3, 4, 6, 8, 12, 16];
export const k_speed_list = [0.25, 0.5, 0.75, 1, 1.25, 1.5, 1.75, 2, 2.5, 3, 4, 6, 8, 12, 16];

export function clampSpeed(speed: number): number {
  if (!Number.isFinite(speed)) return 1;
  return Math.round(Math.min(k_speed_max, Math.max(k_speed_min, speed)) * 100) / 100;
}

export function speedStep(current: number, step: number): number {
  return clampSpeed(current + step);
}

// The speed of a number key ("1" … "9", "0"); null for any other key.
export function speedOfKey(key: string): number | null {
  if (!/^[0-9]$/.test(key)) return null;
  return k_speed_keys[(Number(key) + 9) % 10];
}

// The list, with the current speed in its place when it is none of the fixed ones.
export function speedChoices(current: number): number[] {
  if (k_speed_list.includes(current)) return k_speed_list;
  return [...k_speed_list, current].sort((a, b) => a - b);
}

export const speedLabel = (speed: number): string => `${speed}×`;
