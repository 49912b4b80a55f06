// SPDX-License-Identifier: MIT
// The snowfall in the application window: it falls while the window is in front and used, holds
// while another window has the focus or while the window is hidden, comes to rest when nobody
// touches the window, and falls again afterwards; on either painting path, within its budget.
// The picture on the snow layer is read from the page itself, the window's from the X server.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { createHash } from "node:crypto";
import { afterEach, describe, expect, it } from "vitest";
import { HostCommand } from "../../interface/host/commands.ts";
import {
  WINDOW_TITLE,
  artifactPath,
  captureWindow,
  findWindows,
  launchApp,
  sleep,
  waitForInterface,
  windowIds,
  xdotool,
  type LaunchOptions,
} from "./harness.ts";

type Browser = WebdriverIO.Browser;

/** A digest of the snow layer's pixels: equal digests, same picture. */
async function snowPicture(browser: Browser): Promise<string> {
  return browser.execute(() => {
    const canvas = document.querySelector<HTMLCanvasElement>("canvas.snow");
    const g = canvas?.getContext("2d");
    if (!canvas || !g || canvas.width === 0) return "none";
    const { data } = g.getImageData(0, 0, canvas.width, canvas.height);
    let sum = 0;
    let weighted = 0;
    for (let i = 3; i < data.length; i += 4) {
      sum += data[i]!;
      weighted = (weighted + data[i]! * (i % 65521)) % 2147483647;
    }
    return `${sum}:${weighted}`;
  });
}

async function waitForPage(browser: Browser, check: () => boolean, what: string, timeout = 20_000): Promise<void> {
  await browser.waitUntil(async () => browser.execute(check), { timeout, timeoutMsg: what });
}

/** Two readings of the layer a second and a half apart: whether the picture changed. */
async function moving(browser: Browser): Promise<boolean> {
  const before = await snowPicture(browser);
  await sleep(1500);
  return (await snowPicture(browser)) !== before;
}

/** A digest of the main window's pixels on the screen, menu bar included. */
function windowPicture(id: string): string {
  const dump = spawnSync("import", ["-window", id, "rgb:-"], { timeout: 15_000, maxBuffer: 64 << 20 });
  expect(dump.status).toBe(0);
  return createHash("sha256").update(dump.stdout).digest("hex");
}

/** A person's small pointer move over the window. */
let nudges = 0;
function nudge(id: string): void {
  nudges++;
  xdotool("mousemove", "--window", id, String(400 + (nudges % 2) * 15), String(300 + (nudges % 3) * 9));
}

/** Nudges the window every second for `ms` milliseconds. */
async function useFor(id: string, ms: number): Promise<void> {
  for (let waited = 0; waited < ms; waited += 1000) {
    nudge(id);
    await sleep(1000);
  }
}

/** The application's processor time so far, its web processes included, as its host counts it. */
async function processorSeconds(browser: Browser): Promise<number> {
  const text = await browser.executeAsync((command: string, done: (text: string) => void) => {
    const bridge = (window as unknown as { __HOST_BRIDGE__: { invoke(c: string): Promise<unknown> } }).__HOST_BRIDGE__;
    void bridge.invoke(command).then((answer) => done(JSON.stringify(answer)));
  }, HostCommand.processorTime);
  return (JSON.parse(text) as { seconds: number }).seconds;
}

/** Starts the application with the window in front; answers its X window. */
async function inFront(options: LaunchOptions = {}): Promise<{ browser: Browser; id: string }> {
  const { browser } = await launchApp(options);
  // Composited through Mesa's software OpenGL, the first screen takes longer to come.
  await waitForPage(
    browser,
    () => document.readyState === "complete" && (document.querySelector("#app")?.children.length ?? 0) > 0,
    "the interface did not appear",
    60_000,
  );
  const [main] = findWindows(WINDOW_TITLE);
  expect(main).toBeDefined();
  xdotool("windowfocus", "--sync", main!.id);
  await waitForPage(browser, () => document.hasFocus(), "the window never had the focus");
  return { browser, id: main!.id };
}

let other: ChildProcess | undefined;

afterEach(() => {
  other?.kill();
  other = undefined;
});

/** Another application's small window, which can take the focus. */
async function otherWindow(): Promise<string> {
  other = spawn("xmessage", ["-geometry", "+0+0", "autre fenêtre"], { stdio: "ignore" });
  for (let i = 0; i < 100; i++) {
    const [found] = windowIds("xmessage");
    if (found) return found;
    await sleep(100);
  }
  throw new Error("the other window did not appear");
}

