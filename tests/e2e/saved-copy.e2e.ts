// SPDX-License-Identifier: MIT
// The groups survive what local storage does not: a damaged storage file, a storage folder that
// cannot be used, and the whole process tree killed right after a change. And a copy that is
// hostile or damaged never crashes the application nor replaces good data.
import { spawnSync } from "node:child_process";
import { randomBytes } from "node:crypto";
import {
  existsSync,
  lstatSync,
  mkdirSync,
  readdirSync,
  readFileSync,
  rmSync,
  statSync,
  symlinkSync,
  truncateSync,
  writeFileSync,
} from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { keepScreenshot, newAppHome, sleep, type AppHome, type RunningApp } from "./harness.ts";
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

/** A copy file of the groups as the host writes it, its members given as JSON texts. */
function copyFile(version: string, revision: string, value: string): string {
  return `{"format":"hottelune-saved-copy","version":${version},"key":"hottelune.groups","revision":${revision},"savedAt":1797249600000,"value":${value}}`;
}

/** One complete group named `name`, as the groups are stored. */
function storedGroup(name: string): string {
  return JSON.stringify({
    id: `id-${name}`,
    name,
    createdAt: 1,
    participants: [],
    exclusions: [],
    options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
    draw: null,
    previousPairs: null,
  });
}

const INTRUDER = `[${storedGroup("Intrus")}]`;
const UNREADABLE =
  "La copie de secours des groupes n'a pas pu être relue (endommagée, ou écrite par une autre version de Hottelune) : elle a été mise de côté.";

interface Hostile {
  /** Puts the hostile copy in place, the application stopped. */
  plant: (saved: string, outside: string) => void;
  /** The notice the next start shows. */
  notice: string;
  /** Whether the bad text is listed under « Données mises de côté » (a huge one stays on disk only). */
  listed: boolean;
}

const HOSTILE: [string, Hostile][] = [
  [
    "nested 100,000 deep",
    {
      plant: (saved) =>
        writeFileSync(join(saved, "groups.json"), copyFile("1", "9", "[".repeat(100_000) + "]".repeat(100_000))),
      notice: UNREADABLE,
      listed: true,
    },
  ],
  [
    "larger than any copy",
    {
      plant: (saved) =>
        writeFileSync(join(saved, "groups.json"), copyFile("1", "9", `["${"x".repeat(9 * 1024 * 1024)}"]`)),
      notice: UNREADABLE,
      listed: false,
    },
  ],
  [
    "of another version",
    {
      plant: (saved) => writeFileSync(join(saved, "groups.json"), copyFile("99", "1000000000000000", INTRUDER)),
      notice: UNREADABLE,
      listed: true,
    },
  ],
  [
    "of unusable items with a far higher revision",
    {
      plant: (saved) =>
        writeFileSync(join(saved, "groups.json"), copyFile("1", "1000000000000000", '[1,"x",null,{"id":"g"}]')),
      notice:
        "La copie de secours des groupes contenait des données inutilisables : elle a été mise de côté, et les données de l'application sont gardées.",
      listed: true,
    },
  ],
  [
    "of a negative revision",
    {
      plant: (saved) => writeFileSync(join(saved, "groups.json"), copyFile("1", "-1", INTRUDER)),
      notice: UNREADABLE,
      listed: true,
    },
  ],
  [
    "of a revision past 2^64",
    {
      plant: (saved) => writeFileSync(join(saved, "groups.json"), copyFile("1", "18446744073709551615", INTRUDER)),
      notice: UNREADABLE,
      listed: true,
    },
  ],
  [
    "with links planted for its folders and temporary file",
    {
      plant: (saved, outside) => {
        rmSync(join(saved, "versions"), { recursive: true, force: true });
        rmSync(join(saved, "set-aside"), { recursive: true, force: true });
        symlinkSync(outside, join(saved, "versions"));
        symlinkSync(outside, join(saved, "set-aside"));
        symlinkSync(join(outside, "victim.txt"), join(saved, ".groups.json.tmp"));
      },
      notice:
        "Des liens symboliques ont été trouvés dans le dossier de la copie de secours et retirés sans être suivis : .groups.json.tmp, versions, set-aside.",
      listed: false,
    },
  ],
];

describe("a hostile or damaged copy", () => {
  let home: AppHome;
  let outside: string;

  it("is seeded with two groups", async () => {
    home = await newAppHome();
    outside = join(home.dataHome, "outside");
    mkdirSync(outside);
    writeFileSync(join(outside, "victim.txt"), "untouched");
    const app = await start(home);
    await seed(app);
    expect(await app.stop()).toBe(true);
  });

  it.each(HOSTILE)("%s: starts with every group, sets the bad text aside and says so", async (what, hostile) => {
    const saved = join(appData(home), "saved");
    const groupsBefore = savedGroups(home).length;
    const asideBefore = new Set(existsSync(join(saved, "set-aside")) ? readdirSync(join(saved, "set-aside")) : []);
    hostile.plant(saved, outside);
    const app = await start(home);
    for (const name of SEEDED) await app.browser.$(byRole("heading", name)).waitForDisplayed({ timeout: 15_000 });
    await waitForNotice(app.browser, hostile.notice);
    await keepScreenshot(app.browser, `hostile-copy-${what}`);
    expect(await app.browser.$(byRole("heading", "Intrus")).isExisting()).toBe(false);
    expect(await noticeShown(app.browser, "restauré")).toBe(false);
    if (hostile.listed) {
      await app.browser.$(byRole("heading", "Données mises de côté")).waitForDisplayed({ timeout: 10_000 });
    }
    // A change is copied as usual, and only inside the copy's own folder.
    await createGroup(app.browser, `Après ${what}`);
    await app.browser.waitUntil(() => savedGroups(home).length === groupsBefore + 1, {
      timeout: 10_000,
      timeoutMsg: "the durable copy did not get the new group",
    });
    expect(await app.stop()).toBe(true);
    expect(readdirSync(outside)).toEqual(["victim.txt"]);
    expect(readFileSync(join(outside, "victim.txt"), "utf8")).toBe("untouched");
    for (const folder of ["versions", "set-aside"]) {
      const path = join(saved, folder);
      if (existsSync(path)) expect(lstatSync(path).isDirectory()).toBe(true);
    }
    // A new text set aside (older ones may have made room for it).
    if (hostile.listed) expect(readdirSync(join(saved, "set-aside")).some((name) => !asideBefore.has(name))).toBe(true);
  });

  it("takes a copy of a far higher revision, sets the groups it replaces aside, and says so", async () => {
    writeFileSync(join(appData(home), "saved", "groups.json"), copyFile("1", "1000000000000000", INTRUDER));
    const app = await start(home);
    await app.browser.$(byRole("heading", "Intrus")).waitForDisplayed({ timeout: 15_000 });
    await waitForNotice(
      app.browser,
      "1 groupe a été restauré depuis la copie de secours : les dernières modifications manquaient aux données de l'application, qui ont été mises de côté.",
    );
    await app.browser.$(byRole("heading", "Données mises de côté")).waitForDisplayed({ timeout: 10_000 });
    await keepScreenshot(app.browser, "newer-copy-taken");
    expect(await app.stop()).toBe(true);
    const aside = readdirSync(join(appData(home), "saved", "set-aside")).map((name) =>
      readFileSync(join(appData(home), "saved", "set-aside", name), "utf8"),
    );
    expect(aside.some((text) => SEEDED.every((name) => text.includes(`"name":"${name}"`)))).toBe(true);
  });
});
