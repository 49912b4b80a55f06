// SPDX-License-Identifier: MIT
// The road through the Hottelune service in the real application window, against the local
// stand-in: the organizer verified by the mailed code, a group drawn, its e-mails sent.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { launchApp, startStandin, waitForInterface, type Standin } from "./harness.ts";
import { decodedHeader, decodeQuotedPrintable, drawMails } from "./mailbox.ts";
import {
  LAUNCH,
  addParticipant,
  byRole,
  confirmNativeDialog,
  controlStandin,
  createGroup,
  injectFault,
  openScreen,
  verifyOrganizer,
  waitForTitle,
} from "./steps.ts";

type Browser = WebdriverIO.Browser;

const PEOPLE = [
  ["Jean", "Dupont", "jean@exemple.fr"],
  ["Lou", "Léger", "lou@exemple.fr"],
  ["Anaïs", "Noël", "anais@exemple.fr"],
] as const;

/** Verifies the organizer on the organizer screen with the code the stand-in prints. */
async function verifyOnOrganizerScreen(browser: Browser, standin: Standin): Promise<void> {
  await openScreen(browser, "Organisateur");
  await verifyOrganizer(browser, standin, { name: "Zoé Martin", email: "zoe@exemple.fr" });
  await browser.$(".badge.green").waitForDisplayed({ timeout: 10_000 });
  expect((await browser.$(".badge.green").getText()).trim()).toBe("Adresse vérifiée");
}

/** Creates a group of the three people, then launches its draw and confirms it. */
async function drawGroupOfThree(
  browser: Browser,
  people: readonly (readonly [string, string, string])[] = PEOPLE,
): Promise<void> {
  await openScreen(browser, "Mes groupes");
  await createGroup(browser, "Famille Martin");
  await waitForTitle(browser, "Famille Martin");
  for (const [firstName, lastName, email] of people) await addParticipant(browser, { firstName, lastName, email });
  await browser.$(LAUNCH).click();
  await confirmNativeDialog();
}

/** The draw e-mails in the stand-in's mailbox, whole. */
function drawMessages(standin: Standin): string[] {
  return drawMails(standin.mailboxDir).map((mail) => readFileSync(mail.file, "latin1"));
}

// A long road of typing and waiting: more time than the default on a busy machine.
const LONG = { timeout: 300_000 };

describe("the Hottelune service in the application window", () => {
  it("verifies the organizer by the mailed code, then draws a group and sends its e-mails", LONG, async () => {
    // The stand-in listens on the port of the build's service URL.
    const standin = await startStandin();
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await verifyOnOrganizerScreen(browser, standin);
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
      const text = decodeQuotedPrintable(message);
      const named = PEOPLE.filter(([first, last]) => text.includes(`🎁 ${first} ${last}`));
      expect(named).toHaveLength(1);
      expect(decodedHeader(message, "To")).not.toContain(named[0]![2]);
      receivers.add(named[0]![2]);
    }
    expect(receivers.size).toBe(3);
  });

  it("sends to an address typed with a backslash, which the form and the service both take", LONG, async () => {
    const standin = await startStandin();
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await verifyOnOrganizerScreen(browser, standin);
    await drawGroupOfThree(browser, [PEOPLE[0], PEOPLE[1], ["Anaïs", "Noël", "anais\\noel@exemple.fr"]]);
    await browser.$(".alert-ok").waitForDisplayed({ timeout: 30_000 });
    const recipients = drawMessages(standin).map((message) => /^To: .*<(.*)>\r$/m.exec(message)?.[1]);
    expect(recipients.sort()).toEqual(['"anais\\\\noel"@exemple.fr', "jean@exemple.fr", "lou@exemple.fr"]);
  });

  it("shows a refused sending, then resumes it for the same draw", LONG, async () => {
    const standin = await startStandin({ args: ["--test-control"] });
    await injectFault(standin, {
      path: "/api/app/draws/send",
      status: 429,
      statusMessage: "DAILY_LIMIT",
      data: { limit: 2 },
    });
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await verifyOnOrganizerScreen(browser, standin);
    await drawGroupOfThree(browser);

    await browser.$(".alert-error").waitForDisplayed({ timeout: 30_000 });
    expect((await browser.$(".alert-error").getText()).trim()).toBe(
      "Vous avez atteint les 2 emails par jour autorisés par organisateur (pour que l'envoi reste disponible pour tous). " +
        "Les emails restants pourront partir demain avec « Reprendre l'envoi » : le tirage est conservé.",
    );
    expect((await browser.$(".alert-warn").getText()).trim()).toMatch(/^0 email envoyé sur 3\./);
    expect(drawMessages(standin)).toHaveLength(0);

    await browser.$(byRole("button", "Reprendre l'envoi")).click();
    await browser.$(".alert-ok").waitForDisplayed({ timeout: 30_000 });
    expect(await browser.$(".alert-error").isExisting()).toBe(false);
    expect(drawMessages(standin)).toHaveLength(3);
    const sends = ((await controlStandin(standin, "GET", "/__control/requests")) as { path: string; body: string }[])
      .filter((request) => request.path === "/api/app/draws/send")
      .map((request) => JSON.parse(request.body) as { drawId: string; resend: boolean; items: unknown[] });
    expect(sends.map((send) => [send.items.length, send.resend])).toEqual([
      [3, false],
      [3, false],
    ]);
    expect(sends[1]!.drawId).toBe(sends[0]!.drawId);
  });
});
