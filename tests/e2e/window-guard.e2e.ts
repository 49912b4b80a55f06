// SPDX-License-Identifier: MIT
// The window belongs to the application: a second launch presents it instead of opening another
// one on the same stored groups, and nothing a page can do (a script, a link, a form, a new
// window) replaces the application's document. Addresses of the application's own sites go to
// the user's browser, here a recorder registered as the handler of http(s) addresses.
import { spawn, spawnSync } from "node:child_process";
import {
  chmodSync,
  existsSync,
  mkdirSync,
  readFileSync,
  readdirSync,
  readlinkSync,
  realpathSync,
  writeFileSync,
} from "node:fs";
import { createServer, type Server } from "node:http";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import {
  APP_ORIGIN,
  WINDOW_TITLE,
  appBinary,
  buildSetting,
  findWindows,
  launchApp,
  newAppHome,
  pressKeys,
  waitForInterface,
  xdotool,
  type AppHome,
} from "./harness.ts";
import { GROUPS_HEADING, createGroup, storedGroups } from "./steps.ts";

/** The running processes of the application under test (other builds on the machine aside). */
function applicationProcesses(): number[] {
  const binary = realpathSync(appBinary());
  return readdirSync("/proc")
    .filter((entry) => /^\d+$/.test(entry))
    .map(Number)
    .filter((pid) => {
      try {
        return readlinkSync(`/proc/${pid}/exe`) === binary;
      } catch {
        return false;
      }
    });
}

function focusedWindow(): string {
  return xdotool("getwindowfocus", "-f").trim();
}

