// SPDX-License-Identifier: MIT
// What a person does in the real application window, one step a function, shared by every
// whole-application test. Controls are found as assistive technology finds them: by their role
// and accessible name (`byRole`), not by their look or their placeholder.
import { request } from "node:http";
import {
  launchApp,
  sleep,
  waitForInterface,
  windowIds,
  xdotool,
  type LaunchOptions,
  type RunningApp,
  type Standin,
} from "./harness.ts";
import { byRole } from "./screen-reader.ts";

export { byRole };

/** Waits until the window's title is `title`. */
export async function waitForTitle(browser: WebdriverIO.Browser, title: string, timeout = 20_000): Promise<void> {
  await browser.waitUntil(async () => (await browser.getTitle()) === title, {
    timeout,
    timeoutMsg: `the title never became "${title}"`,
  });
}

/** The groups list's heading ("🎄 Mes groupes"), by its accessible name. */
export const GROUPS_HEADING = byRole("heading", "Mes groupes");

/** Launches the application (see launchApp) and waits until the groups list shows. */
export async function startOnGroupsList(options: LaunchOptions = {}): Promise<RunningApp> {
  const app = await launchApp(options);
  await waitForInterface(app.browser);
  await app.browser.$(GROUPS_HEADING).waitForDisplayed({ timeout: 30_000 });
  return app;
}

/** Goes to a screen with the top bar's link, and waits until its heading shows. */
export async function openScreen(browser: WebdriverIO.Browser, link: "Mes groupes" | "Organisateur"): Promise<void> {
  await browser.$(byRole("navigation")).$(byRole("link", link)).click();
  await waitForTitle(browser, link);
  // The old screen fades out before the new one comes in: wait for the new one's heading.
  await browser.$(byRole("heading", link)).waitForDisplayed({ timeout: 20_000 });
}

/**
 * Answers the host's confirmation dialog (a native window titled "Hottelune", invisible to
 * WebDriver) with its confirm button. Return chooses the default button, which is the
 * confirmation, except in a destructive one (deleting, a new draw), where it is "Annuler" and
 * focused: there Tab moves to the confirmation, which space presses.
 */
export async function confirmNativeDialog(options: { destructive?: boolean } = {}): Promise<void> {
  const keys = options.destructive ? ["Tab", "space"] : ["Return"];
  const deadline = Date.now() + 15_000;
  let answered = false;
  while (Date.now() < deadline) {
    const [id] = windowIds("Hottelune");
    if (id === undefined) {
      if (answered) return;
    } else {
      // A key sent while the dialog is still being mapped can be lost: press again until it goes.
      // Before two keys the dialog is given time to settle, so that Tab is not the one lost.
      if (!answered && keys.length > 1) await sleep(500);
      xdotool("windowfocus", "--sync", id, "key", "--delay", "150", ...keys);
      answered = true;
      // Tab pressed again in a dialog slow to close would go back to "Annuler": wait longer.
      await sleep(keys.length > 1 ? 2500 : 400);
      continue;
    }
    await sleep(100);
  }
  throw new Error(answered ? "the confirmation dialog did not close" : "no confirmation dialog appeared");
}

/** An organizer: the name and address typed in the verification form. */
export interface Organizer {
  name: string;
  email: string;
}

/**
 * Verifies the organizer's address with the code the stand-in prints, on the screen that shows
 * the verification form (the groups list, or the organizer screen). Only a code printed after
 * the request counts: an earlier run of the same stand-in printed others.
 */
