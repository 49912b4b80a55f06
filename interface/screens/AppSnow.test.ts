// SPDX-License-Identifier: MIT
// happy-dom has no canvas drawing: a recording context stands in for it and keeps, for each
// frame, where each flake's picture was placed. The real canvas is seen in the application's
// window by the end-to-end tests.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { mount, type VueWrapper } from "@vue/test-utils";
import { HostCommand } from "../host/index.ts";
import AppSnow from "./AppSnow.vue";

/** The translation of every picture drawn on the snow layer since the last clearing. */
let placed: { x: number; y: number }[] = [];
/** Every picture drawn since the test began. */
let drawn = 0;

/** A host that reports the application's processor time: `frameCost` seconds a frame drawn. */
function hostCharging(frameCost: number): void {
  window.__HOST_BRIDGE__ = {
    invoke: (command: string) =>
      Promise.resolve(command === HostCommand.processorTime ? { seconds: (frameCost * drawn) / 28 } : null),
  };
}

function recordingContext(canvas: HTMLCanvasElement) {
  let e = 0;
  let f = 0;
  return {
    canvas,
    globalAlpha: 1,
    font: "",
    fillStyle: "",
    textAlign: "",
    textBaseline: "",
    shadowColor: "",
    shadowBlur: 0,
    shadowOffsetX: 0,
    setTransform(_a: number, _b: number, _c: number, _d: number, x: number, y: number) {
      e = x;
      f = y;
    },
    drawImage() {
      drawn++;
      placed.push({ x: e, y: f });
    },
    clearRect() {},
    measureText: () => ({ width: 12, fontBoundingBoxAscent: 10, fontBoundingBoxDescent: 3 }),
    fillText() {},
    save() {},
    restore() {},
    beginPath() {},
    rect() {},
    clip() {},
  };
}

const contexts = new WeakMap<HTMLCanvasElement, ReturnType<typeof recordingContext>>();
let reducedMotion = false;
let focused = true;
let visibility: DocumentVisibilityState = "visible";
let wrapper: VueWrapper | null = null;

beforeEach(() => {
  vi.useFakeTimers();
  placed = [];
  drawn = 0;
  reducedMotion = false;
  focused = true;
  visibility = "visible";
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(function (this: HTMLCanvasElement) {
    const existing = contexts.get(this) ?? recordingContext(this);
    contexts.set(this, existing);
    return existing as unknown as CanvasRenderingContext2D;
  } as unknown as typeof HTMLCanvasElement.prototype.getContext);
  vi.spyOn(document, "hasFocus").mockImplementation(() => focused);
  vi.spyOn(document, "visibilityState", "get").mockImplementation(() => visibility);
  vi.spyOn(window, "matchMedia").mockImplementation(
    (query: string) =>
      ({
        matches: query.includes("reduced-motion") && reducedMotion,
        media: query,
        addEventListener() {},
        removeEventListener() {},
      }) as unknown as MediaQueryList,
  );
});

afterEach(() => {
  delete window.__HOST_BRIDGE__;
  wrapper?.unmount();
  wrapper = null;
  vi.useRealTimers();
  vi.restoreAllMocks();
});

/** Where the flakes were last drawn: one frame's placements, taken as a whole. */
async function frameAfter(ms: number): Promise<{ x: number; y: number }[]> {
  placed = [];
  await vi.advanceTimersByTimeAsync(ms);
  return placed.slice(-28);
}

function show(): VueWrapper {
  wrapper = mount(AppSnow, { attachTo: document.body });
  return wrapper;
}

