// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import {
  FLAKE_COUNT,
  FrameCostMeter,
  MAX_STEP,
  SNOW_BUDGET,
  SnowClock,
  fastestFall,
  flake,
  flakePose,
  flakes,
  framePlan,
} from "./snow.ts";

describe("the flakes", () => {
  it("are 28, numbered 1 to 28", () => {
    expect(FLAKE_COUNT).toBe(28);
    expect(flakes().map((f) => f.n)).toEqual(Array.from({ length: 28 }, (_, i) => i + 1));
  });

  it.each([
    { n: 1, glyph: "❅", left: 50, size: 13, opacity: 0.3, delay: 1.7, duration: 8.7 },
    { n: 6, glyph: "❄", left: 35, size: 14, opacity: 0.55, delay: 10.2, duration: 12.2 },
    { n: 9, glyph: "✦", left: 46, size: 23, opacity: 0.25, delay: 3.3, duration: 14.3 },
    { n: 28, glyph: "✧", left: 49, size: 10, opacity: 0.3, delay: 11.6, duration: 9.6 },
  ])("flake $n is $glyph at $left%, $size px, opacity $opacity, delay $delay s, duration $duration s", (c) => {
    // Exact values: decimal steps must not drift (3.3, not 3.2999…).
    expect(flake(c.n)).toEqual(c);
  });
});

describe("a flake's fall", () => {
  const f = flake(9); // delay 3.3 s, duration 14.3 s, resting opacity 0.25
  const height = 1000;
  const at = (share: number) => f.delay + share * f.duration;

  it.each([
    { when: "before its delay", elapsed: 0, pose: { dx: 0, dy: 0, angle: 0, opacity: 0.25 } },
    { when: "just before its delay", elapsed: 3.29, pose: { dx: 0, dy: 0, angle: 0, opacity: 0.25 } },
    { when: "at the start of the fall", elapsed: at(0), pose: { dx: 0, dy: 0, angle: 0, opacity: 0.8 } },
    { when: "at a third", elapsed: at(0.33), pose: { dx: 15, dy: 330, angle: 120, opacity: 0.8 - 0.7 * 0.33 } },
    { when: "at two thirds", elapsed: at(0.66), pose: { dx: -10, dy: 660, angle: 240, opacity: 0.8 - 0.7 * 0.66 } },
    {
      when: "halfway between them",
      elapsed: at(0.495),
      pose: { dx: 2.5, dy: 495, angle: 180, opacity: 0.8 - 0.7 * 0.495 },
    },
    { when: "near the end", elapsed: at(0.9999), pose: { dx: 8, dy: 1050, angle: 360, opacity: 0.1 } },
    { when: "falling again", elapsed: at(1.33), pose: { dx: 15, dy: 330, angle: 120, opacity: 0.8 - 0.7 * 0.33 } },
    { when: "many falls later", elapsed: at(40.66), pose: { dx: -10, dy: 660, angle: 240, opacity: 0.8 - 0.7 * 0.66 } },
  ])("$when", ({ elapsed, pose }) => {
    const got = flakePose(f, elapsed, height);
    expect(got.dx).toBeCloseTo(pose.dx, 1);
    expect(got.dy).toBeCloseTo(pose.dy, 0);
    expect(got.angle).toBeCloseTo(pose.angle, 0);
    expect(got.opacity).toBeCloseTo(pose.opacity, 3);
  });

  it("goes down by shares of the window's height", () => {
    expect(flakePose(f, at(0.66), 500).dy).toBeCloseTo(330, 0);
  });
});

