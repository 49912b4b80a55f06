// SPDX-License-Identifier: MIT
// The real application as assistive technology meets it, against the local stand-in: axe-core's
// audit on every screen and state (no serious or critical violation), and what a screen reader
// is told: errors in alerts and on the invalid field, statuses in status regions, buttons named
// for whom they act on, and a keyboard focus that follows the user.
import { describe, expect, it } from "vitest";
import { launchApp, sleep, startStandin, waitForInterface } from "./harness.ts";
import {
  IMPORT_TOGGLE,
  LAUNCH,
  addExclusions,
  byRole,
  confirmNativeDialog,
  createGroup,
  injectFault,
  pasteList,
  verifyOrganizer,
} from "./steps.ts";
import { audit, buttonNames, focused, liveTexts } from "./screen-reader.ts";

async function expectNoGraveViolation(browser: WebdriverIO.Browser, state: string): Promise<void> {
  // Cards and rows slide in: audit the screen at rest.
  await sleep(700);
  const report = await audit(browser);
  expect(report.passed, `axe-core ran on ${state}`).toBeGreaterThan(10);
  expect(report.policyViolations, `content policy on ${state}`).toEqual([]);
  expect(report.grave, `serious or critical violations on ${state}`).toEqual([]);
}

async function waitForFocus(
  browser: WebdriverIO.Browser,
  wanted: (now: Awaited<ReturnType<typeof focused>>) => boolean,
  what: string,
): Promise<void> {
  await browser.waitUntil(async () => wanted(await focused(browser)), {
    timeout: 10_000,
    timeoutMsg: `the focus never reached ${what}: ${JSON.stringify(await focused(browser))}`,
  });
}

