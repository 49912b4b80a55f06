// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { FLAKE_COUNT, SnowClock, flake, flakePose, flakes } from "./snow.ts";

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
