// SPDX-License-Identifier: MIT
// The snowfall in the application window: it falls while the window is in front, holds while
// another window has the focus or while the window is hidden, and falls again afterwards. The
// picture on the snow layer is read from the page itself.
import { spawn, type ChildProcess } from "node:child_process";
import { afterEach, describe, expect, it } from "vitest";
import { WINDOW_TITLE, findWindows, launchApp, sleep, waitForInterface, windowIds, xdotool } from "./harness.ts";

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

async function waitForPage(browser: Browser, check: () => boolean, what: string): Promise<void> {
  await browser.waitUntil(async () => browser.execute(check), { timeout: 20_000, timeoutMsg: what });
}

/** Two readings of the layer a second and a half apart: whether the picture changed. */
async function moving(browser: Browser): Promise<boolean> {
  const before = await snowPicture(browser);
  await sleep(1500);
  return (await snowPicture(browser)) !== before;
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
});
