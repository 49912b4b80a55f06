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
 * in the background or hidden) resumes where it was, and at a pace that may slow it down (1 is
 * the flakes' own speed, 0 holds them). `now` gives milliseconds.
 */
export class SnowClock {
  private banked = 0;
  private since: number | null = null;
  private rate = 1;

  constructor(private readonly now: () => number) {}

  get running(): boolean {
    return this.since !== null;
  }

  get pace(): number {
    return this.rate;
  }

  /** Seconds of snowfall so far. */
  elapsed(): number {
    const running = this.since === null ? 0 : (this.now() - this.since) * this.rate;
    return (this.banked + running) / 1000;
  }

  start(): void {
    if (this.since === null) this.since = this.now();
  }

  pause(): void {
    if (this.since === null) return;
    this.bank();
    this.since = null;
  }

  /** From now on the snow's time runs at `pace` times the real time; what has run is kept. */
  setPace(pace: number): void {
    if (this.since !== null) this.bank();
    this.rate = Math.max(0, pace);
  }

  private bank(): void {
    const now = this.now();
    this.banked += (now - (this.since ?? now)) * this.rate;
    this.since = now;
  }
}

/** The share of one core the snowfall may take while it falls, everything it makes the
 * application do included (painting, and on the way the rest of the work of that moment). */
export const SNOW_BUDGET = 0.04;
/** Frames per second: at most the display's usual rate, and below the least one, the snow
 * stays still rather than creep by a step every few seconds. */
export const MAX_FRAME_RATE = 60;
export const MIN_FRAME_RATE = 0.5;
/** The frame rate tried while the cost of a frame is not yet known. */
export const FIRST_FRAME_RATE = 2;
/** Pixels a flake may move from one frame to the next: further than that, the eye sees a jump
 * instead of a fall, and the snow slows down so that each step stays this small. */
export const MAX_STEP = 6;
/** Seconds the shortest fall lasts (flake durations run from 8 to 17 s). */
const SHORTEST_FALL = 8;

/** Pixels per second the fastest flake moves down, at its own speed, in a window `height`
 * pixels high: its steepest stretch of fall in its shortest duration. */
export function fastestFall(height: number): number {
  let steepest = 0;
  for (let i = 1; i < FALL.length; i++) {
    const [a0, , y0] = FALL[i - 1]!;
    const [a1, , y1] = FALL[i]!;
    steepest = Math.max(steepest, (y1 - y0) / (a1 - a0));
  }
  return (steepest * height) / SHORTEST_FALL;
}

/** How the snow falls for a given cost of a frame. */
export interface FramePlan {
  /** Milliseconds between two frames; Infinity when the snow stays still. */
  interval: number;
  /** The pace of the snow's clock (see SnowClock): 1 at the flakes' own speed. */
  pace: number;
}

/**
 * The frames the budget affords when one frame costs `frameCost` seconds of processor time
 * (null when not yet measured), in a window `height` pixels high: as many as the budget pays
 * for, up to the display's rate; the snow slows down where that is too few frames for its
 * steps to stay small, and stays still where it is fewer than the least rate.
 */
export function framePlan(frameCost: number | null, height: number, budget = SNOW_BUDGET): FramePlan {
  const rate =
    frameCost === null ? FIRST_FRAME_RATE : Math.min(MAX_FRAME_RATE, frameCost > 0 ? budget / frameCost : Infinity);
  if (rate < MIN_FRAME_RATE) return { interval: Infinity, pace: 0 };
  const pace = Math.min(1, (rate * MAX_STEP) / Math.max(1, fastestFall(height)));
  return { interval: 1000 / rate, pace };
}

/**
 * What a frame costs, from readings of the application's processor time (in seconds, whatever
 * the origin) and of the frames drawn so far, taken while the snow falls. A reading spans at
 * least `span` milliseconds and a few frames; the cost follows the last readings, smoothed.
 * Everything the application did meanwhile counts, so the cost is never under-estimated.
 */
export class FrameCostMeter {
  private mark: { at: number; seconds: number; frames: number } | null = null;
  private known: number | null = null;

  constructor(private readonly span = 3000) {}

  /** Seconds of processor time per frame, null until a reading has spanned enough. */
  get cost(): number | null {
    return this.known;
  }

  /** A reading at `at` milliseconds: `seconds` of processor time, `frames` frames drawn. */
  read(at: number, seconds: number, frames: number): void {
    const mark = this.mark;
    if (mark === null || seconds < mark.seconds || frames < mark.frames) {
      this.mark = { at, seconds, frames };
      return;
    }
    const drawn = frames - mark.frames;
    if (at - mark.at < this.span || drawn < 3) return;
    const cost = (seconds - mark.seconds) / drawn;
    this.known = this.known === null ? cost : (this.known + cost) / 2;
    this.mark = { at, seconds, frames };
  }

  /** The snow stopped: the next reading starts a new span. */
  interrupt(): void {
    this.mark = null;
  }

  /** The window changed size: a frame's cost changes with it. */
  forget(): void {
    this.mark = null;
    this.known = null;
  }
}
