// SPDX-License-Identifier: MIT
// The main window: its settings, its content at start-up, and a start-up that cannot succeed.
import { spawnSync } from "node:child_process";
import { describe, expect, it } from "vitest";
import {
  APP_ORIGIN,
  WINDOW_TITLE,
  appBinary,
  findWindows,
  launchApp,
  pressKeys,
  waitForInterface,
  xdotool,
} from "./harness.ts";

describe("main window", () => {
  it("opens one centred window of 1280 × 840 titled for the draw, showing the interface at /", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    expect(await browser.getUrl()).toBe(`${APP_ORIGIN}/`);
    expect(await browser.getWindowHandles()).toHaveLength(1);
    const rect = await browser.getWindowRect();
    expect([rect.width, rect.height]).toEqual([1280, 840]);

    const windows = findWindows(WINDOW_TITLE);
    expect(windows).toHaveLength(1);
    const [window] = windows;
    expect([window!.width, window!.height]).toEqual([1280, 840]);
    // Centred on the test screen (see scripts/test.sh for its size).
    const screen = xdotool("getdisplaygeometry").trim().split(" ").map(Number);
    expect(Math.abs(window!.x - (screen[0]! - 1280) / 2)).toBeLessThanOrEqual(1);
    expect(Math.abs(window!.y - (screen[1]! - 840) / 2)).toBeLessThanOrEqual(1);
  });

  it("ends the application when the window closes", async () => {
    const app = await launchApp();
    await waitForInterface(app.browser);
    expect(await app.stop()).toBe(true);
    expect(findWindows(WINDOW_TITLE)).toEqual([]);
  });

  it("cannot be made smaller than 960 × 680 but can be enlarged", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await browser.setWindowRect(null, null, 500, 300);
    await browser
      .waitUntil(async () => (await browser.getWindowRect()).width !== 1280, { timeout: 5_000 })
      .catch(() => {});
    const small = await browser.getWindowRect();
    expect(small.width).toBe(960);
    expect(small.height).toBe(680);
    await browser.setWindowRect(null, null, 1400, 900);
    await browser.waitUntil(async () => (await browser.getWindowRect()).width === 1400, { timeout: 5_000 });
    expect((await browser.getWindowRect()).height).toBe(900);
  });
});

describe("window icon and menu", () => {
  it("gives the window its icon in every size from 16 to 128 pixels", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const [window] = findWindows(WINDOW_TITLE);
    const icon = spawnSync("xprop", ["-id", window!.id, "_NET_WM_ICON"], { encoding: "utf8" }).stdout;
    const sizes = [...icon.matchAll(/Icon \((\d+) x (\d+)\)/g)].map(([, width, height]) => `${width}x${height}`);
    // GDK leaves the 256 px image out on X11, where the property would pass its size limit.
    expect(sizes.sort()).toEqual(["128x128", "16x16", "32x32", "48x48", "64x64"]);
  });

  it("draws the menu bar in the theme's dark variant, like the page below it", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const [window] = findWindows(WINDOW_TITLE);
    // One pixel of the menu bar, right of its last title, as the X server shows it.
    const pixel = spawnSync("import", ["-window", window!.id, "-crop", "1x1+1200+8", "txt:-"], {
      encoding: "utf8",
    }).stdout;
    const [red, green, blue] = (/srgb\((\d+),(\d+),(\d+)\)/.exec(pixel) ?? []).slice(1).map(Number);
    // The light variant draws it near white (about 246 for each channel).
    expect(Math.max(red!, green!, blue!), pixel).toBeLessThan(100);
  });

  it("applies the Edit commands to the page's focused text field", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await browser.execute(() => {
      const field = document.createElement("input");
      field.id = "edit-probe";
      document.body.prepend(field);
    });
    const field = await browser.$("#edit-probe");
    await field.setValue("Joyeux Noël");
    const [window] = findWindows(WINDOW_TITLE);
    const press = async (...keys: string[]) => {
      pressKeys(window!.id, keys, 50);
      await browser.pause(300);
      return field.getValue();
    };
    expect(await press("ctrl+a", "ctrl+x")).toBe("");
    expect(await press("ctrl+v", "ctrl+v")).toBe("Joyeux NoëlJoyeux Noël");
    expect(await press("ctrl+z")).toBe("Joyeux Noël");
    expect(await press("ctrl+shift+z")).toBe("Joyeux NoëlJoyeux Noël");
    expect(await press("ctrl+a", "ctrl+c", "End", "ctrl+v")).toBe("Joyeux NoëlJoyeux NoëlJoyeux NoëlJoyeux Noël");
  });
});

describe("start-up failure", () => {
  it("says so on standard error and ends with a non-zero status when no window can be made", () => {
    const env = { ...process.env };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const run = spawnSync(appBinary(), [], { env, encoding: "utf8", timeout: 30_000 });
    expect(run.status).not.toBe(0);
    expect(run.status).not.toBeNull();
    expect(run.stderr).toMatch(/^erreur au lancement de Hottelune : \S/m);
  });
});
