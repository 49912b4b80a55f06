// SPDX-License-Identifier: MIT
// The draw rules beyond pair exclusions, in the real application against the local stand-in of
// the service: households added, renamed and removed on the group screen, no mutual pairs, then
// four draws in a row, each looking one draw further back, every one read back from the e-mails
// the stand-in left in its mailbox; and a group of three whose two past draws cannot both be
// avoided, where the draw panel offers to look back less far. Screenshots of the new controls go
// to tests/e2e/artifacts/.
import { describe, expect, it } from "vitest";
import { keepScreenshot, newAppHome, startStandin } from "./harness.ts";
import { drawMails, type DrawMail } from "./mailbox.ts";
import {
  IMPORT_TOGGLE,
  LAUNCH,
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
  pasteList,
  startOnGroupsList,
  storedGroups,
  verifyOrganizer,
  waitForAllSent,
} from "./steps.ts";
import { audit, focused } from "./screen-reader.ts";

type Browser = WebdriverIO.Browser;
type Selector = ReturnType<typeof byRole>;

const ORGANIZER = { name: "Claire Noël", email: "claire.noel@example.com" };

const PEOPLE: readonly (readonly [string, string, string])[] = [
  ["Élodie", "Martin", "elodie.martin@example.com"],
  ["François", "Martin", "francois.martin@example.com"],
  ["Zoé", "Martin", "zoe.martin@example.com"],
  ["Noël", "Dupont", "noel.dupont@example.com"],
  ["Hélène", "Dupont", "helene.dupont@example.com"],
  ["Jérôme", "Faure", "jerome.faure@example.com"],
  ["Anaïs", "Faure", "anais.faure@example.com"],
  ["Thomas", "Girard", "thomas.girard@example.com"],
  ["Sophie", "Bonnet", "sophie.bonnet@example.com"],
  ["Léon", "Mercier", "leon.mercier@example.com"],
];
// Imported with the others, put in a household, then taken out of the group before any draw.
const GUEST = ["Paul", "Bonnet", "paul.bonnet@example.com"] as const;
const MARTIN = ["Élodie Martin", "François Martin", "Zoé Martin"];
const DUPONT = ["Noël Dupont", "Hélène Dupont"];

const TRIO: readonly (readonly [string, string, string])[] = [
  ["Jean", "Roux", "jean.roux@example.com"],
  ["Lou", "Petit", "lou.petit@example.com"],
  ["Inès", "Blanc", "ines.blanc@example.com"],
];

const DEPTH_IMPOSSIBLE =
  "Impossible d'éviter toutes les paires des tirages précédents choisis avec ces règles : regardez moins loin en arrière.";

/**
 * Brings the element to the middle of the window, as the page itself scrolls: the sticky top bar
 * covers the top of the window, and WebDriver's own scrolling would leave controls below the
 * fold, or under the bar, where its clicks do not reach them.
 */
async function bringIntoView(browser: Browser, selector: Selector | string): Promise<WebdriverIO.Element> {
  const element = (await browser.$(selector)) as unknown as WebdriverIO.Element;
  await element.waitForExist({ timeout: 10_000 });
  await browser.execute((target) => (target as unknown as HTMLElement).scrollIntoView({ block: "center" }), element);
  return element;
}

/** Clicks a control once it is in the middle of the window. */
async function press(browser: Browser, selector: Selector | string): Promise<void> {
  const element = await bringIntoView(browser, selector);
  await element.waitForClickable({ timeout: 10_000 });
  await element.click();
}

/** The assignment one draw's e-mails tell, giver's name → receiver's name, one e-mail a giver. */
function assignmentFromMails(
  mails: DrawMail[],
  people: readonly (readonly [string, string, string])[],
): Map<string, string> {
  const nameOf = new Map(people.map(([first, last, email]) => [email, `${first} ${last}`]));
  const assignment = new Map<string, string>();
  for (const mail of mails) {
    expect(mail.receivers, mail.file).toHaveLength(1);
    expect(mail.htmlReceivers, mail.file).toEqual(mail.receivers);
    const giver = nameOf.get(mail.to)!;
    expect(giver, `an e-mail to ${mail.to}`).toBeDefined();
    expect(assignment.has(giver), `two e-mails for ${giver}`).toBe(false);
    assignment.set(giver, mail.receivers[0]!);
  }
  expect([...assignment.keys()].sort()).toEqual([...nameOf.values()].sort());
  expect([...assignment.values()].sort()).toEqual([...nameOf.values()].sort());
  return assignment;
}