describe("the snow layer", () => {
  it("is one layer hidden from assistive technology", () => {
    const w = show();
    expect(w.element.tagName).toBe("CANVAS");
    expect(w.attributes("aria-hidden")).toBe("true");
    expect(w.classes()).toContain("snow");
  });

  it("falls while the window is in front", async () => {
    show();
    // After 20 s every flake has passed its start delay and is falling (the first seconds, before
    // the cost of a frame is known, run slower).
    const first = await frameAfter(20_000);
    const later = await frameAfter(1000);
    expect(first).toHaveLength(28);
    expect(later).toHaveLength(28);
    const moved = later.filter((p, i) => p.y !== first[i]!.y);
    expect(moved.length).toBeGreaterThan(20);
  });

  it.each([
    {
      why: "the window loses the focus",
      hold: () => {
        focused = false;
        window.dispatchEvent(new Event("blur"));
      },
      release: () => {
        focused = true;
        window.dispatchEvent(new Event("focus"));
      },
    },
    {
      why: "the window is hidden",
      hold: () => {
        visibility = "hidden";
        document.dispatchEvent(new Event("visibilitychange"));
      },
      release: () => {
        visibility = "visible";
        document.dispatchEvent(new Event("visibilitychange"));
      },
    },
  ])("stops when $why and resumes where it was", async ({ hold, release }) => {
    show();
    const before = await frameAfter(13_000);
    hold();
    expect(await frameAfter(60_000)).toEqual([]);
    release();
    const after = await frameAfter(1000);
    expect(after).toHaveLength(28);
    // A minute later the flakes are about a second further in their fall, not a minute: nearly
    // all are within a second's fall (at most 150px here) of where they stopped; the few others
    // have just started a new fall from the top.
    const near = after.filter((p, i) => Math.abs(p.y - before[i]!.y) <= 150);
    expect(near.length).toBeGreaterThanOrEqual(24);
  });

  it("starts held when the window opens in the background, and falls once it is in front", async () => {
    focused = false;
    show();
    // The layer is set up with one still picture, then nothing more is drawn.
    await vi.advanceTimersByTimeAsync(1000);
    expect(await frameAfter(5000)).toEqual([]);
    focused = true;
    window.dispatchEvent(new Event("focus"));
    expect(await frameAfter(1000)).toHaveLength(28);
  });

  it("draws nothing when the system asks for reduced motion", async () => {
    reducedMotion = true;
    show();
    expect(await frameAfter(20_000)).toEqual([]);
    expect(placed).toEqual([]);
  });

  it("comes to rest half a minute after the last input, and falls again from there at the next", async () => {
    // Five frames a second.
    hostCharging(0.008);
    show();
    // Input now and then keeps it falling.
    for (let i = 0; i < 8; i++) {
      await vi.advanceTimersByTimeAsync(5000);
      window.dispatchEvent(new Event(i % 2 ? "pointermove" : "keydown"));
    }
    expect(await frameAfter(1000)).toHaveLength(28);
    // Half a minute without input, and the time to slow down: the snow stops where it is and
    // nothing more is drawn.
    const still = (await frameAfter(33_000)).slice(-28);
    expect(still).toHaveLength(28);
    expect(await frameAfter(60_000)).toEqual([]);
    // The next input: it picks up speed from still, so the first frames stay within a few
    // pixels of the resting picture, and a few seconds later the flakes have moved on.
    window.dispatchEvent(new Event("wheel"));
    const first = await frameAfter(1000);
    expect(first).toHaveLength(28);
    expect(first.every((p, i) => Math.abs(p.y - still[i]!.y) <= 12)).toBe(true);
    const later = await frameAfter(5000);
    expect(later.filter((p, i) => p.y !== first[i]!.y).length).toBeGreaterThan(20);
  });

  it.each([
    { what: "stays still where a frame costs more than the budget pays for", frameCost: 0.1, rate: [0, 0] },
    { what: "draws as many frames as the budget pays for", frameCost: 0.01, rate: [3, 5] },
    { what: "follows the display where frames cost little", frameCost: 0.0002, rate: [20, 64] },
  ])("$what", async ({ frameCost, rate: [least, most] }) => {
    hostCharging(frameCost);
    show();
    // Time to measure a few frames.
    await vi.advanceTimersByTimeAsync(15_000);
    placed = [];
    await vi.advanceTimersByTimeAsync(2000);
    const framesPerSecond = placed.length / 28 / 2;
    expect(framesPerSecond).toBeGreaterThanOrEqual(least!);
    expect(framesPerSecond).toBeLessThanOrEqual(most!);
  });
});
