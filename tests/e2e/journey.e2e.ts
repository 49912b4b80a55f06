// SPDX-License-Identifier: MIT
// The whole journey of an organizer, in the real application against the local stand-in of the
// service: a verified address, a group of 15 imported from a spreadsheet's CSV file, two
// exclusions, a draw sent in two batches and read back from the e-mails themselves, a restart on
// the same data, then a new draw that avoids the previous pairs. Every stage leaves a screenshot
// in tests/e2e/artifacts/.
import { copyFileSync, mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  WINDOW_TITLE,
  artifactPath,
  captureWindow,
  findWindows,
  keepScreenshot,
  newAppHome,
  sleep,
  startStandin,
  type AppHome,
  type RunningApp,
} from "./harness.ts";
import { drawMails, type DrawMail } from "./mailbox.ts";
import {
  IMPORT_TOGGLE,
  LAUNCH,
  LIST_FIELD,
  addExclusions,
  byRole,
  confirmNativeDialog,
  createGroup,
  drawRowTexts,
  pasteList,
  sendRequests,
  startOnGroupsList,
  storedGroups,
  verifyOrganizer,
  waitForAllSent,
} from "./steps.ts";

const ORGANIZER = { name: "Claire Noël", email: "claire.noel@example.com" };
const GROUP = "Famille Lefèvre";

/** The family, as a spreadsheet holds it: first name, last name, address. */
const PEOPLE: readonly (readonly [string, string, string])[] = [
  ["Élodie", "Lefèvre", "elodie.lefevre@example.com"],
  ["François", "Lefèvre", "francois.lefevre@example.com"],
  ["Zoé", "Lefèvre", "zoe.lefevre@example.com"],
  ["Noël", "Garnier", "noel.garnier@example.com"],
  ["Hélène", "Garnier", "helene.garnier@example.com"],
  ["Jérôme", "Faure", "jerome.faure@example.com"],
  ["Anaïs", "Faure", "anais.faure@example.com"],
  ["Thomas", "Girard", "thomas.girard@example.com"],
  ["Sophie", "Girard", "sophie.girard@example.com"],
  ["Maël", "Bonnet", "mael.bonnet@example.com"],
  ["Agathe", "Bonnet", "agathe.bonnet@example.com"],
  ["Léon", "Mercier", "leon.mercier@example.com"],
  ["Inès", "Mercier", "ines.mercier@example.com"],
  ["Cécile", "Blanc", "cecile.blanc@example.com"],
  ["Benoît", "Blanc", "benoit.blanc@example.com"],
];
const fullName = (person: readonly [string, string, string]) => `${person[0]} ${person[1]}`;
const EXCLUSIONS: readonly (readonly [string, string])[] = [
  ["Élodie Lefèvre", "François Lefèvre"],
  ["Hélène Garnier", "Noël Garnier"],
];

/** The list saved "CSV UTF-8 (séparateur : point-virgule)": byte order mark, header, CRLF. */
function spreadsheetCsv(): Buffer {
  const lines = ["Prénom;Nom;Email", ...PEOPLE.map((person) => person.join(";"))];
  return Buffer.from("\uFEFF" + lines.join("\r\n") + "\r\n", "utf8");
}

function shot(browser: WebdriverIO.Browser, name: string): Promise<string> {
  return keepScreenshot(browser, `journey-${name}`);
}

function start(home: AppHome): Promise<RunningApp> {
  return startOnGroupsList({ home });
}

/**
 * The assignment the e-mails of one draw tell, giver's address → receiver's name, after checking
 * that each e-mail names exactly one receiver, the same in both its parts, and that each giver
 * has exactly one e-mail.
 */
function assignmentFromMails(mails: DrawMail[]): Map<string, string> {
  const assignment = new Map<string, string>();
  for (const mail of mails) {
    expect(mail.receivers, mail.file).toHaveLength(1);
    expect(mail.htmlReceivers, mail.file).toEqual(mail.receivers);
    expect(assignment.has(mail.to), `two e-mails for ${mail.to}`).toBe(false);
    assignment.set(mail.to, mail.receivers[0]!);
  }
  return assignment;
}

