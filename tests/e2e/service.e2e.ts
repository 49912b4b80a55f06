// SPDX-License-Identifier: MIT
// The road through the Hottelune service in the real application window, against the local
// stand-in: the organizer verified by the mailed code, a group drawn, its e-mails sent.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { request } from "node:http";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { launchApp, startStandin, waitForInterface, type Standin } from "./harness.ts";

type Browser = WebdriverIO.Browser;

async function byText(browser: Browser, selector: string, wanted: string) {
  // The text as written, not innerText: in a flex button a glyph and its label are laid out as
  // two items, which innerText splits with a line break.
  for (const element of await browser.$$(selector)) {
    const text = String(await element.getProperty("textContent"));
    if (text.replace(/\s+/g, " ").trim() === wanted) return element;
  }
  throw new Error(`no ${selector} reading "${wanted}"`);
}

async function clickText(browser: Browser, selector: string, wanted: string): Promise<void> {
  await browser.waitUntil(async () => (await byText(browser, selector, wanted).catch(() => null)) !== null, {
    timeout: 10_000,
    timeoutMsg: `no ${selector} reading "${wanted}"`,
  });
  await (await byText(browser, selector, wanted)).click();
}

async function waitForTitle(browser: Browser, title: string): Promise<void> {
  await browser.waitUntil(async () => (await browser.getTitle()) === title, {
    timeout: 10_000,
    timeoutMsg: `the title never became "${title}"`,
  });
}

/** Answers the native confirmation dialog with its default button, the confirm label. */
async function confirmNativeDialog(): Promise<void> {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    const search = spawnSync("xdotool", ["search", "--onlyvisible", "--name", "^Hottelune$"], { encoding: "utf8" });
    const [dialog] = search.stdout.split("\n").filter(Boolean);
    if (dialog !== undefined) {
      const run = spawnSync("xdotool", ["windowfocus", "--sync", dialog, "key", "--delay", "150", "Return"], {
        encoding: "utf8",
      });
      if (run.status !== 0) throw new Error(`xdotool failed: ${run.stderr}`);
      return;
    }
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  throw new Error("no dialog appeared");
}

/** The decoded value of a header made of UTF-8 B-encoded words. */
function decodedHeader(message: string, name: string): string {
  const head = message.slice(0, message.indexOf("\r\n\r\n")).replace(/\r\n /g, " ");
  const line = head.split("\r\n").find((candidate) => candidate.startsWith(`${name}: `)) ?? "";
  return line
    .slice(name.length + 2)
    .replace(/\?= =\?/g, "?==?")
    .replace(/=\?UTF-8\?B\?([^?]*)\?=/g, (_word, data: string) => Buffer.from(data, "base64").toString("utf8"));
}

const PEOPLE = [
  ["Jean", "Dupont", "jean@exemple.fr"],
  ["Lou", "Léger", "lou@exemple.fr"],
  ["Anaïs", "Noël", "anais@exemple.fr"],
] as const;

/** Verifies the organizer on the organizer screen with the code the stand-in prints. */
async function verifyOrganizer(browser: Browser, standin: Standin): Promise<void> {
  await clickText(browser, ".nav a", "Organisateur");
  await waitForTitle(browser, "Organisateur");
  // While the groups list fades out, its own organizer card (same fields, same button) is still
  // in the document: type into the organizer screen's, once it is there.
  const screen = ".organizer-screen";
  await browser.$(`${screen} input[placeholder="Marie Dupont"]`).waitForDisplayed({ timeout: 10_000 });
  await browser.$(`${screen} input[placeholder="Marie Dupont"]`).setValue("Zoé Martin");
  await browser.$(`${screen} input[type="email"]`).setValue("zoe@exemple.fr");
  await clickText(browser, `${screen} button`, "Recevoir mon code");
  const line = await standin.waitForLine(/^CODE zoe@exemple\.fr \d{6}$/);
  await browser.$('input[placeholder="••••••"]').waitForDisplayed({ timeout: 10_000 });
  await browser.$('input[placeholder="••••••"]').setValue(line.split(" ")[2]!);
  await clickText(browser, "button", "Valider");
  await browser.$(".badge.green").waitForDisplayed({ timeout: 10_000 });
  expect((await browser.$(".badge.green").getText()).trim()).toBe("Adresse vérifiée");
}

/** Creates a group of the three people, then launches its draw and confirms it. */
async function drawGroupOfThree(browser: Browser): Promise<void> {
  await clickText(browser, ".nav a", "Mes groupes");
  await waitForTitle(browser, "Mes groupes");
  await browser.$('input[placeholder="Noël en famille 2026"]').setValue("Famille Martin");
  await clickText(browser, "button", "Créer le groupe");
  await waitForTitle(browser, "Famille Martin");
  for (const [first, last, email] of PEOPLE) {
    await browser.$('input[placeholder="Jean"]').setValue(first);
    await browser.$('input[placeholder="Dupont"]').setValue(last);
    await browser.$('input[placeholder="jean.dupont@example.com"]').setValue(email);
    await clickText(browser, "button", "＋ Ajouter");
    await browser.waitUntil(async () => (await browser.$('input[placeholder="Jean"]').getValue()) === "", {
      timeout: 10_000,
      timeoutMsg: `${first} was not added`,
    });
  }
  await clickText(browser, "button", "🎰 Tirer au sort et envoyer les emails");
  await confirmNativeDialog();
}

