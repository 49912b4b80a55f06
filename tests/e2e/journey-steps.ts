// SPDX-License-Identifier: MIT
// Steps of a user's journey through the real application, and a reader of the e-mails the
// stand-in leaves in its mailbox folder.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import type { Standin } from "./harness.ts";

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

/**
 * Answers the host's confirmation dialog (a native window titled "Hottelune", invisible to
 * WebDriver) with its confirm button. Return chooses the default button, which is the
 * confirmation, except in a destructive one (deleting, a new draw), where it is "Annuler" and
 * focused: there Tab moves to the confirmation, which space presses.
 */
export async function confirmNativeDialog(options: { destructive?: boolean } = {}): Promise<void> {
  const keys = options.destructive ? ["Tab", "space"] : ["Return"];
  const dialog = () =>
    spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Hottelune$"], { encoding: "utf8" })
      .stdout.split("\n")
      .find(Boolean);
  const deadline = Date.now() + 15_000;
  let answered = false;
  while (Date.now() < deadline) {
    const id = dialog();
    if (id === undefined) {
      if (answered) return;
    } else {
      // A key sent while the dialog is still being mapped can be lost: press again until it goes.
      // Before two keys the dialog is given time to settle, so that Tab is not the one lost.
      if (!answered && keys.length > 1) await sleep(500);
      spawnSync("xdotool", ["windowfocus", "--sync", id, "key", "--delay", "150", ...keys]);
      answered = true;
      // Tab pressed again in a dialog slow to close would go back to "Annuler": wait longer.
      await sleep(keys.length > 1 ? 2500 : 400);
      continue;
    }
    await sleep(100);
  }
  throw new Error(answered ? "the confirmation dialog did not close" : "no confirmation dialog appeared");
}

/**
 * Verifies the organizer's address on the groups list with the code the stand-in prints. Only a
 * code printed after the request counts: an earlier run of the same stand-in printed others.
 */
export async function verifyOrganizer(
  browser: WebdriverIO.Browser,
  standin: Standin,
  name: string,
  email: string,
): Promise<void> {
  const isCode = (line: string) => line.startsWith(`CODE ${email} `);
  const earlier = standin.lines().filter(isCode).length;
  await browser.$('input[placeholder="Marie Dupont"]').waitForDisplayed({ timeout: 20_000 });
  await browser.$('input[placeholder="Marie Dupont"]').setValue(name);
  await browser.$('input[placeholder="marie@example.com"]').setValue(email);
  await browser.$("button*=Recevoir mon code").click();
  let line: string | undefined;
  const deadline = Date.now() + 15_000;
  while ((line = standin.lines().filter(isCode)[earlier]) === undefined) {
    if (Date.now() > deadline) throw new Error(`the stand-in printed no code for ${email}`);
    await sleep(100);
  }
  const code = line.split(" ")[2]!;
  await browser.$("input.input-code").waitForDisplayed({ timeout: 10_000 });
  await browser.$("input.input-code").setValue(code);
  await browser.$("button*=Valider").click();
  await browser.$('input[placeholder="Marie Dupont"]').waitForDisplayed({ timeout: 15_000, reverse: true });
}

/** Creates a group on the groups list; its screen opens. */
export async function createGroup(browser: WebdriverIO.Browser, name: string): Promise<void> {
  await browser.$('input[placeholder="Noël en famille 2026"]').setValue(name);
  await browser.$("button=Créer le groupe").click();
  await browser.$(`h1=${name}`).waitForDisplayed({ timeout: 10_000 });
}

/** Adds exclusions by the participants' names, with the two lists and the "＋" button. */
export async function addExclusions(browser: WebdriverIO.Browser, pairs: readonly (readonly [string, string])[]): Promise<void> {
  for (const [a, b] of pairs) {
    const [first, second] = await browser.$$("select");
    await first!.selectByVisibleText(a);
    await second!.selectByVisibleText(b);
    await browser.$("button=＋").click();
    await browser.$(`span*=${a} ↔ ${b}`).waitForDisplayed({ timeout: 5_000 });
  }
}

