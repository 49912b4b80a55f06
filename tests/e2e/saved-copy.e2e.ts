// SPDX-License-Identifier: MIT
// The groups survive what local storage does not: a damaged storage file, a storage folder that
// cannot be used, and the whole process tree killed right after a change.
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import { existsSync, readdirSync, readFileSync, rmSync, statSync, truncateSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { newAppHome, sleep, type AppHome, type RunningApp } from "./harness.ts";
import { GROUPS_HEADING, addParticipant, byRole, createGroup, fillParticipant, startOnGroupsList } from "./steps.ts";

function start(home: AppHome): Promise<RunningApp> {
  return startOnGroupsList({ home });
}

const APP_ID = "fr.ostrevo.hottelune";

function appData(home: AppHome): string {
  return join(home.dataHome, APP_ID);
}

function savedGroups(home: AppHome): { name: string; participants: { email: string }[] }[] {
  const file = join(appData(home), "saved", "groups.json");
  if (!existsSync(file)) return [];
  return (JSON.parse(readFileSync(file, "utf8")) as { value: { name: string; participants: { email: string }[] }[] })
    .value;
}

/** WebKit's local-storage database of the application's origin. */
function storageFile(home: AppHome): string {
  const folder = join(appData(home), "localstorage");
  const name = readdirSync(folder).find((file) => file.endsWith(".localstorage"));
  if (name === undefined) throw new Error(`no local-storage database in ${folder}: ${readdirSync(folder).join(", ")}`);
  return join(folder, name);
}

function noticeShown(browser: WebdriverIO.Browser, text: string): Promise<boolean> {
  return browser.execute(
    (wanted: string) =>
      [...document.querySelectorAll('[role="status"]')].some((line) => line.textContent?.includes(wanted)),
    text,
  );
}

/** Waits for the status line of the durable copy that contains `text`. */
async function waitForNotice(browser: WebdriverIO.Browser, text: string): Promise<void> {
  await browser.waitUntil(() => noticeShown(browser, text), { timeout: 10_000, timeoutMsg: `no notice "${text}"` });
}

const SEEDED = ["Famille Martin", "Collègues"];

/** Two groups made on the groups list, the first with one participant, all in the durable copy. */
async function seed(app: RunningApp): Promise<void> {
  const { browser } = app;
  for (const name of SEEDED) {
    await createGroup(browser, name);
    if (name === SEEDED[0]) {
      await addParticipant(browser, { firstName: "Marie", email: "marie@example.com" });
      await browser.$("div=marie@example.com").waitForDisplayed({ timeout: 10_000 });
    }
    await browser.$(byRole("main")).$(byRole("link", "Mes groupes")).click();
    await browser.$(GROUPS_HEADING).waitForDisplayed({ timeout: 10_000 });
  }
  await browser.waitUntil(() => savedGroups(app.home).length === SEEDED.length, {
    timeout: 10_000,
    timeoutMsg: "the durable copy did not get the groups",
  });
}

const DAMAGES: [string, (home: AppHome) => void][] = [
  [
    "garbage in the first 16 bytes",
    (home) => {
      const file = storageFile(home);
      const bytes = readFileSync(file);
      randomBytes(16).copy(bytes, 0);
      writeFileSync(file, bytes);
    },
  ],
  [
    "random bytes after the header",
    (home) => {
      const file = storageFile(home);
      const bytes = readFileSync(file);
      randomBytes(bytes.length - 100).copy(bytes, 100);
      writeFileSync(file, bytes);
    },
  ],
  [
    "the file cut in half",
    (home) => {
      const file = storageFile(home);
      truncateSync(file, Math.floor(statSync(file).size / 2));
    },
  ],
  [
    "flipped bytes in the second page",
    (home) => {
      const file = storageFile(home);
      const bytes = readFileSync(file);
      const pageSize = bytes.readUInt16BE(16) === 1 ? 65536 : bytes.readUInt16BE(16);
      for (let at = pageSize; at < Math.min(bytes.length, 2 * pageSize); at += 7) bytes[at] = (bytes[at] ?? 0) ^ 0xff;
      writeFileSync(file, bytes);
    },
  ],
  [
    "the storage folder replaced by a file",
    (home) => {
      const folder = join(appData(home), "localstorage");
      rmSync(folder, { recursive: true, force: true });
      writeFileSync(folder, "not a folder");
    },
  ],
];

describe("a damaged local storage", () => {
  it.each(DAMAGES)("gives every group back after %s, and says so", async (_, damage) => {
    const home = await newAppHome();
    const first = await start(home);
    await seed(first);
    expect(await first.stop()).toBe(true);
    // WebKit leaves the latest writes in SQLite's write-ahead log; SQLite folds them into the
    // database file at its next checkpoint, as it does on its own in the course of use. Done now,
    // so that the damage hits the data itself.
    const folded = spawnSync(
      "sqlite3",
      ["-cmd", ".timeout 20000", storageFile(home), "PRAGMA wal_checkpoint(TRUNCATE);"],
      {
        encoding: "utf8",
      },
    );
    expect(folded.status, folded.stderr).toBe(0);
    damage(home);
    const second = await start(home);
    for (const name of SEEDED) await second.browser.$(byRole("heading", name)).waitForDisplayed({ timeout: 15_000 });
    await waitForNotice(second.browser, "2 groupes ont été restaurés depuis la copie de secours");
    expect(await second.browser.$("p*=1 participant").isDisplayed()).toBe(true);
    await second.stop();
  });
});

describe("a killed process", () => {
  it("keeps a participant added 100 ms before the whole process tree is killed, 10 runs out of 10", async () => {
    const home = await newAppHome();
    let app = await start(home);
    await createGroup(app.browser, "Famille");
    const kept: string[] = [];
    let restored = 0;
    for (let run = 1; run <= 10; run++) {
      const email = `personne${run}@example.com`;
      await fillParticipant(app.browser, { firstName: `Personne ${run}`, email });
      await app.browser.$(byRole("button", "Ajouter")).click();
      // The click has been handled and the list redrawn when the command answers.
      const shown = Date.now();
      await sleep(100 - (Date.now() - shown));
      await app.kill();
      kept.push(email);

      app = await start(home);
      if (await noticeShown(app.browser, "1 groupe a été restauré")) restored++;
      const count = `${run} participant${run > 1 ? "s" : ""}`;
      await app.browser.$(byRole("heading", "Famille")).waitForDisplayed({ timeout: 15_000 });
      expect(await app.browser.$("p.count").getText()).toBe(count);
      await app.browser.$(byRole("heading", "Famille")).click();
      await app.browser.$("h1=Famille").waitForDisplayed({ timeout: 10_000 });
      for (const address of kept) expect(await app.browser.$(`div=${address}`).isExisting()).toBe(true);
    }
    await app.stop();
    // How often the web view's own storage had lost the change, for the record.
    console.log(`local storage lost the participant in ${restored} of 10 runs; the durable copy had it every time`);
  }, 600_000);
});