/** Checks a draw's assignment against the group: everyone gives once and receives once, soundly. */
function expectValidAssignment(assignment: Map<string, string>): void {
  const nameOf = new Map(PEOPLE.map((person) => [person[2], fullName(person)]));
  expect([...assignment.keys()].sort()).toEqual([...nameOf.keys()].sort());
  expect([...assignment.values()].sort()).toEqual([...nameOf.values()].sort());
  for (const [giver, receiver] of assignment) {
    const giverName = nameOf.get(giver)!;
    expect(receiver, `${giverName} draws themselves`).not.toBe(giverName);
    for (const pair of EXCLUSIONS) {
      expect([giverName, receiver].sort(), `${giverName} draws an excluded partner`).not.toEqual([...pair].sort());
    }
  }
}

/** Launches the draw, confirmed in the host's dialog, and waits until all 15 e-mails are sent. */
async function drawAndSend(browser: WebdriverIO.Browser): Promise<void> {
  // The list grows with the page: the panel's button is brought to the middle of the window, out
  // from under the sticky top bar, before it is pressed.
  const launch = browser.$(LAUNCH);
  await launch.scrollIntoView({ block: "center" });
  await launch.click();
  await confirmNativeDialog();
  await waitForAllSent(browser, PEOPLE.length);
}