/** The status texts of the draw panel's rows. */
export async function drawRowTexts(browser: WebdriverIO.Browser): Promise<string[]> {
  return browser.execute(() =>
    [...document.querySelectorAll(".draw-panel .list-item .sub")].map((element) => element.textContent ?? ""),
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

/** One e-mail of a draw as the stand-in wrote it. */
export interface DrawMail {
  file: string;
  /** The giver's address, from the To header. */
  to: string;
  /** Every receiver named in the text part (a sound e-mail names exactly one). */
  receivers: string[];
  /** Every receiver named in the HTML part. */
  htmlReceivers: string[];
}

function decodeQuotedPrintable(text: string): string {
  const bytes: number[] = [];
  const unfolded = text.replace(/=\r?\n/g, "");
  for (let i = 0; i < unfolded.length; i++) {
    const hex = unfolded[i] === "=" ? /^[0-9A-F]{2}$/i.exec(unfolded.slice(i + 1, i + 3)) : null;
    if (hex) {
      bytes.push(parseInt(hex[0], 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(unfolded[i]!, "latin1"));
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

/** The decoded body of one part of a multipart e-mail, by its content type. */
function part(message: string, type: string): string {
  const boundary = /boundary="([^"]+)"/.exec(message)?.[1];
  if (boundary === undefined) throw new Error("not a multipart e-mail");
  for (const section of message.split(`--${boundary}`)) {
    const split = section.indexOf("\r\n\r\n");
    if (split < 0) continue;
    const head = section.slice(0, split);
    if (!new RegExp(`^Content-Type: ${type};`, "mi").test(head)) continue;
    const body = section.slice(split + 4);
    return /^Content-Transfer-Encoding: quoted-printable/im.test(head) ? decodeQuotedPrintable(body) : body;
  }
  throw new Error(`no ${type} part`);
}

/** Reads a draw e-mail: its giver and the receivers its two parts name. */
export function readDrawMail(file: string): DrawMail {
  const message = readFileSync(file, "latin1");
  const head = message.slice(0, message.indexOf("\r\n\r\n"));
  // The To header may be folded over several lines of encoded words before the address.
  const to = /^To: (?:.|\r\n )*?<([^>\r\n]+)>/m.exec(head)?.[1];
  if (to === undefined) throw new Error(`no To address in ${file}`);
  const text = part(message, "text/plain");
  const html = part(message, "text/html");
  return {
    file,
    to,
    receivers: [...text.matchAll(/^ {4}🎁 (.+)$/gmu)].map((match) => match[1]!.trim()),
    htmlReceivers: [...html.matchAll(/🎁 <strong>([^<]*)<\/strong>/gu)].map((match) => match[1]!.trim()),
  };
}

/** The decoded value of a header written as plain text or as UTF-8 B-encoded words, unfolded. */
export function decodedHeader(message: string, name: string): string {
  const head = message.slice(0, message.indexOf("\r\n\r\n")).replace(/\r\n[ \t]/g, " ");
  const line = head.split("\r\n").find((candidate) => candidate.toLowerCase().startsWith(`${name.toLowerCase()}: `));
  return (line ?? "")
    .slice(name.length + 2)
    .replace(/\?= =\?/g, "?==?")
    .replace(/=\?UTF-8\?B\?([^?]*)\?=/gi, (_word, data: string) => Buffer.from(data, "base64").toString("utf8"));
}

/** The subject every draw e-mail opens with, whoever sends it. */
export const DRAW_SUBJECT_START = "🎅 Ton Père Noël secret — ";

/**
 * The draw e-mails in the mailbox folder, oldest first: those whose subject is a draw's, so that
 * the organizer's verification e-mails (multipart as well) are left out.
 */
export function drawMails(mailboxDir: string): DrawMail[] {
  let names: string[];
  try {
    names = readdirSync(mailboxDir);
  } catch {
    return [];
  }
  return names
    .filter((name) => name.endsWith(".eml"))
    .sort()
    .filter((name) =>
      decodedHeader(readFileSync(join(mailboxDir, name), "latin1"), "Subject").startsWith(DRAW_SUBJECT_START),
    )
    .map((name) => readDrawMail(join(mailboxDir, name)));
}