describe("accessibility of the real window", () => {
  it("tells a screen reader what happens on every screen, and keeps the focus where the user is", async () => {
    const standin = await startStandin({ args: ["--test-control"] });
    const { browser } = await launchApp();
    await waitForInterface(browser);

    await browser.$(byRole("textbox", "Votre nom")).waitForDisplayed({ timeout: 20_000 });
    // The audit sees what it should: a button without a name, added for a moment, is caught.
    await browser.execute(() => {
      const unnamed = document.createElement("button");
      unnamed.id = "unnamed-probe";
      document.querySelector("main")?.append(unnamed);
    });
    expect((await audit(browser)).grave.map((v) => v.id)).toContain("button-name");
    await browser.execute(() => document.getElementById("unnamed-probe")?.remove());
    await expectNoGraveViolation(browser, "the groups list without organizer");
    await verifyOrganizer(browser, standin, { name: "Claire Noël", email: "claire.noel@example.com" });

    // A screen change puts the focus on the new screen's heading.
    await browser.$(byRole("navigation")).$(byRole("link", "Organisateur")).click();
    await waitForFocus(browser, (f) => f.tag === "h1" && f.text === "🎅 Organisateur", "the organizer heading");
    await expectNoGraveViolation(browser, "the organizer screen");
    await browser.$(byRole("navigation")).$(byRole("link", "Mes groupes")).click();
    await waitForFocus(browser, (f) => f.tag === "h1" && f.text === "🎄 Mes groupes", "the groups heading");

    await createGroup(browser, "Famille");
    await browser.$(byRole("main")).$(byRole("link", "Mes groupes")).click();
    await browser.$(byRole("heading", "Famille")).waitForDisplayed({ timeout: 10_000 });
    await expectNoGraveViolation(browser, "the groups list");
    await browser.$(byRole("heading", "Famille")).click();
    await waitForFocus(browser, (f) => f.tag === "h1" && f.text === "Famille", "the group's heading");

    // An empty « Ajouter »: the message is an alert and describes the invalid field.
    const firstName = browser.$(byRole("textbox", /^Prénom\b/));
    await firstName.waitForExist({ timeout: 10_000 });
    await browser.$(byRole("button", "Ajouter")).click();
    await browser.waitUntil(async () => (await firstName.getAttribute("aria-invalid")) === "true", { timeout: 5_000 });
    expect(await liveTexts(browser, "alert")).toContain("Le prénom est requis");
    const described = await browser.execute(
      (input) => {
        const ids = (input as unknown as HTMLElement).getAttribute("aria-describedby") ?? "";
        return ids
          .split(" ")
          .map((id) => document.getElementById(id)?.textContent ?? "")
          .join(" ");
      },
      await firstName,
    );
    expect(described).toBe("Le prénom est requis");
    await expectNoGraveViolation(browser, "the group screen with field errors");

    // After an addition the focus is back in « Prénom ».
    await firstName.setValue("Anne");
    await browser.$(byRole("textbox", "Nom (facultatif)")).setValue("Martin");
    // The address is still marked invalid: its message is part of its label's text.
    await browser.$(byRole("textbox", /^Adresse email\b/)).setValue("anne.martin@example.com");
    await browser.keys("Enter");
    await browser.$("div.name=Anne Martin").waitForDisplayed({ timeout: 5_000 });
    await waitForFocus(browser, (f) => f.name === "Prénom" && f.group === "", "« Prénom »");

    // The import summary is a status.
    await browser.$(IMPORT_TOGGLE).click();
    await pasteList(
      browser,
      [
        "Paul Durand paul.durand@example.com",
        "Élodie Petit elodie.petit@example.com",
        "Hugo Leroy hugo.leroy@example.com",
        "Léa sans adresse",
      ].join("\n"),
    );
    await browser.$(byRole("button", "Ajouter ces personnes")).click();
    const summary = browser.$("p.alert-info");
    await summary.waitForDisplayed({ timeout: 5_000 });
    const summaryText = ((await summary.getProperty("textContent")) as string).replace(/\s+/g, " ").trim();
    expect(summaryText).toMatch(/^3 participants ajoutés\./);
    expect(await liveTexts(browser, "status")).toContain(summaryText);
    await expectNoGraveViolation(browser, "the group screen with participants");

    // Each row's buttons say whom they act on.
    const listNames = await buttonNames(browser, "ul.list");
    expect(listNames).toEqual(
      expect.arrayContaining(["Modifier Anne Martin", "Retirer Anne Martin", "Retirer Élodie Petit"]),
    );

    // Shift+Tab up to a control that the window's scrolling left behind the sticky top bar: the
    // control comes out from under the bar, where the user sees it.
    await browser.execute(() => {
      const named = (name: string) => document.querySelector<HTMLElement>(`button[aria-label="${name}"]`);
      named("Retirer Anne Martin")?.focus({ preventScroll: true });
    });
    await sleep(200);
    await browser.execute(() => {
      const edit = document.querySelector<HTMLElement>('button[aria-label="Modifier Anne Martin"]');
      const bar = document.querySelector(".topbar");
      if (!edit || !bar) return;
      window.scrollBy(0, edit.getBoundingClientRect().top - bar.getBoundingClientRect().bottom + 20);
    });
    const hiddenAtStart = await browser.execute(() => {
      const edit = document.querySelector<HTMLElement>('button[aria-label="Modifier Anne Martin"]')!;
      const box = edit.getBoundingClientRect();
      return !edit.contains(document.elementFromPoint(box.left + box.width / 2, box.top + 4));
    });
    expect(hiddenAtStart, "the ✎ starts behind the top bar").toBe(true);
    await browser.keys(["Shift", "Tab"]);
    await waitForFocus(browser, (f) => f.name === "Modifier Anne Martin", "the row's ✎, from the keyboard");
    await browser.waitUntil(
      () =>
        browser.execute(() => {
          const edit = document.querySelector<HTMLElement>('button[aria-label="Modifier Anne Martin"]')!;
          const box = edit.getBoundingClientRect();
          return edit.contains(document.elementFromPoint(box.left + box.width / 2, box.top + 2));
        }),
      { timeout: 5_000, timeoutMsg: "the focused ✎ stayed behind the top bar" },
    );

    // Escape cancels the edit row without saving, and the focus returns to its ✎.
    await browser.$(byRole("button", "Modifier Anne Martin")).click();
    const editRow = browser.$(byRole("group", "Modifier Anne Martin"));
    await waitForFocus(
      browser,
      (f) => f.name === "Prénom" && f.group === "Modifier Anne Martin",
      "the edit row's first name",
    );
    await editRow.$(byRole("textbox", "Prénom")).setValue("Annie");
    await browser.keys("Escape");
    await editRow.waitForExist({ timeout: 5_000, reverse: true });
    expect(await browser.$("div.name=Anne Martin").isDisplayed()).toBe(true);
    await waitForFocus(browser, (f) => f.name === "Modifier Anne Martin", "the row's ✎");

    await addExclusions(browser, [["Anne Martin", "Paul Durand"]]);
    expect(await buttonNames(browser, ".exclusions")).toEqual(
      expect.arrayContaining(["Ajouter l'exclusion", "Retirer l'exclusion entre Anne Martin et Paul Durand"]),
    );
    await expectNoGraveViolation(browser, "the group screen with exclusions");

    // A draw where one e-mail is refused.
    await injectFault(standin, {
      path: "/api/app/draws/send",
      failResultFor: { "paul.durand@example.com": "Adresse introuvable" },
    });
    await browser.$(LAUNCH).click();
    await confirmNativeDialog();
    await browser.$("p.alert-warn*=emails envoyés sur 4.").waitForDisplayed({ timeout: 30_000 });
    expect(await liveTexts(browser, "status")).toContain(
      "3 emails envoyés sur 4. Les autres partiront avec le même tirage : corrigez l'adresse si besoin, puis reprenez l'envoi.",
    );
    const panelNames = await buttonNames(browser, ".draw-panel");
    expect(panelNames).toEqual(
      expect.arrayContaining([
        "Renvoyer l'email d'Anne Martin",
        "Renvoyer l'email d'Élodie Petit",
        "Réessayer l'email de Paul Durand",
      ]),
    );
    await expectNoGraveViolation(browser, "a draw with a failed e-mail");

    // Retried, the last e-mail leaves: « emails sont partis » is a status.
    await browser.$(byRole("button", "Réessayer l'email de Paul Durand")).click();
    await browser.$("p.alert-ok*=emails sont partis").waitForDisplayed({ timeout: 30_000 });
    const statuses = await liveTexts(browser, "status");
    expect(statuses.some((text) => text.includes("Les 4 emails sont partis."))).toBe(true);
    await expectNoGraveViolation(browser, "a draw with every e-mail sent");
  });
});