describe("the whole journey", () => {
  it(
    "verifies, imports a spreadsheet's file, draws, sends, survives a restart and draws anew",
    { timeout: 300_000 },
    async () => {
      const standin = await startStandin({ args: ["--test-control"] });
      const home = await newAppHome();
      let app = await start(home);
      let browser = app.browser;

      // The organizer's address, verified with the code the stand-in "mailed".
      await verifyOrganizer(browser, standin, ORGANIZER);
      await shot(browser, "01-organizer-verified");
      await createGroup(browser, GROUP);

      // The spreadsheet's file, chosen with "Choisir un fichier…": its input is hidden behind the
      // button, and WebDriver gives the file to that very input, as the file chooser would.
      const folder = mkdtempSync(join(tmpdir(), "hottelune-journey-"));
      try {
        const csv = join(folder, "famille.csv");
        writeFileSync(csv, spreadsheetCsv());
        await browser.$(IMPORT_TOGGLE).click();
        await browser.$(byRole("button", "Choisir un fichier…")).waitForDisplayed({ timeout: 5_000 });
        await browser.$("input[type=file]").addValue(csv);
        await browser.waitUntil(async () => (await browser.$(LIST_FIELD).getValue()) !== "", {
          timeout: 10_000,
          timeoutMsg: "the chosen file was not loaded",
        });
        await shot(browser, "02-file-loaded");
        await browser.$(byRole("button", "Ajouter ces personnes")).click();
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }
      // A full group: the import gives way to the notice of the maximum.
      await browser.$("p*=Ce groupe a atteint 15 participants").waitForDisplayed({ timeout: 5_000 });
      expect(await browser.$(".card-title .badge").getText()).toBe("15");
      let [group] = await storedGroups(browser);
      // Neither the byte order mark nor the header line nor a carriage return became a participant.
      expect(group!.participants.map((p) => [p.firstName, p.lastName, p.email])).toEqual(PEOPLE.map((p) => [...p]));

      await addExclusions(browser, EXCLUSIONS);
      await shot(browser, "03-group-ready");

      // The draw, sent in two batches of at most 10.
      await drawAndSend(browser);
      await shot(browser, "04-first-draw-sent");
      expect((await sendRequests(standin)).map((request) => request.items.length)).toEqual([10, 5]);

      // The e-mails in the mailbox folder: 15, each naming one receiver, forming a sound draw.
      let mails = drawMails(standin.mailboxDir);
      expect(mails).toHaveLength(15);
      const firstAssignment = assignmentFromMails(mails);
      expectValidAssignment(firstAssignment);
      [group] = await storedGroups(browser);
      const firstDraw = group!.draw!;
      expect(Object.values(firstDraw.status)).toEqual(Array(15).fill("sent"));
      // Once the sending ends the screen asks the service once who confirmed receipt: nobody yet.
      await browser.waitUntil(async () => (await storedGroups(browser))[0]!.draw!.receipts !== undefined, {
        timeout: 10_000,
        timeoutMsg: "the receipts were never asked for after the sending",
      });

      // A restart on the same data directory: the group, its draw and its statuses are there.
      expect(await app.stop()).toBe(true);
      app = await start(home);
      browser = app.browser;
      const card = browser.$(`a.group-card*=${GROUP}`);
      await card.waitForDisplayed({ timeout: 10_000 });
      // The organizer's token comes back from the session's keyring; a session without a Secret
      // Service keeps it for one run only, and the organizer verifies again, as a person would.
      await sleep(1000);
      if (await browser.$(byRole("heading", "Qui organise ?")).isExisting()) {
        await verifyOrganizer(browser, standin, ORGANIZER);
      }
      expect(await card.$("p.count").getText()).toBe("15 participants · 0/15 reçus");
      await shot(browser, "05-restarted-groups");
      await card.click();
      await browser.$(byRole("heading", GROUP)).waitForDisplayed({ timeout: 10_000 });
      await waitForAllSent(browser, 15);
      for (const [a, b] of EXCLUSIONS) expect(await browser.$(`span*=${a} ↔ ${b}`).isDisplayed()).toBe(true);
      const [restored] = await storedGroups(browser);
      expect(restored!.draw).toEqual(firstDraw);
      expect(restored!.exclusions).toEqual(group!.exclusions);
      await shot(browser, "06-restarted-group");

      await browser.$(byRole("button", "Nouveau tirage")).click();
      await confirmNativeDialog({ destructive: true });
      await browser.$(LAUNCH).waitForDisplayed({ timeout: 10_000 });
      const avoid = browser.$(byRole("checkbox", /^Éviter les paires du tirage précédent /));
      if (!(await avoid.isSelected())) await avoid.click();
      expect(await avoid.isSelected()).toBe(true);
      await shot(browser, "07-new-draw-avoiding-previous");
      if ((await storedGroups(browser))[0]!.options.avoidPrevious !== true) throw new Error("the option was not kept");

      const before = mails.length;
      await drawAndSend(browser);
      await shot(browser, "08-second-draw-sent");
      mails = drawMails(standin.mailboxDir);
      expect(mails).toHaveLength(before + 15);
      const secondAssignment = assignmentFromMails(mails.slice(before));
      expectValidAssignment(secondAssignment);
      for (const [giver, receiver] of secondAssignment) {
        expect(receiver, `${giver} drew the same person again`).not.toBe(firstAssignment.get(giver));
      }
      expect(await drawRowTexts(browser)).toHaveLength(15);
    },
  );

  it(
    "shows a small group's finished sending, kept as the picture of the group screen",
    { timeout: 180_000 },
    async () => {
      const standin = await startStandin();
      const { browser } = await start(await newAppHome());
      await verifyOrganizer(browser, standin, ORGANIZER);
      await createGroup(browser, "Noël en famille 2026");
      await browser.$(IMPORT_TOGGLE).click();
      const few = PEOPLE.slice(0, 6);
      await pasteList(browser, few.map((person) => person.join(";")).join("\n"));
      await browser.$(byRole("button", "Ajouter ces personnes")).click();
      await browser.$("p.alert-info=6 participants ajoutés.").waitForDisplayed({ timeout: 5_000 });
      // The import closes again, as a person would leave it once done.
      await browser.$(byRole("button", "Fermer")).click();
      await addExclusions(browser, [EXCLUSIONS[0]!, ["Hélène Garnier", "Noël Garnier"]]);
      await browser.$(byRole("textbox", "Budget conseillé")).setValue("30 €");
      await browser.execute(
        (element) => {
          const date = element as unknown as HTMLInputElement;
          date.value = "2026-12-24";
          date.dispatchEvent(new Event("input", { bubbles: true }));
        },
        await browser.$("input[type=date]"),
      );
      await browser
        .$(byRole("textbox", "Votre message aux participants (facultatif)"))
        .setValue("On se retrouve chez Mamie le 24 au soir !");
      await browser.$(LAUNCH).click();
      await confirmNativeDialog();
      await waitForAllSent(browser, few.length);
      expect(drawMails(standin.mailboxDir)).toHaveLength(few.length);

      expect((await storedGroups(browser))[0]!.options).toMatchObject({ budget: "30 €", eventDate: "2026-12-24" });

      // The whole window, menu bar included, at its default size.
      await browser.setWindowSize(1280, 840);
      await browser.execute(() => window.scrollTo(0, 0));
      await sleep(500);
      const [main] = findWindows(WINDOW_TITLE);
      expect(main).toMatchObject({ width: 1280, height: 840 });
      const file = artifactPath("journey-group-screen");
      expect(await captureWindow(file)).toBe(true);
      // Asked for, the picture replaces the one the README shows.
      const target = process.env.HOTTELUNE_GROUP_SCREENSHOT;
      if (target) copyFileSync(file, target);
    },
  );
});
