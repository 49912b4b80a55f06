// SPDX-License-Identifier: MIT
// A family drawn on this computer in the real window: one participant without an address, no
// organizer and no service; each person sees their own result once, the list records it, a
// « Revoir » shows in the list, and a restart keeps all of it. After every step the page's text
// is read whole: outside the open reveal it never puts a giver and a receiver together.
import { describe, expect, it } from "vitest";
import { artifactPath, captureWindow, newAppHome, sleep } from "./harness.ts";
import { audit, focused } from "./screen-reader.ts";
import {
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
  startOnGroupsList,
  storedGroups,
  waitForTitle,
  type StoredGroup,
} from "./steps.ts";

type Browser = WebdriverIO.Browser;

const GROUP = "Noël chez Mamie";
const PEOPLE = [
  { firstName: "Jean", lastName: "Dupont", email: "jean@exemple.fr" },
  { firstName: "Lou", lastName: "Léger", email: "lou@exemple.fr" },
  { firstName: "Anaïs", lastName: "Noël", email: "anais@exemple.fr" },
] as const;
const NAMES = ["Jean Dupont", "Lou Léger", "Anaïs Noël", "Papi"];
const IN_PERSON = byRole("button", "Découvrir sur cet ordinateur");
const LONG = { timeout: 400_000 };

type Stored = StoredGroup & {
  inPerson?: boolean;
  draw: NonNullable<StoredGroup["draw"]> & { reveals?: Record<string, number[]> };
};

async function theGroup(browser: Browser): Promise<Stored> {
  const [group] = await storedGroups(browser);
  if (!group?.draw) throw new Error("the group has no draw");
  return group as Stored;
}

/** Each giver's name with their receiver's, read from the stored draw. */
function pairsByName(group: Stored): [string, string][] {
  const name = (id: string) => {
    const p = group.participants.find((participant) => participant.id === id)!;
    return `${p.firstName} ${p.lastName}`.trim();
  };
  return Object.entries(group.draw.pairs).map(([giver, receiver]) => [name(giver), name(receiver)]);
}

/** "18 h 42" for a stored time, as the list writes it. */
function frenchTime(at: number): string {
  const time = new Date(at);
  return `${time.getHours()} h ${String(time.getMinutes()).padStart(2, "0")}`;
}

/** What the list must read, row by row: name, state and button. */
function expectedRows(group: Stored): string[] {
  return NAMES.map((name) => {
    const person = group.participants.find((p) => `${p.firstName} ${p.lastName}`.trim() === name)!;
    const times = group.draw.reveals?.[person.id] ?? [];
    const last = times[times.length - 1];
    if (last === undefined) return `${name} | Pas encore vu | C'est moi`;
    const state =
      times.length === 1 ? `Vu à ${frenchTime(last)}` : `Vu ${times.length} fois · la dernière à ${frenchTime(last)}`;
    return `${name} | ${state} | Revoir`;
  });
}

/**
 * Outside a reveal: no dialog, the list reads exactly what the stored reveals say, and no line of
 * the whole page's text holds a giver's name with their receiver's.
 */
async function expectNoPairShown(browser: Browser): Promise<void> {
  const group = await theGroup(browser);
  const page = await browser.execute(() => ({
    dialog: document.querySelector("[role=dialog]") !== null,
    text: document.body.innerText,
    rows: [...document.querySelectorAll(".draw-panel .list-item")].map((row) =>
      [".name", ".sub", "button"].map((part) => row.querySelector(part)?.textContent?.trim() ?? "").join(" | "),
    ),
  }));
  expect(page.dialog).toBe(false);
  expect(page.rows).toEqual(expectedRows(group));
  const lines = page.text.split("\n");
  for (const [giver, receiver] of pairsByName(group)) {
    expect(lines.filter((line) => line.includes(giver) && line.includes(receiver))).toEqual([]);
  }
  expect(page.text).not.toContain("vous offrez un cadeau à");
}

/**
 * Keeps a picture of the window as the X server shows it: WebDriver's own screenshot waits for a
 * rendering of the web view that, once the host's dialog has been up, does not come here.
 */
async function picture(name: string): Promise<void> {
  await captureWindow(artifactPath(name));
}

/** Brings an element to the middle of the window, where WebDriver's click lands on it. */
async function centred(browser: Browser, selector: Parameters<Browser["$"]>[0]) {
  const element = await browser.$(selector);
  await element.waitForDisplayed({ timeout: 10_000 });
  await browser.execute((target: HTMLElement) => target.scrollIntoView({ block: "center" }), element as never);
  return element;
}

/** axe-core finds nothing serious on the screen at rest. */
async function expectNoGraveViolation(browser: Browser, state: string): Promise<void> {
  await sleep(700);
  const report = await audit(browser);
  expect(report.grave, `serious or critical violations on ${state}`).toEqual([]);
}