/** The draw e-mails in the stand-in's mailbox. */
function drawMessages(standin: Standin): string[] {
  return readdirSync(standin.mailboxDir)
    .sort()
    .map((name) => readFileSync(join(standin.mailboxDir, name), "utf8"))
    .filter((message) => decodedHeader(message, "Subject").startsWith("🎅"));
}

/** The text of a quoted-printable message, parts and markup included. */
function decodedBody(message: string): string {
  const bytes: number[] = [];
  const text = message.replace(/=\r\n/g, "");
  for (let i = 0; i < text.length; i++) {
    const hex = text[i] === "=" ? /^[0-9A-F]{2}$/.exec(text.slice(i + 1, i + 3)) : null;
    if (hex) {
      bytes.push(parseInt(hex[0], 16));
      i += 2;
    } else {
      bytes.push(text.charCodeAt(i) & 0xff);
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

/** Calls the stand-in's control endpoint (started with --test-control). */
function control(standin: Standin, method: string, path: string, body?: unknown): Promise<unknown> {
  return new Promise((resolve, reject) => {
    const options = { method, agent: false, headers: { "content-type": "application/json", connection: "close" } };
    const sent = request(`${standin.url}${path}`, options, (answer) => {
      let text = "";
      answer.on("data", (chunk: Buffer) => (text += chunk.toString("utf8")));
      answer.on("end", () => resolve(text === "" ? undefined : JSON.parse(text)));
    });
    sent.on("error", reject);
    sent.end(body === undefined ? undefined : JSON.stringify(body));
  });
}

// A long road of typing and waiting: more time than the default on a busy machine.
const LONG = { timeout: 300_000 };

describe("the Hottelune service in the application window", () => {
  it("verifies the organizer by the mailed code, then draws a group and sends its e-mails", LONG, async () => {
    // The stand-in listens on the port of the build's service URL.
    const standin = await startStandin();
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await verifyOrganizer(browser, standin);
    await drawGroupOfThree(browser);
    await browser.$(".alert-ok").waitForDisplayed({ timeout: 30_000 });
    expect((await browser.$(".alert-ok").getText()).trim()).toBe(
      "🎅 Les 3 emails sont partis. Chaque participant a reçu le nom de la personne à gâter, et peut vous confirmer sa réception d'un clic.",
    );

    // What each participant receives: their own e-mail, naming someone else.
    const draws = drawMessages(standin);
    expect(draws).toHaveLength(3);
    const receivers = new Set<string>();
    for (const message of draws) {
      expect(decodedHeader(message, "Subject")).toBe("🎅 Ton Père Noël secret — Zoé Martin t'a tiré au sort !");
      expect(decodedHeader(message, "From")).toBe("Zoé Martin via Hottelune <tirage@hottelune.localhost>");
      expect(decodedHeader(message, "Reply-To")).toBe("Zoé Martin <zoe@exemple.fr>");
      const text = decodedBody(message);
      const named = PEOPLE.filter(([first, last]) => text.includes(`🎁 ${first} ${last}`));
      expect(named).toHaveLength(1);
      expect(decodedHeader(message, "To")).not.toContain(named[0]![2]);
      receivers.add(named[0]![2]);
    }
    expect(receivers.size).toBe(3);
  });

  it("shows a refused sending, then resumes it for the same draw", LONG, async () => {
    const standin = await startStandin({ args: ["--test-control"] });
    await control(standin, "POST", "/__control/faults", {
      path: "/api/app/draws/send",
      status: 429,
      statusMessage: "DAILY_LIMIT",
      data: { limit: 2 },
    });
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await verifyOrganizer(browser, standin);
    await drawGroupOfThree(browser);

    await browser.$(".alert-error").waitForDisplayed({ timeout: 30_000 });
    expect((await browser.$(".alert-error").getText()).trim()).toBe(
      "Vous avez atteint les 2 emails par jour autorisés par organisateur (pour que l'envoi reste disponible pour tous). " +
        "Les emails restants pourront partir demain avec « Reprendre l'envoi » : le tirage est conservé.",
    );
    expect((await browser.$(".alert-warn").getText()).trim()).toMatch(/^0 email envoyé sur 3\./);
    expect(drawMessages(standin)).toHaveLength(0);

    await clickText(browser, "button", "Reprendre l'envoi");
    await browser.$(".alert-ok").waitForDisplayed({ timeout: 30_000 });
    expect(await browser.$(".alert-error").isExisting()).toBe(false);
    expect(drawMessages(standin)).toHaveLength(3);
    const sends = ((await control(standin, "GET", "/__control/requests")) as { path: string; body: string }[])
      .filter((request) => request.path === "/api/app/draws/send")
      .map((request) => JSON.parse(request.body) as { drawId: string; resend: boolean; items: unknown[] });
    expect(sends.map((send) => [send.items.length, send.resend])).toEqual([
      [3, false],
      [3, false],
    ]);
    expect(sends[1]!.drawId).toBe(sends[0]!.drawId);
  });
});
