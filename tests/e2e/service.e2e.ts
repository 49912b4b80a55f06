// SPDX-License-Identifier: MIT
// The road through the Hottelune service in the real application window, against the local
// stand-in: the organizer verified by the mailed code, a group drawn, its e-mails sent.
import { spawnSync } from "node:child_process";
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { launchApp, startStandin, waitForInterface } from "./harness.ts";

type Browser = WebdriverIO.Browser;

async function byText(browser: Browser, selector: string, wanted: string) {
  for (const element of await browser.$$(selector)) {
    if ((await element.getText()).trim() === wanted) return element;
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

describe("the Hottelune service in the application window", () => {
  // A long road of typing and waiting: more time than the default on a busy machine.
  it("verifies the organizer by the mailed code, then draws a group and sends its e-mails", { timeout: 300_000 }, async () => {
    // The build's service URL names port 8787.
    const standin = await startStandin({ port: 8787 });
    const { browser } = await launchApp();
    await waitForInterface(browser);

    await clickText(browser, ".nav a", "Organisateur");
    await waitForTitle(browser, "Organisateur");
    await browser.$('input[placeholder="Marie Dupont"]').setValue("Zoé Martin");
    await browser.$('input[type="email"]').setValue("zoe@exemple.fr");
    await clickText(browser, "button", "Recevoir mon code");
    const line = await standin.waitForLine(/^CODE zoe@exemple\.fr \d{6}$/);
    const code = line.split(" ")[2]!;
    await browser.$('input[placeholder="••••••"]').waitForDisplayed({ timeout: 10_000 });
    await browser.$('input[placeholder="••••••"]').setValue(code);
    await clickText(browser, "button", "Valider");
    await browser.$(".badge.green").waitForDisplayed({ timeout: 10_000 });
    expect((await browser.$(".badge.green").getText()).trim()).toBe("Adresse vérifiée");

    await clickText(browser, ".nav a", "Mes groupes");
    await waitForTitle(browser, "Mes groupes");
    await browser.$('input[placeholder="Noël en famille 2026"]').setValue("Famille Martin");
    await clickText(browser, "button", "Créer le groupe");
    await waitForTitle(browser, "Famille Martin");
    const people = [
      ["Jean", "Dupont", "jean@exemple.fr"],
      ["Lou", "Léger", "lou@exemple.fr"],
      ["Anaïs", "Noël", "anais@exemple.fr"],
    ];
    for (const [first, last, email] of people) {
      await browser.$('input[placeholder="Jean"]').setValue(first!);
      await browser.$('input[placeholder="Dupont"]').setValue(last!);
      await browser.$('input[placeholder="jean.dupont@example.com"]').setValue(email!);
      await clickText(browser, "button", "＋ Ajouter");
      await browser.waitUntil(async () => (await browser.$('input[placeholder="Jean"]').getValue()) === "", {
        timeout: 10_000,
        timeoutMsg: `${first} was not added`,
      });
    }

    await clickText(browser, "button", "🎰 Tirer au sort et envoyer les emails");
    await confirmNativeDialog();
    await browser.$(".alert-ok").waitForDisplayed({ timeout: 30_000 });
    expect((await browser.$(".alert-ok").getText()).trim()).toBe(
      "🎅 Les 3 emails sont partis. Chaque participant a reçu le nom de la personne à gâter, et peut vous confirmer sa réception d'un clic.",
    );

    // What each participant receives: their own e-mail, naming someone else.
    const files = readdirSync(standin.mailboxDir).sort();
    const draws = files
      .map((name) => readFileSync(join(standin.mailboxDir, name), "utf8"))
      .filter((message) => decodedHeader(message, "Subject").startsWith("🎅"));
    expect(draws).toHaveLength(3);
    const receivers = new Set<string>();
    for (const message of draws) {
      expect(decodedHeader(message, "Subject")).toBe("🎅 Ton Père Noël secret — Zoé Martin t'a tiré au sort !");
      expect(decodedHeader(message, "From")).toBe("Zoé Martin via Hottelune <tirage@hottelune.localhost>");
      expect(decodedHeader(message, "Reply-To")).toBe("Zoé Martin <zoe@exemple.fr>");
      const to = decodedHeader(message, "To");
      const body = Buffer.from(
        message.replace(/=\r\n/g, "").replace(/=([0-9A-F]{2})/g, (_hex, byte: string) => `%${byte}`),
        "latin1",
      ).toString("latin1");
      const text = decodeURIComponent(body.replace(/%(?![0-9A-F]{2})/g, "%25"));
      const named = people.filter(([first, last]) => text.includes(`🎁 ${first} ${last}`));
      expect(named).toHaveLength(1);
      expect(to).not.toContain(named[0]![2]!);
      receivers.add(named[0]![2]!);
    }
    expect(receivers.size).toBe(3);
  });
});
