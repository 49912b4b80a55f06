// SPDX-License-Identifier: MIT
// A group saved to a file through the system's save dialog, and brought back on another
// computer (a fresh data folder) with « Importer un groupe »: the same group, without its draw.
// Files that are not such a group are refused with a message and change nothing.
import { existsSync, readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { newAppHome, sleep, windowIds, xdotool, type AppHome, type RunningApp } from "./harness.ts";
import { byRole, startOnGroupsList } from "./steps.ts";

const P = [
  "11111111-1111-4111-8111-111111111111",
  "22222222-2222-4222-8222-222222222222",
  "33333333-3333-4333-8333-333333333333",
];
const GROUP = {
  id: "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
  name: "Noël des Martin",
  createdAt: 1797000000000,
  participants: [
    { id: P[0], firstName: "Marie", lastName: "Martin", email: "marie@example.com" },
    { id: P[1], firstName: "Paul", lastName: "Martin", email: "paul@example.com" },
    { id: P[2], firstName: "Léa", lastName: "", email: "lea@example.com" },
  ],
  exclusions: [{ id: "eeeeeeee-eeee-4eee-8eee-eeeeeeeeeeee", a: P[0], b: P[1] }],
  options: { budget: "30 €", eventDate: "2026-12-24", message: "Rendez-vous chez Mamie !", avoidPrevious: false },
  draw: {
    id: "dddddddd-dddd-4ddd-8ddd-dddddddddddd",
    at: 1797100000000,
    pairs: { [P[0]!]: P[2], [P[2]!]: P[1], [P[1]!]: P[0] },
    status: { [P[0]!]: "sent", [P[1]!]: "sent", [P[2]!]: "sent" },
    errors: {},
  },
  previousPairs: { [P[0]!]: P[1], [P[1]!]: P[2], [P[2]!]: P[0] },
};

function start(home: AppHome): Promise<RunningApp> {
  return startOnGroupsList({ home });
}

/** Answers the save dialog titled `title` with a full path typed into its name field. */
async function answerSaveDialog(title: string, path: string): Promise<void> {
  const deadline = Date.now() + 20_000;
  let id: string | undefined;
  while ((id = windowIds(title)[0]) === undefined) {
    if (Date.now() > deadline) throw new Error(`no dialog "${title}"`);
    await sleep(200);
  }
  // Let the dialog settle (its name field takes the focus once shown) before typing.
  await sleep(500);
  xdotool("windowfocus", "--sync", id, "key", "ctrl+a");
  xdotool("windowfocus", "--sync", id, "type", "--delay", "20", path);
  xdotool("windowfocus", "--sync", id, "key", "Return");
}

/** Chooses `file` in the import's file field, as the system's file chooser would. */
async function chooseImportFile(browser: WebdriverIO.Browser, file: string): Promise<void> {
  const input = await browser.$('input[type="file"][accept=".json,application/json"]').getElement();
  await browser.elementSendKeys(input.elementId, file);
}

async function alertText(browser: WebdriverIO.Browser, role: "status" | "alert"): Promise<string> {
  const line = browser.$(`.group-import [role="${role}"]`);
  await line.waitForDisplayed({ timeout: 10_000 });
  return line.getText();
}

describe("a group saved to a file", () => {
  it("comes back the same on a fresh data folder, without its draw", async () => {
    const home = await newAppHome();
    const seeding = await start(home);
    // A group with a draw and earlier pairs, as stored after a real draw.
    await seeding.browser.execute(
      (text: string) => {
        localStorage.setItem("hottelune.groups", text);
        localStorage.setItem("hottelune.revisions", JSON.stringify({ "hottelune.groups": 1000 }));
      },
      JSON.stringify([GROUP]),
    );
    await seeding.stop();

    const first = await start(home);
    await first.browser.$(byRole("heading", GROUP.name)).click();
    await first.browser.$(`h1=${GROUP.name}`).waitForDisplayed({ timeout: 10_000 });
    const file = join(home.dataHome, "Noël des Martin.hottelune.json");
    await first.browser.$(byRole("button", "Exporter le groupe")).click();
    await answerSaveDialog("Exporter le groupe", file);
    await first.browser.waitUntil(() => existsSync(file), { timeout: 10_000, timeoutMsg: "no exported file" });
    await first.browser
      .$(`p=Groupe exporté dans « Noël des Martin.hottelune.json ».`)
      .waitForDisplayed({ timeout: 10_000 });
    await first.stop();

    const text = readFileSync(file, "utf8");
    for (const secret of [...P, GROUP.draw.id, GROUP.id, "pairs", "status", "token"])
      expect(text).not.toContain(secret);
    expect(JSON.parse(text)).toEqual({
      format: "hottelune-groupe",
      version: 2,
      name: GROUP.name,
      participants: GROUP.participants.map(({ firstName, lastName, email }) => ({ firstName, lastName, email })),
      exclusions: [{ a: "marie@example.com", b: "paul@example.com" }],
      households: [],
      options: { ...GROUP.options, avoidDepth: 1, noMutual: false, singleLoop: false },
    });

    const elsewhere = await start(await newAppHome());
    await chooseImportFile(elsewhere.browser, file);
    expect(await alertText(elsewhere.browser, "status")).toBe("Groupe « Noël des Martin » importé : 3 participants.");
    const [imported] = await elsewhere.browser.execute(
      () => JSON.parse(localStorage.getItem("hottelune.groups") ?? "[]") as (typeof GROUP)[],
    );
    expect(imported).toMatchObject({
      name: GROUP.name,
      participants: GROUP.participants.map(({ firstName, lastName, email }) => ({ firstName, lastName, email })),
      options: GROUP.options,
      draw: null,
      previousPairs: null,
    });
    const ids = new Map(imported!.participants.map((participant) => [participant.email, participant.id]));
    expect(imported!.exclusions.map(({ a, b }) => [a, b])).toEqual([
      [ids.get("marie@example.com"), ids.get("paul@example.com")],
    ]);
    await elsewhere.browser.$(byRole("heading", GROUP.name)).click();
    await elsewhere.browser.$(byRole("heading", "Tirage au sort")).waitForDisplayed({ timeout: 10_000 });
    expect(await elsewhere.browser.$("li*=Marie Martin").isExisting()).toBe(true);
  });

  it("refuses a malformed, an oversized and a hostile file with a message, and changes nothing", async () => {
    const home = await newAppHome();
    const app = await start(home);
    const files: [string, string, string][] = [
      ["malformed.json", '{"format":"hottelune-groupe","version":1,"name":"X",', "son contenu est illisible"],
      ["oversized.json", JSON.stringify({ format: "hottelune-groupe", pad: "x".repeat(70_000) }), "trop volumineux"],
      [
        "hostile.json",
        JSON.stringify({
          format: "hottelune-groupe",
          version: 1,
          name: "Piège",
          ["__proto__"]: { polluted: true },
          participants: [
            { firstName: "Eve", lastName: "", email: "eve@example.com" },
            { firstName: "<img src=x onerror=alert(1)>", lastName: "", email: "not an address" },
          ],
          exclusions: [],
          options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
          draw: GROUP.draw,
        }),
        "Participant n° 2 : Adresse email invalide",
      ],
    ];
    for (const [name, content, reason] of files) {
      const file = join(home.dataHome, name);
      writeFileSync(file, content);
      await chooseImportFile(app.browser, file);
      expect(await alertText(app.browser, "alert")).toContain(reason);
    }
    expect(await app.browser.$("p=Aucun groupe pour l'instant.").isDisplayed()).toBe(true);
    expect(await app.browser.execute(() => localStorage.getItem("hottelune.groups"))).toBe("[]");
    expect(await app.browser.execute(() => "polluted" in {})).toBe(false);
    await app.stop();
  });
});