/** « C'est moi » (or « Revoir ») of `name`, « C'est bien moi » confirmed: the reveal opens. */
async function openReveal(browser: Browser, button: string): Promise<string> {
  await (await centred(browser, byRole("button", button))).click();
  await confirmNativeDialog();
  const dialog = browser.$("[role=dialog]");
  await dialog.waitForDisplayed({ timeout: 10_000 });
  // The receiver is read from the dialog's own description, as a screen reader would.
  return browser.execute(() => {
    const open = document.querySelector("[role=dialog]")!;
    return document.getElementById(open.getAttribute("aria-describedby") ?? "")?.textContent ?? "";
  });
}

describe("a draw revealed on this computer", () => {
  it("shows each result once, records « Vu » and « Vu 2 fois », keeps them through a restart", LONG, async () => {
    const home = await newAppHome();
    const first = await startOnGroupsList({ home });
    let browser = first.browser;
    await browser.setWindowSize(1600, 1000);
    await createGroup(browser, GROUP);
    await waitForTitle(browser, GROUP);
    for (const person of PEOPLE) await addParticipant(browser, person);

    // The address is required until the draw on this computer is chosen.
    await browser.$(byRole("textbox", "Prénom")).setValue("Papi");
    await browser.$(byRole("button", "Ajouter")).click();
    await browser.$("span=Adresse email invalide").waitForDisplayed({ timeout: 5_000 });
    await (await centred(browser, byRole("checkbox", /^Découvrir le tirage sur cet ordinateur/))).click();
    // The field's message of the refused try is still read with its name.
    await browser.$(byRole("textbox", /^Adresse email \(facultatif\)/)).waitForDisplayed({ timeout: 5_000 });
    await browser.$(byRole("button", "Ajouter")).click();
    await browser.$("div=Sans adresse email").waitForDisplayed({ timeout: 5_000 });
    // Someone without an address keeps the choice, and the e-mail draw says why it cannot go.
    expect(await browser.$(byRole("checkbox", /^Découvrir le tirage sur cet ordinateur/)).isEnabled()).toBe(false);
    expect(await browser.$(byRole("button", "Tirer au sort et envoyer les emails")).isEnabled()).toBe(false);
    await browser.$("p*=Sans adresse : Papi.").waitForDisplayed({ timeout: 5_000 });
    await centred(browser, IN_PERSON);
    await picture("in-person-panel");

    await (await centred(browser, IN_PERSON)).click();
    await confirmNativeDialog();
    await browser.$("p=0 résultat vu sur 4").waitForDisplayed({ timeout: 10_000 });
    const drawn = await theGroup(browser);
    expect(drawn.inPerson).toBe(true);
    expect(drawn.draw.reveals).toEqual({});
    await expectNoPairShown(browser);
    await picture("in-person-list");
    await expectNoGraveViolation(browser, "the list of a draw on this computer");

    // Each in turn sees their own result, once.
    const receivers = new Map(pairsByName(drawn));
    for (const [index, name] of NAMES.entries()) {
      const receiver = await openReveal(browser, `C'est moi : ${name}`);
      expect(receiver).toBe(receivers.get(name));
      const text = await browser.execute(() => document.body.innerText);
      expect(text).toContain(`${name}, vous offrez un cadeau à\n${receiver}`);
      if (index === 0) {
        await picture("in-person-reveal");
        expect((await focused(browser)).name).toBe("J'ai retenu");
        await expectNoGraveViolation(browser, "an open reveal");
      }
      if (index % 2 === 0) {
        await browser.$(byRole("button", "J'ai retenu")).click();
      } else {
        // Escape closes it early, as a desktop dialog.
        await browser.keys(["Escape"]);
      }
      await browser.$("[role=dialog]").waitForExist({ timeout: 5_000, reverse: true });
      await expectNoPairShown(browser);
      // The row's new « Revoir » takes the focus back.
      expect((await focused(browser)).name).toBe(`Revoir le résultat ${/^[AÉ]/.test(name) ? "d'" : "de "}${name}`);
    }
    await browser.$("p=4 résultats vus sur 4").waitForDisplayed({ timeout: 5_000 });
    expect(Object.values((await theGroup(browser)).draw.reveals ?? {}).map((times) => times.length)).toEqual([
      1, 1, 1, 1,
    ]);

    // Lou looks again: the list says so.
    await openReveal(browser, "Revoir le résultat de Lou Léger");
    await browser.keys(["Enter"]);
    await browser.$("[role=dialog]").waitForExist({ timeout: 5_000, reverse: true });
    await expectNoPairShown(browser);
    await browser.$("div*=Vu 2 fois").waitForDisplayed({ timeout: 5_000 });
    const looked = await theGroup(browser);
    await picture("in-person-seen");
    await first.stop();

    // A restart keeps the draw and every showing.
    const second = await startOnGroupsList({ home });
    browser = second.browser;
    await browser.setWindowSize(1600, 1000);
    await (await centred(browser, byRole("link", new RegExp(GROUP)))).click();
    await waitForTitle(browser, GROUP);
    await browser.$("p=4 résultats vus sur 4").waitForDisplayed({ timeout: 10_000 });
    expect((await theGroup(browser)).draw).toEqual(looked.draw);
    await expectNoPairShown(browser);
    await second.stop();
  });
});