/** Launches the draw, confirmed in the host's dialog, and reads its e-mails from the mailbox. */
async function drawAndRead(
  browser: Browser,
  mailboxDir: string,
  people: readonly (readonly [string, string, string])[],
): Promise<Map<string, string>> {
  const before = drawMails(mailboxDir).length;
  await press(browser, LAUNCH);
  await confirmNativeDialog();
  await waitForAllSent(browser, people.length);
  await browser.waitUntil(async () => drawMails(mailboxDir).length >= before + people.length, {
    timeout: 20_000,
    timeoutMsg: "the draw's e-mails did not all reach the mailbox",
  });
  const mails = drawMails(mailboxDir);
  expect(mails).toHaveLength(before + people.length);
  return assignmentFromMails(mails.slice(before), people);
}

/** Closes the draw with « Nouveau tirage », confirmed, and waits for the launch button. */
async function newDraw(browser: Browser): Promise<void> {
  await press(browser, byRole("button", "Nouveau tirage"));
  await confirmNativeDialog({ destructive: true });
  await browser.$(LAUNCH).waitForDisplayed({ timeout: 10_000 });
}

const MEMBERS = byRole("group", "Membres");

/** Adds a household: its members ticked, its name typed, then its button or Enter in the name. */
async function addHousehold(
  browser: Browser,
  name: string,
  members: readonly string[],
  by: "button" | "Enter" = "button",
): Promise<void> {
  for (const member of members) {
    const box = await bringIntoView(browser, MEMBERS);
    await box.$(byRole("checkbox", member)).click();
  }
  const field = await bringIntoView(browser, byRole("textbox", "Nom du foyer"));
  await field.setValue(name);
  if (by === "Enter") await browser.keys(["Enter"]);
  else await press(browser, byRole("button", "Ajouter le foyer"));
  await browser.$(byRole("button", `Retirer le foyer ${name}`)).waitForExist({ timeout: 5_000 });
}

/**
 * Whether the focused control shows whole between the sticky top bar and the bottom of the
 * window, where the person pressing keys sees it.
 */
async function focusInSight(browser: Browser): Promise<boolean> {
  return browser.execute(() => {
    const element = document.activeElement;
    const bar = document.querySelector(".topbar");
    if (!element || element === document.body || !bar) return false;
    const box = element.getBoundingClientRect();
    return box.top >= bar.getBoundingClientRect().bottom && box.bottom <= window.innerHeight;
  });
}

/** axe-core's audit of the window as it is: it ran, and found nothing serious. */
async function expectAudited(browser: Browser, state: string): Promise<void> {
  // Cards and alerts fade and slide in: the screen is audited at rest, its colours final. The
  // snow's flakes run forever and are left out.
  await browser.waitUntil(
    () =>
      browser.execute(() =>
        document
          .getAnimations()
          .every(
            (animation) =>
              animation.playState !== "running" ||
              !document.querySelector(".shell")?.contains((animation.effect as KeyframeEffect | null)?.target ?? null),
          ),
      ),
    { timeout: 10_000, timeoutMsg: `${state} never came to rest` },
  );
  const report = await audit(browser);
  expect(report.passed, `axe-core ran on ${state}`).toBeGreaterThan(10);
  expect(report.policyViolations, `content policy on ${state}`).toEqual([]);
  expect(report.grave, `serious or critical violations on ${state}`).toEqual([]);
}

/** The households' list as read: each item's text, lines joined by " / ". */
async function householdRows(browser: Browser): Promise<string[]> {
  const list = await browser.$(byRole("list", "Foyers"));
  if (!(await list.isExisting())) return [];
  return browser.execute(
    (element) =>
      [...(element as unknown as HTMLElement).querySelectorAll("li .grow")].map((block) =>
        [...block.children].map((line) => (line.textContent ?? "").trim()).join(" / "),
      ),
    list,
  );
}

/** The participants free to join a household, as the members' checkboxes name them. */
async function freeMembers(browser: Browser): Promise<string[]> {
  return browser.execute(
    (element) =>
      [...(element as unknown as HTMLElement).querySelectorAll("label")].map((label) =>
        (label.textContent ?? "").trim(),
      ),
    await browser.$(MEMBERS),
  );
}