describe("the snowfall", () => {
  it("holds while another window has the focus or the window is hidden, and falls again after", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const [main] = findWindows(WINDOW_TITLE);
    expect(main).toBeDefined();
    xdotool("windowfocus", "--sync", main!.id);
    await waitForPage(browser, () => document.hasFocus(), "the window never had the focus");
    // The first flakes leave their resting place above the window within two seconds.
    await sleep(3000);
    expect(await moving(browser)).toBe(true);

    // Another window takes the focus: the picture holds.
    xdotool("windowfocus", "--sync", await otherWindow());
    await waitForPage(browser, () => !document.hasFocus(), "the window kept the focus");
    await sleep(500);
    expect(await moving(browser)).toBe(false);
    const held = await snowPicture(browser);
    expect(held).not.toBe("none");

    // Back in front: it falls again.
    xdotool("windowfocus", "--sync", main!.id);
    await waitForPage(browser, () => document.hasFocus(), "the window did not get the focus back");
    expect(await moving(browser)).toBe(true);

    // Hidden: it holds; shown again: it falls.
    xdotool("windowunmap", "--sync", main!.id);
    await waitForPage(browser, () => document.visibilityState === "hidden", "the page never learnt it was hidden");
    await sleep(500);
    expect(await moving(browser)).toBe(false);
    xdotool("windowmap", "--sync", main!.id);
    xdotool("windowfocus", "--sync", main!.id);
    await waitForPage(
      browser,
      () => document.visibilityState === "visible" && document.hasFocus(),
      "the page never came back in front",
    );
    expect(await moving(browser)).toBe(true);
  });

  it("comes to rest when nobody touches the window, draws nothing then, and falls again at the next input", async () => {
    const { browser, id } = await inFront();
    // Rest after 4 s without input instead of half a minute.
    await browser.execute(() => {
      (window as unknown as { __HOTTELUNE_SNOW_REST_AFTER__: number }).__HOTTELUNE_SNOW_REST_AFTER__ = 4000;
    });
    await useFor(id, 3000);
    nudge(id);
    expect(await moving(browser)).toBe(true);

    // No input: after the wait and the time to slow down, the snow stays as it is and the
    // window's pixels do not change any more.
    await sleep(4000 + 4000);
    const layer = await snowPicture(browser);
    const screen = windowPicture(id);
    await sleep(3000);
    expect(await snowPicture(browser)).toBe(layer);
    expect(windowPicture(id)).toBe(screen);
    expect(layer).not.toBe("none");

    // The next input: it falls again.
    nudge(id);
    await sleep(1500);
    nudge(id);
    expect(await moving(browser)).toBe(true);
  });

  it("draws moving flakes when the view composites", async () => {
    const { browser, id } = await inFront({
      // Without the harness's switch that turns the engine's compositing off.
      env: {
        HOTTELUNE_AUTOMATION_PAINTING: "composited",
        WEBKIT_DISABLE_COMPOSITING_MODE: undefined as unknown as string,
      },
    });
    // The snow layer's own pixels: composited through Mesa's software OpenGL under Xvfb, the
    // window itself shows the engine's first frame only, so the screen cannot tell here. The
    // flakes move from the start; once the cost of such frames is measured (a few seconds), the
    // budget holds the snow still on this machine.
    nudge(id);
    const pictures = new Set<string>();
    for (let i = 0; i < 20 && pictures.size < 2; i++) {
      const picture = await snowPicture(browser);
      if (picture !== "none") pictures.add(picture);
      await sleep(400);
    }
    expect(pictures.size).toBe(2);
    expect(await captureWindow(artifactPath("snowfall-composited"))).toBe(true);
  });

  it("keeps to its budget while used, painting without compositing", async () => {
    const { browser, id } = await inFront({ env: { HOTTELUNE_AUTOMATION_PAINTING: "direct" } });
    // Time for the snow to measure what its frames cost.
    await useFor(id, 8000);
    nudge(id);
    expect(await moving(browser)).toBe(true);
    const before = await processorSeconds(browser);
    const started = Date.now();
    await useFor(id, 10_000);
    const used = (await processorSeconds(browser)) - before;
    const share = used / ((Date.now() - started) / 1000);
    // The snow's budget is 4 % of a core; the moves of the pointer themselves cost a little, and
    // a shared machine adds its noise: twice the budget's bound is a fault, not noise.
    expect(share).toBeLessThan(0.1);
    nudge(id);
    expect(await moving(browser)).toBe(true);
  });
});