/** Runs the executable once more, as a second click on its icon would, and waits for it to end. */
async function launchAgain(home: AppHome): Promise<{ status: number | null; output: string }> {
  const child = spawn(appBinary(), [], {
    env: {
      ...process.env,
      XDG_DATA_HOME: home.dataHome,
      XDG_CACHE_HOME: home.cacheHome,
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let output = "";
  child.stdout.on("data", (chunk: Buffer) => (output += chunk.toString()));
  child.stderr.on("data", (chunk: Buffer) => (output += chunk.toString()));
  const status = await new Promise<number | null>((resolve) => {
    const timer = setTimeout(() => {
      child.kill("SIGKILL");
      resolve(null);
    }, 60_000);
    child.once("exit", (code) => {
      clearTimeout(timer);
      resolve(code);
    });
  });
  return { status, output };
}

describe("one instance", () => {
  it("presents the running window on a second launch, which ends without touching any storage", async () => {
    const home = await newAppHome();
    const first = await launchApp({ home });
    await waitForInterface(first.browser);
    await first.browser.url(`${APP_ORIGIN}/`);
    await createGroup(first.browser, "Avant");
    const processesBefore = applicationProcesses();
    expect(processesBefore).toHaveLength(1);
    const [window] = findWindows(WINDOW_TITLE);
    // Focus elsewhere (the screen itself), so that presenting the window shows.
    const root = /Window id: (0x[0-9a-f]+)/.exec(spawnSync("xwininfo", ["-root"], { encoding: "utf8" }).stdout)?.[1];
    xdotool("windowfocus", String(Number(root)));
    expect(focusedWindow()).not.toBe(window!.id);

    // Another home for the second launch: anything it stored would show up there.
    const elsewhere = await newAppHome();
    const again = await launchAgain(elsewhere);
    expect(again.status, again.output).toBe(0);
    expect(readdirSync(elsewhere.dataHome)).toEqual([]);
    expect(readdirSync(elsewhere.cacheHome)).toEqual([]);

    expect(applicationProcesses()).toEqual(processesBefore);
    expect(findWindows(WINDOW_TITLE).map((found) => found.id)).toEqual([window!.id]);
    await first.browser.waitUntil(() => focusedWindow() === window!.id, {
      timeout: 10_000,
      timeoutMsg: "the first window was not presented",
    });

    // The first instance goes on storing; nothing was lost to the second.
    await first.browser.url(`${APP_ORIGIN}/`);
    await createGroup(first.browser, "Après");
    expect(await first.stop()).toBe(true);
    const restarted = await launchApp({ home });
    await waitForInterface(restarted.browser);
    expect((await storedGroups(restarted.browser)).map((group) => group.name).sort()).toEqual(["Après", "Avant"]);
  });
});

let foreign: Server | undefined;
afterEach(async () => {
  // The view may hold a connection open without sending a request on it: close it too.
  foreign?.closeAllConnections();
  await new Promise<void>((resolve) => (foreign ? foreign.close(() => resolve()) : resolve()));
  foreign = undefined;
});

/** A foreign site on loopback that counts the requests it gets. */
async function foreignSite(): Promise<{ url: string; hits: () => number }> {
  let hits = 0;
  foreign = createServer((_request, response) => {
    hits += 1;
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end("<!doctype html><title>Ailleurs</title><p>Une autre page</p>");
  });
  await new Promise<void>((resolve) => foreign?.listen(0, "127.0.0.1", resolve));
  const address = foreign.address();
  if (address === null || typeof address !== "object") throw new Error("no port");
  return { url: `http://127.0.0.1:${address.port}/`, hits: () => hits };
}

/**
 * Makes a recorder the user's handler of http(s) addresses for an application run in `home`: a
 * desktop entry whose program writes each address it is given to the file answered.
 */
function recordBrowserOpenings(home: AppHome): string {
  const applications = join(home.dataHome, "applications");
  mkdirSync(applications, { recursive: true });
  const record = join(home.dataHome, "opened.txt");
  const program = join(home.dataHome, "record-address.sh");
  writeFileSync(program, `#!/bin/sh\nprintf '%s\\n' "$1" >> '${record}'\n`);
  chmodSync(program, 0o755);
  writeFileSync(
    join(applications, "record-address.desktop"),
    [
      "[Desktop Entry]",
      "Type=Application",
      "Name=Recorder",
      `Exec=${program} %u`,
      "MimeType=x-scheme-handler/http;x-scheme-handler/https;",
      "",
    ].join("\n"),
  );
  writeFileSync(
    join(applications, "mimeapps.list"),
    "[Default Applications]\nx-scheme-handler/http=record-address.desktop\nx-scheme-handler/https=record-address.desktop\n",
  );
  return record;
}

function opened(record: string): string[] {
  return existsSync(record) ? readFileSync(record, "utf8").split("\n").filter(Boolean) : [];
}

describe("navigation", () => {
  it("keeps the application's document through scripts, links, forms and new windows", async () => {
    const site = await foreignSite();
    const home = await newAppHome();
    const record = recordBrowserOpenings(home);
    const { browser } = await launchApp({ home });
    await waitForInterface(browser);
    const start = `${APP_ORIGIN}/`;

    // Each attempt runs a moment after the script that sets it up has answered, so that the
    // driver does not wait for a load that never comes.
    const attempts: [string, (target: string) => void][] = [
      ["script", (target) => void setTimeout(() => (window.location.href = target), 10)],
      [
        "link",
        (target) => {
          const link = document.createElement("a");
          link.href = target;
          link.id = "away";
          link.textContent = "Ailleurs";
          document.body.prepend(link);
        },
      ],
      [
        "form",
        (target) => {
          const form = document.createElement("form");
          form.action = target;
          form.method = "post";
          document.body.append(form);
          setTimeout(() => form.submit(), 10);
        },
      ],
      ["new window", (target) => void setTimeout(() => window.open(target), 10)],
      [
        "data document",
        () => void setTimeout(() => (window.location.href = "data:text/html,<title>Ailleurs</title>"), 10),
      ],
    ];
    for (const [kind, attempt] of attempts) {
      await browser.execute(attempt, site.url);
      if (kind === "link") await browser.$("#away").click();
      await browser.pause(1_000);
      expect(await browser.getUrl(), kind).toBe(start);
      expect(await browser.getTitle(), kind).not.toBe("Ailleurs");
      expect(await browser.getWindowHandles(), kind).toHaveLength(1);
      await browser.execute(() => document.getElementById("away")?.remove());
    }
    expect(site.hits()).toBe(0);
    expect(opened(record)).toEqual([]);
    // The application is still there and working.
    await browser.$(GROUPS_HEADING).waitForDisplayed({ timeout: 10_000 });
  });

  it("hands the application's own site to the browser, by link or middle click, and stays", async () => {
    const home = await newAppHome();
    const record = recordBrowserOpenings(home);
    const { browser } = await launchApp({ home });
    await waitForInterface(browser);
    const site = buildSetting("HOTTELUNE_SITE_URL") ?? "";
    expect(site).toMatch(/^https?:\/\//);
    await browser.execute((target: string) => {
      const link = document.createElement("a");
      link.href = target;
      link.id = "site";
      link.textContent = "Le site";
      document.body.prepend(link);
    }, `${site}/aide`);
    await browser.$("#site").click();
    await browser.waitUntil(() => opened(record).length === 1, { timeout: 15_000, timeoutMsg: "nothing was opened" });
    // A middle click asks for a new window, which the application never opens.
    await browser.$("#site").click({ button: "middle" });
    await browser.waitUntil(() => opened(record).length === 2, {
      timeout: 15_000,
      timeoutMsg: `opened: ${opened(record).join(", ")}`,
    });
    expect(opened(record)).toEqual([`${site}/aide`, `${site}/aide`]);
    expect(await browser.getUrl()).toBe(`${APP_ORIGIN}/`);
    expect(await browser.getWindowHandles()).toHaveLength(1);
  });
});

describe("dates", () => {
  it("orders the date fields day, month, year whatever the system's locale", async () => {
    const { browser } = await launchApp({ env: { LANG: "C.UTF-8", LC_ALL: "C.UTF-8" } });
    await waitForInterface(browser);
    expect(await browser.execute(() => navigator.language)).toBe("fr-FR");
    await browser.execute(() => {
      const field = document.createElement("input");
      field.type = "date";
      field.id = "jour";
      document.body.prepend(field);
      field.focus();
    });
    // Typed in the order the field shows its parts: 24, then 12, then 2026.
    const [window] = findWindows(WINDOW_TITLE);
    pressKeys(window!.id, ["2", "4", "Right", "1", "2", "Right", "2", "0", "2", "6"]);
    await browser.pause(500);
    expect(await browser.$("#jour").getValue()).toBe("2026-12-24");
  });
});
