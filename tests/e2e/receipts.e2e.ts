// SPDX-License-Identifier: MIT
// A participant confirms their e-mail from its link, as its page does (a GET, then the button's
// POST), and the organizer sees it in the real window after « Actualiser »: on the participant's
// row and on the groups list.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { launchApp, startStandin, waitForInterface } from "./harness.ts";
import { decodeQuotedPrintable, drawMails } from "./mailbox.ts";
import {
  LAUNCH,
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
  openScreen,
  verifyOrganizer,
  waitForAllSent,
  waitForTitle,
} from "./steps.ts";

const PEOPLE = [
  ["Jean", "Dupont", "jean@exemple.fr"],
  ["Lou", "Léger", "lou@exemple.fr"],
  ["Anaïs", "Noël", "anais@exemple.fr"],
] as const;

/** The link of a draw e-mail to its participant's page, from its text part: origin, id and key. */
function pageLink(file: string): { origin: string; id: string; key: string } {
  const link = /(http:\/\/[^\s/]+)\/p\/([A-Za-z0-9_-]{22})#([A-Za-z0-9_-]{43})/.exec(
    decodeQuotedPrintable(readFileSync(file, "latin1")),
  );
  if (link === null) throw new Error(`no page link in ${file}`);
  return { origin: link[1]!, id: link[2]!, key: link[3]! };
}

/** The day and month of a time as the application writes them (« 12/12 »). */
const dayAndMonth = (at: number) =>
  new Intl.DateTimeFormat("fr-FR", { day: "2-digit", month: "2-digit" }).format(new Date(at));

describe("the receipts of a draw", () => {
  it("shows on the row and on the groups list who confirmed their e-mail", { timeout: 300_000 }, async () => {
    const standin = await startStandin();
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await openScreen(browser, "Organisateur");
    await verifyOrganizer(browser, standin, { name: "Zoé Martin", email: "zoe@exemple.fr" });
    await openScreen(browser, "Mes groupes");
    await createGroup(browser, "Famille Dupont");
    await waitForTitle(browser, "Famille Dupont");
    for (const [firstName, lastName, email] of PEOPLE) await addParticipant(browser, { firstName, lastName, email });
    await browser.$(LAUNCH).click();
    await confirmNativeDialog();
    await waitForAllSent(browser, 3);
    // Asked once the sending ended: nobody yet.
    await browser.$("p*=Confirmations de réception : 0/3 reçus").waitForDisplayed({ timeout: 20_000 });

    const mail = drawMails(standin.mailboxDir).find((candidate) => candidate.to === "lou@exemple.fr")!;
    // The e-mail links to Lou's page; its « J'ai bien reçu mon email » posts the page's id.
    const link = pageLink(mail.file);
    const page = await fetch(`${link.origin}/p/${link.id}`);
    expect(page.status).toBe(200);
    const html = await page.text();
    expect(html).toContain("<title>Ma page du tirage</title>");
    expect(html).not.toContain("Anaïs");
    expect(html).not.toContain("Jean");
    const before = Date.now();
    const pressed = await fetch(`${link.origin}/api/pages/receipt`, {
      method: "POST",
      headers: { "content-type": "application/json" },
      body: JSON.stringify({ page: link.id }),
    });
    expect(pressed.status).toBe(200);
    const after = Date.now();

    await browser.$(byRole("button", "Actualiser")).click();
    await browser.$("p*=Confirmations de réception : 1/3 reçus").waitForDisplayed({ timeout: 20_000 });
    const rows = await browser.execute(() =>
      [...document.querySelectorAll(".draw-panel .list-item")].map((row) => row.textContent ?? ""),
    );
    const lou = rows.find((row) => row.includes("Lou Léger"))!;
    expect([`Reçu le ${dayAndMonth(before)}`, `Reçu le ${dayAndMonth(after)}`]).toContain(
      /Reçu le \d\d\/\d\d/.exec(lou)?.[0],
    );
    expect(rows.filter((row) => row.includes("Reçu le"))).toEqual([lou]);

    await openScreen(browser, "Mes groupes");
    await browser.$("p=3 participants · 1/3 reçus").waitForDisplayed({ timeout: 10_000 });
  });
});