describe("households, past draws and no mutual pairs", () => {
  it(
    "are set on the group screen and honoured by the e-mails of four draws in a row",
    { timeout: 400_000 },
    async () => {
      const standin = await startStandin();
      const { browser } = await startOnGroupsList({ home: await newAppHome() });
      await verifyOrganizer(browser, standin, ORGANIZER);
      await createGroup(browser, "Noël des familles");
      await browser.$(IMPORT_TOGGLE).click();
      await pasteList(browser, [...PEOPLE, GUEST].map((person) => person.join(";")).join("\n"));
      await browser.$(byRole("button", "Ajouter ces personnes")).click();
      await browser.$("p=11 participants ajoutés.").waitForDisplayed({ timeout: 10_000 });
      await browser.$(byRole("button", "Fermer")).click();

      // Households: added with the button and with Enter, one renamed with Enter, a rename
      // abandoned with Escape, one removed.
      await bringIntoView(browser, byRole("heading", "Foyers"));
      expect(await browser.$("p=Aucun foyer.").isDisplayed()).toBe(true);
      await addHousehold(browser, "Les Martin", MARTIN);
      // The name field is ready for the next household.
      expect((await focused(browser)).name).toBe("Nom du foyer");
      await addHousehold(browser, "Dupont", DUPONT, "Enter");
      expect((await focused(browser)).name).toBe("Nom du foyer");
      await addHousehold(browser, "Les Bonnet", ["Sophie Bonnet", "Paul Bonnet"]);
      expect(await freeMembers(browser)).toEqual(["Jérôme Faure", "Anaïs Faure", "Thomas Girard", "Léon Mercier"]);

      await press(browser, byRole("button", "Renommer le foyer Dupont"));
      const field = browser.$(byRole("textbox", "Nouveau nom du foyer Dupont"));
      await field.waitForDisplayed({ timeout: 5_000 });
      expect((await focused(browser)).name).toBe("Nouveau nom du foyer Dupont");
      await field.clearValue();
      await field.setValue("Les Dupont");
      await browser.keys(["Enter"]);
      await browser.$(byRole("button", "Renommer le foyer Les Dupont")).waitForExist({ timeout: 5_000 });
      expect((await focused(browser)).name).toBe("Renommer le foyer Les Dupont");
      expect(await focusInSight(browser)).toBe(true);

      await browser.keys(["Enter"]);
      const again = browser.$(byRole("textbox", "Nouveau nom du foyer Les Dupont"));
      await again.waitForDisplayed({ timeout: 5_000 });
      await again.setValue("Oublié");
      await browser.keys(["Escape"]);
      await again.waitForExist({ reverse: true, timeout: 5_000 });
      expect((await focused(browser)).name).toBe("Renommer le foyer Les Dupont");
      expect(await focusInSight(browser)).toBe(true);

      await press(browser, byRole("button", "Retirer le foyer Les Martin"));
      await browser.$(byRole("button", "Retirer le foyer Les Martin")).waitForExist({ reverse: true, timeout: 5_000 });
      expect((await focused(browser)).name).toBe("Nom du foyer");
      expect(await focusInSight(browser)).toBe(true);
      await addHousehold(browser, "Les Martin", MARTIN);

      // Paul leaves the group: Sophie alone is no household, and may join another again.
      await press(browser, byRole("button", "Retirer Paul Bonnet"));
      await browser.$(byRole("button", "Retirer le foyer Les Bonnet")).waitForExist({ reverse: true, timeout: 5_000 });
      expect(await freeMembers(browser)).toEqual([
        "Jérôme Faure",
        "Anaïs Faure",
        "Thomas Girard",
        "Sophie Bonnet",
        "Léon Mercier",
      ]);

      // The list names each household and its members, for the eye and for a screen reader.
      expect(await householdRows(browser)).toEqual([
        "Les Dupont / Noël Dupont, Hélène Dupont",
        "Les Martin / Élodie Martin, François Martin, Zoé Martin",
      ]);
      await bringIntoView(browser, byRole("list", "Foyers"));
      await keepScreenshot(browser, "draw-rules-households");
      await expectAudited(browser, "the households");

      await press(browser, byRole("checkbox", /^Pas d'échange à deux/));
      await browser.waitUntil(async () => (await storedGroups(browser))[0]?.options.noMutual === true, {
        timeout: 5_000,
        timeoutMsg: "« Pas d'échange à deux » was not stored",
      });
      const [stored] = await storedGroups(browser);
      expect(stored!.households!.map((household) => household.name)).toEqual(["Les Dupont", "Les Martin"]);

      const depthChoice = byRole("combobox", "Tirages à éviter");
      const draws: Map<string, string>[] = [];
      for (let round = 1; round <= 4; round++) {
        if (round > 1) {
          await newDraw(browser);
          // How far back to look is offered once two draws are kept: look back at all of them.
          if (round === 2) {
            expect(await browser.$(byRole("checkbox", /^Éviter les paires du tirage précédent/)).isSelected()).toBe(
              true,
            );
            expect(await browser.$(depthChoice).isExisting()).toBe(false);
          } else {
            const depth = await bringIntoView(browser, depthChoice);
            await depth.selectByVisibleText(`les ${round - 1} derniers tirages`);
            await browser.waitUntil(async () => (await storedGroups(browser))[0]?.options.avoidDepth === round - 1, {
              timeout: 5_000,
              timeoutMsg: `the depth ${round - 1} was not stored`,
            });
            if (round === 4) {
              await bringIntoView(browser, byRole("heading", "Infos pour les participants"));
              await keepScreenshot(browser, "draw-rules-options");
              await expectAudited(browser, "the depth's choice");
            }
          }
        }
        const assignment = await drawAndRead(browser, standin.mailboxDir, PEOPLE);
        for (const [giver, receiver] of assignment) {
          expect(receiver, `${giver} draws themselves`).not.toBe(giver);
          for (const household of [MARTIN, DUPONT]) {
            expect(household.includes(giver) && household.includes(receiver), `${giver} draws ${receiver}`).toBe(false);
          }
          expect(assignment.get(receiver), `${giver} and ${receiver} draw each other`).not.toBe(giver);
          // Each draw avoids the pairs of every earlier one (up to three back).
          for (const earlier of draws.slice(-3)) {
            expect(earlier.get(giver), `${giver} draws ${receiver} again`).not.toBe(receiver);
          }
        }
        draws.push(assignment);
      }
      const [last] = await storedGroups(browser);
      expect(last!.options).toMatchObject({ avoidPrevious: true, avoidDepth: 3, noMutual: true });
    },
  );

  it(
    "offers, when the past draws chosen cannot all be avoided, the deepest that can",
    { timeout: 300_000 },
    async () => {
      const standin = await startStandin();
      const { browser } = await startOnGroupsList({ home: await newAppHome() });
      await verifyOrganizer(browser, standin, ORGANIZER);
      await createGroup(browser, "Trio");
      for (const [firstName, lastName, email] of TRIO) await addParticipant(browser, { firstName, lastName, email });

      // Three people have two assignments, the two circles: the second draw must take the other.
      const first = await drawAndRead(browser, standin.mailboxDir, TRIO);
      await newDraw(browser);
      const depthChoice = byRole("combobox", "Tirages à éviter");
      expect(await browser.$(depthChoice).isExisting()).toBe(false);
      const second = await drawAndRead(browser, standin.mailboxDir, TRIO);
      for (const [giver, receiver] of second) expect(first.get(giver)).not.toBe(receiver);
      await newDraw(browser);

      const depth = await bringIntoView(browser, depthChoice);
      expect(await depth.getValue()).toBe("1");
      await depth.selectByVisibleText("les 2 derniers tirages");
      const offer = browser.$(byRole("button", "Regarder seulement le dernier tirage"));
      await offer.waitForExist({ timeout: 10_000 });
      const warning = await browser.$(".draw-panel .alert-warn");
      expect(await warning.getAttribute("role")).toBe("status");
      const lines = await browser.execute(
        (element) =>
          [...(element as unknown as HTMLElement).children].map((line) =>
            (line.textContent ?? "").replace(/\s+/g, " ").trim(),
          ),
        warning,
      );
      expect(lines).toEqual([
        DEPTH_IMPOSSIBLE,
        "Un tirage est possible en regardant seulement le dernier tirage. Regarder seulement le dernier tirage",
      ]);
      expect(await browser.$(LAUNCH).isEnabled()).toBe(false);
      await bringIntoView(browser, ".draw-panel");
      await keepScreenshot(browser, "draw-rules-impossible-depth");
      await expectAudited(browser, "the offer of a shallower depth");

      await press(browser, byRole("button", "Regarder seulement le dernier tirage"));
      await offer.waitForExist({ reverse: true, timeout: 5_000 });
      expect(await browser.$(depthChoice).getValue()).toBe("1");
      expect(await browser.$(LAUNCH).isEnabled()).toBe(true);
      // The offer's button went; the launch button it made possible takes the focus.
      expect((await focused(browser)).name).toBe("Tirer au sort et envoyer les emails");
      expect(await focusInSight(browser)).toBe(true);

      // Looking back one draw only, the third draw is the first one again.
      const third = await drawAndRead(browser, standin.mailboxDir, TRIO);
      expect([...third].sort()).toEqual([...first].sort());
    },
  );
});
