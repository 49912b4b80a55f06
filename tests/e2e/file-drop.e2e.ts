// SPDX-License-Identifier: MIT
// Files dropped on the window with real X drag and drop, from a small GTK drag source moved by
// xdotool's pointer: a list file on the group screen is imported, anything else changes nothing,
// and no dropped file ever replaces the application's document.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdtempSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import {
  APP_ORIGIN,
  WINDOW_TITLE,
  buildDir,
  findWindows,
  launchApp,
  sleep,
  waitForInterface,
  xdotool,
} from "./harness.ts";
import { GROUPS_HEADING, createGroup } from "./steps.ts";

let source: ChildProcess | undefined;
afterEach(() => {
  if (source && source.exitCode === null) source.kill("SIGTERM");
  source = undefined;
});

/** A file with this name and content in a fresh folder. */
function fileWith(name: string, content: string | Buffer): string {
  const path = join(mkdtempSync(join(tmpdir(), "hottelune-drop-")), name);
  writeFileSync(path, content);
  return path;
}

/** Drags `file` from the drag source onto the middle of the application's window and drops it. */
async function dropOnWindow(file: string): Promise<void> {
  const binary = join(buildDir(), "src", "platform", "gtk", "tests", "hottelune-drag-source");
  const child = spawn(binary, [file], { stdio: ["ignore", "pipe", "pipe"] });
  source = child;
  await new Promise<void>((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error("the drag source did not show")), 20_000);
    child.stdout?.on("data", (chunk: Buffer) => {
      if (chunk.toString().includes("READY")) {
        clearTimeout(timer);
        resolve();
      }
    });
  });
  const [window] = findWindows(WINDOW_TITLE);
  const target = { x: window!.x + window!.width / 2, y: window!.y + window!.height / 2 };
  const pointer = xdotool;
  pointer("mousemove", "--sync", "80", "80");
  await sleep(200);
  pointer("mousedown", "1");
  // Small steps first, past GTK's drag threshold, then across to the window, pausing so that
  // each side sees the motion.
  for (let step = 1; step <= 20; step++) {
    pointer("mousemove", String(80 + ((target.x - 80) * step) / 20), String(80 + ((target.y - 80) * step) / 20));
    await sleep(60);
  }
  await sleep(300);
  pointer("mouseup", "1");
  await new Promise<void>((resolve) => {
    if (child.exitCode !== null) resolve();
    const timer = setTimeout(resolve, 10_000);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve();
    });
  });
}

async function openNewGroup(browser: WebdriverIO.Browser): Promise<string> {
  await createGroup(browser, "Famille");
  return browser.getUrl();
}

function pageText(browser: WebdriverIO.Browser): Promise<string> {
  return browser.execute(() => document.body.textContent ?? "");
}

describe("files dropped on the window", () => {
  it("imports a list file dropped on the group screen and shows the summary; an HTML file changes nothing", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const groupAddress = await openNewGroup(browser);

    await dropOnWindow(
      fileWith("page.html", "<!doctype html><title>Piège</title><script>document.title='Piège'</script>"),
    );
    await sleep(1_500);
    expect(await browser.getUrl()).toBe(groupAddress);
    expect(await browser.getTitle()).not.toBe("Piège");
    expect(await pageText(browser)).not.toMatch(/participants? ajoutés?/);

    await dropOnWindow(
      fileWith("invites.csv", "Prénom;Nom;Email\nZoé;Roux;zoe@example.com\nLéo;Martin;leo@example.com\nSans adresse\n"),
    );
    await browser.waitUntil(async () => (await pageText(browser)).includes("2 participants ajoutés."), {
      timeout: 15_000,
      timeoutMsg: "no import summary after the drop",
    });
    expect(await pageText(browser)).toContain("Lignes sans adresse valide : 4.");
    expect(await browser.getUrl()).toBe(groupAddress);
    const stored = await browser.execute(() => localStorage.getItem("hottelune.groups") ?? "");
    expect(stored).toContain("zoe@example.com");
    expect(stored).toContain("leo@example.com");
  });

  it("reads a list saved by a French spreadsheet (Windows-1252, semicolons, CRLF) with its accents", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await openNewGroup(browser);
    const lines = [
      "Prénom;Nom;Email",
      "Amélie;Dubois;amelie@example.com",
      "Jérôme;Noël;jerome@example.com",
      "Françoise;d’Arc;francoise@example.com",
    ];
    // Windows-1252: the Latin-1 letters are their own byte, the typographic apostrophe is 0x92.
    const bytes = Buffer.from(Array.from(lines.join("\r\n") + "\r\n", (c) => (c === "’" ? 0x92 : c.charCodeAt(0))));
    await dropOnWindow(fileWith("invites.csv", bytes));
    await browser.waitUntil(async () => (await pageText(browser)).includes("3 participants ajoutés."), {
      timeout: 15_000,
      timeoutMsg: "no import summary after the drop",
    });
    const groups = JSON.parse(await browser.execute(() => localStorage.getItem("hottelune.groups") ?? "[]")) as {
      participants: { firstName: string; lastName: string }[];
    }[];
    expect(groups[0]!.participants.map((p) => `${p.firstName} ${p.lastName}`)).toEqual([
      "Amélie Dubois",
      "Jérôme Noël",
      "Françoise D’arc",
    ]);
    expect(await pageText(browser)).toContain("Jérôme Noël");
  });

  it("does nothing with a list file or an HTML file dropped anywhere else", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await browser.$(GROUPS_HEADING).waitForDisplayed({ timeout: 20_000 });
    const before = await browser.execute(() => localStorage.getItem("hottelune.groups"));
    // No screen takes these drops: the view's own default, showing the file, is what is refused.
    for (const file of [
      fileWith("invites.csv", "Zoé zoe@example.com\n"),
      fileWith("page.html", "<title>Piège</title>"),
    ]) {
      await dropOnWindow(file);
      await sleep(1_500);
      expect(await browser.getUrl(), file).toBe(`${APP_ORIGIN}/`);
      expect(await browser.getTitle(), file).not.toBe("Piège");
      expect(await browser.$(GROUPS_HEADING).isDisplayed(), file).toBe(true);
    }
    expect(await browser.execute(() => localStorage.getItem("hottelune.groups"))).toBe(before);
  });
});