describe("the snowfall's clock", () => {
  it("counts only the time it runs, so that a pause resumes where it was", () => {
    let now = 1000;
    const clock = new SnowClock(() => now);
    expect(clock.elapsed()).toBe(0);
    clock.start();
    now += 2500;
    expect(clock.elapsed()).toBe(2.5);
    clock.pause();
    now += 60_000;
    expect(clock.elapsed()).toBe(2.5);
    expect(clock.running).toBe(false);
    clock.start();
    now += 500;
    expect(clock.elapsed()).toBe(3);
  });

  it("takes a second start or pause as no change", () => {
    let now = 0;
    const clock = new SnowClock(() => now);
    clock.start();
    now += 1000;
    clock.start();
    now += 1000;
    expect(clock.elapsed()).toBe(2);
    clock.pause();
    now += 1000;
    clock.pause();
    expect(clock.elapsed()).toBe(2);
  });
});

describe("the snowfall's pace", () => {
  it("slows the clock down from where it is, never making it jump", () => {
    let now = 0;
    const clock = new SnowClock(() => now);
    clock.start();
    now += 4000;
    clock.setPace(0.25);
    expect(clock.elapsed()).toBe(4);
    now += 4000;
    expect(clock.elapsed()).toBe(5);
    clock.setPace(0);
    now += 60_000;
    expect(clock.elapsed()).toBe(5);
    clock.pause();
    clock.setPace(1);
    now += 1000;
    expect(clock.elapsed()).toBe(5);
    clock.start();
    now += 1000;
    expect(clock.elapsed()).toBe(6);
  });

  it("moves the fastest flake by its steepest stretch in the shortest fall", () => {
    // The last stretch: 39 % of the height in 34 % of 8 s.
    expect(fastestFall(800)).toBeCloseTo((0.39 / 0.34) * 100, 6);
  });

  const height = 840;
  const fullSpeedRate = fastestFall(height) / MAX_STEP;
  it.each([
    { when: "not yet measured", cost: null, interval: 500, pace: (2 * MAX_STEP) / fastestFall(height) },
    { when: "free", cost: 0, interval: 1000 / 60, pace: 1 },
    { when: "cheap: the display's rate", cost: 0.0001, interval: 1000 / 60, pace: 1 },
    { when: "just enough for small steps", cost: SNOW_BUDGET / fullSpeedRate, interval: 1000 / fullSpeedRate, pace: 1 },
    {
      when: "dear: fewer frames, slower",
      cost: SNOW_BUDGET / 2.5,
      interval: 400,
      pace: (2.5 * MAX_STEP) / fastestFall(height),
    },
    {
      when: "one frame in two seconds",
      cost: SNOW_BUDGET * 2,
      interval: 2000,
      pace: MAX_STEP / 2 / fastestFall(height),
    },
    { when: "too dear: still", cost: SNOW_BUDGET * 2.01, interval: Infinity, pace: 0 },
  ])("when a frame is $when", ({ cost, interval, pace }) => {
    const plan = framePlan(cost, height);
    expect(plan.interval).toBeCloseTo(interval, 6);
    expect(plan.pace).toBeCloseTo(pace, 6);
  });
});

describe("the cost of a frame", () => {
  it("is the processor time over the frames of a long enough span, smoothed", () => {
    const meter = new FrameCostMeter(3000);
    meter.read(0, 10, 0);
    meter.read(1000, 10.5, 50); // too short a span
    expect(meter.cost).toBeNull();
    meter.read(3000, 10.3, 10);
    expect(meter.cost).toBeCloseTo(0.03, 9);
    meter.read(6000, 10.4, 20);
    expect(meter.cost).toBeCloseTo(0.02, 9);
  });

  it("needs a few frames, and starts a new span after an interruption or a restart", () => {
    const meter = new FrameCostMeter(3000);
    meter.read(0, 10, 0);
    meter.read(5000, 11, 2);
    expect(meter.cost).toBeNull();
    meter.interrupt();
    meter.read(60_000, 20, 5);
    meter.read(63_000, 20.1, 15);
    expect(meter.cost).toBeCloseTo(0.01, 9);
    // A counter that went back (a process gone) only starts a new span.
    meter.read(66_000, 5, 25);
    expect(meter.cost).toBeCloseTo(0.01, 9);
    meter.forget();
    expect(meter.cost).toBeNull();
  });
});