export async function verifyOrganizer(
  browser: WebdriverIO.Browser,
  standin: Standin,
  organizer: Organizer,
): Promise<void> {
  const isCode = (line: string) => line.startsWith(`CODE ${organizer.email.trim().toLowerCase()} `);
  const earlier = standin.lines().filter(isCode).length;
  const name = browser.$(byRole("textbox", "Votre nom"));
  await name.waitForDisplayed({ timeout: 20_000 });
  await name.setValue(organizer.name);
  await browser.$(byRole("textbox", "Votre adresse email")).setValue(organizer.email);
  await browser.$(byRole("button", "Recevoir mon code")).click();
  let line: string | undefined;
  const deadline = Date.now() + 30_000;
  while ((line = standin.lines().filter(isCode)[earlier]) === undefined) {
    if (Date.now() > deadline) throw new Error(`the stand-in printed no code for ${organizer.email}`);
    await sleep(100);
  }
  const code = browser.$(byRole("textbox", "Code à 6 chiffres"));
  await code.waitForDisplayed({ timeout: 10_000 });
  await code.setValue(line.split(" ")[2]!);
  await browser.$(byRole("button", "Valider")).click();
  // Accepted, the code's form goes: the groups list drops the whole card, the organizer screen
  // shows the verified address instead.
  await code.waitForExist({ timeout: 15_000, reverse: true });
}

/**
 * Creates a group on the groups list (which must be showing) and waits until its screen opens;
 * answers the group's id, read from the new address.
 */
export async function createGroup(browser: WebdriverIO.Browser, name: string): Promise<string> {
  await browser.$(GROUPS_HEADING).waitForDisplayed({ timeout: 20_000 });
  await browser.$(byRole("textbox", "Nom du groupe")).setValue(name);
  await browser.$(byRole("button", "Créer le groupe")).click();
  await browser.waitUntil(async () => (await browser.getUrl()).includes("/groupe/"), {
    timeout: 20_000,
    timeoutMsg: "the new group did not open",
  });
  await browser.$(byRole("heading", name.trim())).waitForDisplayed({ timeout: 20_000 });
  return decodeURIComponent((await browser.getUrl()).split("/groupe/")[1] ?? "");
}

/** A participant as the group screen's form takes one. */
export interface Person {
  firstName: string;
  lastName?: string;
  email: string;
}

/** Types a participant into the group screen's form, without adding them yet. */
export async function fillParticipant(browser: WebdriverIO.Browser, person: Person): Promise<void> {
  // The form comes before the list, whose edit row has fields of the same names.
  await browser.$(byRole("textbox", "Prénom")).setValue(person.firstName);
  if (person.lastName !== undefined) await browser.$(byRole("textbox", "Nom (facultatif)")).setValue(person.lastName);
  await browser.$(byRole("textbox", "Adresse email")).setValue(person.email);
}

/** Adds a participant with the group screen's form; the form is empty again once it is done. */
export async function addParticipant(browser: WebdriverIO.Browser, person: Person): Promise<void> {
  await fillParticipant(browser, person);
  await browser.$(byRole("button", "Ajouter")).click();
  const firstName = browser.$(byRole("textbox", "Prénom"));
  await browser.waitUntil(async () => (await firstName.getValue()) === "", {
    timeout: 10_000,
    timeoutMsg: `${person.firstName} was not added`,
  });
}

/** The import's toggle on the group screen. */
export const IMPORT_TOGGLE = byRole("button", "Coller une liste ou importer un fichier (CSV, Excel)");
/** The import's text area. */
export const LIST_FIELD = byRole("textbox", "Liste de participants");

/**
 * Puts a list into the import's text area (open) as a paste does: the whole text at once, then
 * one input event. (Typed through WebDriver, line breaks would be lost and every key would cost
 * a round trip.)
 */
export async function pasteList(browser: WebdriverIO.Browser, text: string): Promise<void> {
  const area = await browser.$(LIST_FIELD);
  await browser.execute(
    (element, value) => {
      const target = element as unknown as HTMLTextAreaElement;
      target.focus();
      target.value = value;
      target.dispatchEvent(new Event("input", { bubbles: true }));
    },
    area,
    text,
  );
}

/** Adds exclusions by the participants' names, with the two lists and the "＋" button. */
export async function addExclusions(
  browser: WebdriverIO.Browser,
  pairs: readonly (readonly [string, string])[],
): Promise<void> {
  for (const [a, b] of pairs) {
    await browser.$(byRole("combobox", "Personne 1")).selectByVisibleText(a);
    await browser.$(byRole("combobox", "Personne 2")).selectByVisibleText(b);
    await browser.$(byRole("button", "Ajouter l'exclusion")).click();
    await browser.$(byRole("button", `Retirer l'exclusion entre ${a} et ${b}`)).waitForDisplayed({ timeout: 5_000 });
  }
}

