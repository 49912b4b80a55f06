// SPDX-License-Identifier: MIT
// After a sending with participants' pages, a row's « Copier le lien » puts the participant's page
// link on the system's clipboard, its key in the fragment: pasted with the keyboard into a field of
// the real window, it is the link the sending carried for that participant.
import { describe, expect, it } from "vitest";
import {
  WINDOW_TITLE,
  launchApp,
  pressKeys,
  serviceUrl,
  startStandin,
  waitForInterface,
  windowIds,
} from "./harness.ts";
import {
  LAUNCH,
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
  openScreen,
  sendRequests,
  verifyOrganizer,
  waitForAllSent,
  waitForTitle,
} from "./steps.ts";

const PEOPLE = [
  ["Jean", "Dupont", "jean@exemple.fr"],
  ["Lou", "Léger", "lou@exemple.fr"],
  ["Anaïs", "Noël", "anais@exemple.fr"],
] as const;

interface PagedItem {
  giver: { email: string };
  page?: { id: string; key: string };
}

describe("the link to a participant's page", () => {
  it("is copied to the clipboard with its key in the fragment", { timeout: 300_000 }, async () => {
    const standin = await startStandin({ args: ["--test-control"] });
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

    const [sending] = await sendRequests(standin);
    const items = (sending as unknown as { items: PagedItem[] }).items;
    const lou = items.find((item) => item.giver.email === "lou@exemple.fr")!.page!;
    expect(lou.id).toMatch(/^[A-Za-z0-9_-]{22}$/);

    const copy = browser.$(byRole("button", "Copier le lien de Lou Léger"));
    await copy.waitForDisplayed({ timeout: 20_000 });
    await browser
      .$("p=Ce lien est personnel : ne l'ouvrez pas vous-même, le participant verrait que la page a été ouverte")
      .waitForDisplayed();
    await copy.click();
    await browser.$("span=Lien copié").waitForDisplayed({ timeout: 10_000 });

    // Pasted by the keyboard into the newcomer's address (a field long enough for a link), as a
    // person would paste it anywhere.
    await browser.$(byRole("button", "Quelqu'un nous rejoint…")).click();
    const field = browser.$("form.change-form input[type=email]");
    await field.waitForDisplayed();
    await field.click();
    await browser.waitUntil(
      async () => (await browser.execute(() => document.activeElement?.getAttribute("type"))) === "email",
    );
    pressKeys(windowIds(WINDOW_TITLE)[0]!, ["ctrl+v"]);
    await browser.waitUntil(async () => (await field.getValue()) !== "", { timeout: 10_000 });
    const pasted = await field.getValue();
    expect(pasted).toBe(`${serviceUrl().replace(/\/$/, "")}/p/${lou.id}#${lou.key}`);
    expect(new URL(pasted).hash).toBe(`#${lou.key}`);
  });
});
