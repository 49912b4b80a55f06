// SPDX-License-Identifier: MIT
// The snowfall's flakes and their motion. Every value is a fixed function of the flake's number
// and of the time since the snow started, so the layer looks the same on every run and needs no
// random source. Nothing here touches the page: the snow layer draws what these functions say.

export const FLAKE_COUNT = 28;

const GLYPHS = ["❄", "❅", "❆", "✦", "✧", "⋆"] as const;

/** Pixels above the top edge where every flake starts. */
export const FLAKE_START_TOP = -30;

export interface Flake {
  n: number;
  glyph: string;
  /** Percent of the window width, from the left. */
  left: number;
  /** Pixels. */
  size: number;
  /** Opacity while the flake waits for its start delay. */
  opacity: number;
  /** Seconds. */
  delay: number;
  /** Seconds for one fall. */
  duration: number;
}

/** The flake numbered n (1-based). Decimal steps are counted in integer tenths or hundredths so
 * that 1.7 × 9 mod 12 gives 3.3 and not 3.2999…, which would show in the style text. */
export function flake(n: number): Flake {
  return {
    n,
    glyph: GLYPHS[n % GLYPHS.length] ?? "❄",
    left: (37 * n + 13) % 100,
    size: 10 + ((3 * n) % 14),
    opacity: (25 + 5 * (n % 9)) / 100,
    delay: ((17 * n) % 120) / 10,
    duration: 8 + ((7 * n) % 90) / 10,
  };
}

/** The 28 flakes of the layer, numbered 1 to 28. */
export function flakes(): Flake[] {
  return Array.from({ length: FLAKE_COUNT }, (_, i) => flake(i + 1));
}

/** Where a flake is drawn at one moment, relative to its resting place (its left position,
 * FLAKE_START_TOP from the top). */
export interface FlakePose {
  /** Pixels to the right. */
  dx: number;
  /** Pixels down. */
  dy: number;
  /** Degrees, clockwise. */
  angle: number;
  opacity: number;
}

// The fall's key points: share of the fall, pixels to the right, share of the window height
// down, degrees turned. Between two of them the flake moves at constant speed.
const FALL: readonly (readonly [at: number, dx: number, down: number, angle: number])[] = [
  [0, 0, 0, 0],
  [0.33, 15, 0.33, 120],
  [0.66, -10, 0.66, 240],
  [1, 8, 1.05, 360],
];
const OPACITY_FROM = 0.8;
const OPACITY_TO = 0.1;

/**
 * The pose of a flake `elapsed` seconds after the snow started, in a window `height` pixels
 * high. Before its start delay the flake rests with its own opacity; then it falls from the top
 * again and again, its opacity running evenly from 0.8 to 0.1 over each fall.
 */
export function flakePose(f: Flake, elapsed: number, height: number): FlakePose {
  if (elapsed < f.delay) return { dx: 0, dy: 0, angle: 0, opacity: f.opacity };
  const progress = ((elapsed - f.delay) % f.duration) / f.duration;
  let i = 1;
  while (i < FALL.length - 1 && progress > FALL[i]![0]) i++;
  const [a0, x0, y0, r0] = FALL[i - 1]!;
  const [a1, x1, y1, r1] = FALL[i]!;
  const share = (progress - a0) / (a1 - a0);
  const between = (from: number, to: number) => from + (to - from) * share;
  return {
    dx: between(x0, x1),
    dy: between(y0, y1) * height,
    angle: between(r0, r1),
    opacity: OPACITY_FROM + (OPACITY_TO - OPACITY_FROM) * progress,
  };
}

/**
 * The snowfall's own time: it runs only while the snow is shown, so that a pause (the window
 * in the background or hidden) resumes where it was. `now` gives milliseconds.
 */
export class SnowClock {
  private banked = 0;
  private since: number | null = null;

  constructor(private readonly now: () => number) {}

  get running(): boolean {
    return this.since !== null;
  }

  /** Seconds of snowfall so far. */
  elapsed(): number {
    const running = this.since === null ? 0 : this.now() - this.since;
    return (this.banked + running) / 1000;
  }

  start(): void {
    if (this.since === null) this.since = this.now();
  }

  pause(): void {
    if (this.since === null) return;
    this.banked += this.now() - this.since;
    this.since = null;
  }
}