/** The draw panel's launch button. */
export const LAUNCH = byRole("button", "Tirer au sort et envoyer les emails");

/** The status texts of the draw panel's rows (not the line a resend adds below one). */
export async function drawRowTexts(browser: WebdriverIO.Browser): Promise<string[]> {
  return browser.execute(() =>
    [...document.querySelectorAll(".draw-panel .list-item .sub:not(.resent)")].map(
      (element) => element.textContent ?? "",
    ),
  );
}

export const ALL_SENT = (count: number) =>
  `🎅 Les ${count} emails sont partis. Chaque participant a reçu le nom de la personne à gâter, et peut vous confirmer sa réception d'un clic.`;

/** Waits for the end of a sending, every row of the draw panel reading "Email envoyé". */
export async function waitForAllSent(browser: WebdriverIO.Browser, count: number): Promise<void> {
  await browser.$(`p=${ALL_SENT(count)}`).waitForDisplayed({ timeout: 30_000 });
  const rows = await drawRowTexts(browser);
  if (rows.length !== count || !rows.every((row) => row.startsWith("Email envoyé · ")))
    throw new Error(`the draw panel's rows are not all sent: ${JSON.stringify(rows)}`);
}

/** A group as the web view's local storage holds it. */
export interface StoredGroup {
  id: string;
  name: string;
  participants: { id: string; firstName: string; lastName: string; email: string }[];
  exclusions: { a: string; b: string }[];
  options: {
    avoidPrevious: boolean;
    budget: string;
    eventDate: string;
    message: string;
    avoidDepth?: number;
    noMutual?: boolean;
    singleLoop?: boolean;
  };
  households?: { id: string; name: string; members: string[] }[];
  draw: {
    id: string;
    pairs: Record<string, string>;
    status: Record<string, string>;
    /** Participant id → when they first confirmed receipt, once the service was asked. */
    receipts?: Record<string, number>;
  } | null;
  previousPairs: Record<string, string> | null;
}

/** The groups in the web view's local storage. */
export async function storedGroups(browser: WebdriverIO.Browser): Promise<StoredGroup[]> {
  const text = await browser.execute(() => localStorage.getItem("hottelune.groups") ?? "[]");
  return JSON.parse(text) as StoredGroup[];
}

/**
 * Calls the stand-in's control endpoint (it runs with --test-control). One connection a call,
 * closed after the answer, so that no kept-alive socket outlives the stand-in.
 */
export function controlStandin(
  standin: Standin,
  method: "GET" | "POST",
  path: string,
  body?: unknown,
): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const options = { method, agent: false, headers: { "content-type": "application/json", connection: "close" } };
    const sent = request(`${standin.url}${path}`, options, (answer) => {
      let text = "";
      answer.on("data", (chunk: Buffer) => (text += chunk.toString("utf8")));
      answer.on("end", () => {
        if ((answer.statusCode ?? 500) >= 300) reject(new Error(`${method} ${path}: ${answer.statusCode} ${text}`));
        else resolve(text === "" ? undefined : JSON.parse(text));
      });
    });
    sent.on("error", reject);
    sent.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

/** Makes the stand-in answer requests to a path with a fault (a status, a delay, refused items…). */
export async function injectFault(standin: Standin, fault: { path: string } & Record<string, unknown>): Promise<void> {
  await controlStandin(standin, "POST", "/__control/faults", fault);
}

/** A sending request the stand-in received. */
export interface SendRequest {
  drawId: string;
  resend: boolean;
  total: number;
  options: { budget: string; eventDate: string; message: string };
  items: { giver: { email: string }; receiver: { firstName: string; lastName: string } }[];
}

/** The sending requests the stand-in received, oldest first. */
export async function sendRequests(standin: Standin): Promise<SendRequest[]> {
  const requests = (await controlStandin(standin, "GET", "/__control/requests")) as { path: string; body: string }[];
  return requests.filter((r) => r.path === "/api/app/draws/send").map((r) => JSON.parse(r.body) as SendRequest);
}
