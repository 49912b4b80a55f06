// SPDX-License-Identifier: MIT
// An organizer's everyday use of the real window: a paste whose refused lines stay to be
// corrected, an edit row whose every control shows at the smallest window and at scale 2, the
// way back to a group after verifying the organizer, a deleted group brought back, and the
// « Fichier » menu's own commands by their keys.
import { describe, expect, it } from "vitest";
import {
  WINDOW_TITLE,
  artifactPath,
  captureWindow,
  findWindows,
  pressKeys,
  sleep,
  startStandin,
  xdotool,
} from "./harness.ts";
import {
  GROUPS_HEADING,
  IMPORT_TOGGLE,
  LIST_FIELD,
  byRole,
  confirmNativeDialog,
  createGroup,
  LAUNCH,
  injectFault,
  pasteList,
  startOnGroupsList,
  storedGroups,
  verifyOrganizer,
  waitForAllSent,
  waitForTitle,
} from "./steps.ts";

type Browser = WebdriverIO.Browser;

const SIX = [
  "Amélie Dubois amelie@example.com",
  "Jérôme Noël jerome@example.com",
  "Françoise Petit francoise@example.com",
  "Paul Martin paul@example.com",
  "Zoé Roux zoe@example.com",
  "Léo Garnier leo@example.com",
].join("\n");

/** Resizes the main window (no window manager runs under Xvfb), in the X server's pixels. */
async function resizeWindow(browser: Browser, width: number, height: number, scale: number): Promise<void> {
  const [main] = findWindows(WINDOW_TITLE);
  expect(main).toBeDefined();
  xdotool("windowsize", "--sync", main!.id, String(width * scale), String(height * scale));
  await browser.waitUntil(async () => (await browser.execute(() => window.innerWidth)) <= width, {
    timeout: 20_000,
    timeoutMsg: `the window did not become ${width} wide`,
  });
  await sleep(300);
}

/** The texts of the controls of the open edit row that cannot be seen whole without scrolling a box. */
async function hiddenControlsOfEditRow(browser: Browser): Promise<string[]> {
  return browser.execute(() => {
    const row = document.querySelector<HTMLElement>("[role=group][aria-label^='Modifier']");
    if (!row) return ["no edit row"];
    row.scrollIntoView({ block: "nearest" });
    const hidden: string[] = [];
    for (const control of row.querySelectorAll<HTMLElement>("input, button")) {
      const box = control.getBoundingClientRect();
      const name = control.textContent?.trim() || control.getAttribute("aria-label") || control.tagName;
      const inViewport =
        box.top >= 0 && box.left >= 0 && box.bottom <= window.innerHeight && box.right <= window.innerWidth;
      // What is drawn at the control's middle is the control itself: no box clips or covers it.
      const hit = document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2);
      const onTop = hit !== null && (hit === control || control.contains(hit));
      let boxed = false;
      for (let up = control.parentElement; up && up !== document.body; up = up.parentElement) {
        const style = getComputedStyle(up);
        if (/(auto|scroll)/.test(style.overflowY) && up.scrollHeight > up.clientHeight) boxed = true;
      }
      if (!inViewport || !onTop || boxed || box.width === 0) hidden.push(`${name} ${JSON.stringify(box)}`);
    }
    return hidden;
  });
}

/** The accessible description of the control `selector` finds: the texts its aria-describedby names. */
async function descriptionOf(browser: Browser, selector: ReturnType<typeof byRole>): Promise<string> {
  const element = await browser.$(selector);
  await element.waitForExist({ timeout: 10_000 });
  return browser.execute(
    (control) =>
      ((control as unknown as HTMLElement).getAttribute("aria-describedby") ?? "")
        .split(" ")
        .filter(Boolean)
        .map((id) => document.getElementById(id)?.textContent?.trim() ?? "")
        .join(" "),
    element,
  );
}

describe("everyday use of the group screen", () => {
  it("keeps exactly the refused lines of a paste, with the summary in view", async () => {
    const { browser } = await startOnGroupsList();
    await createGroup(browser, "Famille");
    await browser.$(IMPORT_TOGGLE).click();
    await pasteList(
      browser,
      "Prénom;Nom;Email\nAmélie;Dubois;amelie@example.com\nPaul Martin\n\nJérôme;Noël;jerome@\nFrançoise;Petit;francoise@example.com\nZoé sans adresse",
    );
    await browser.$(byRole("button", "Ajouter ces personnes")).click();
    const summary = browser.$("p=2 participants ajoutés. Lignes sans adresse valide : 1, 2, 3.");
    await summary.waitForDisplayed({ timeout: 10_000 });
    expect(await browser.$(LIST_FIELD).getValue()).toBe("Paul Martin\nJérôme;Noël;jerome@\nZoé sans adresse");
    expect(await summary.isDisplayed({ withinViewport: true })).toBe(true);
    expect((await storedGroups(browser))[0]!.participants.map((p) => p.email)).toEqual([
      "amelie@example.com",
      "francoise@example.com",
    ]);
  });

  it.each([
    { width: 960, height: 680, scale: 1 },
    { width: 1280, height: 840, scale: 1 },
    { width: 960, height: 680, scale: 2 },
    { width: 1280, height: 840, scale: 2 },
  ])(
    "shows every control of an edit row at $width × $height, scale $scale",
    async ({ width, height, scale }) => {
      const { browser } = await startOnGroupsList({ env: { GDK_SCALE: String(scale) } });
      await resizeWindow(browser, width, height, scale);
      await createGroup(browser, "Famille");
      await browser.$(IMPORT_TOGGLE).click();
      await pasteList(browser, SIX);
      await browser.$(byRole("button", "Ajouter ces personnes")).click();
      await browser.$("p=6 participants ajoutés.").waitForDisplayed({ timeout: 10_000 });
      for (const name of ["Amélie Dubois", "Léo Garnier"]) {
        await browser.$(byRole("button", `Modifier ${name}`)).click();
        await browser.$(byRole("button", "Enregistrer")).waitForExist({ timeout: 5_000 });
        expect(await hiddenControlsOfEditRow(browser), `${name} at ${width} × ${height}, scale ${scale}`).toEqual([]);
      }
      await browser.$(byRole("button", "Enregistrer")).click();
      await browser.$(byRole("button", "Modifier Léo Garnier")).waitForDisplayed({ timeout: 5_000 });
      if (width === 960) {
        await browser.execute(() => window.scrollTo(0, 0));
        await sleep(500);
        const file = artifactPath(`group-screen-${width}x${height}-scale-${scale}`);
        expect(await captureWindow(file)).toBe(true);
      }
    },
    300_000,
  );

  it("returns to the group once the organizer's code is accepted", async () => {
    const standin = await startStandin();
    try {
      const { browser } = await startOnGroupsList();
      const id = await createGroup(browser, "Collègues");
      await browser.$(byRole("link", "Indiquer qui organise")).click();
      await waitForTitle(browser, "Organisateur");
      await verifyOrganizer(browser, standin, { name: "Claire Noël", email: "claire.noel@example.com" });
      await waitForTitle(browser, "Collègues");
      expect(await browser.getUrl()).toMatch(new RegExp(`/groupe/${id}$`));
      await browser.$(byRole("heading", "Collègues")).waitForDisplayed({ timeout: 10_000 });
    } finally {
      await standin.stop();
    }
  });

  it("brings a deleted group back, as it was, with « Annuler »", async () => {
    const { browser } = await startOnGroupsList();
    await createGroup(browser, "Amis");
    await browser.$(IMPORT_TOGGLE).click();
    await pasteList(browser, SIX);
    await browser.$(byRole("button", "Ajouter ces personnes")).click();
    await browser.$("p=6 participants ajoutés.").waitForDisplayed({ timeout: 10_000 });
    await browser.$(byRole("textbox", "Budget conseillé")).setValue("25 €");
    await sleep(300);
    const before = JSON.stringify(await storedGroups(browser));

    await browser.$(byRole("button", "Supprimer le groupe")).click();
    await confirmNativeDialog({ destructive: true });
    await browser.$(GROUPS_HEADING).waitForDisplayed({ timeout: 20_000 });
    await browser.$("span=Groupe « Amis » supprimé.").waitForDisplayed({ timeout: 10_000 });
    expect(await storedGroups(browser)).toEqual([]);
    await browser.$(byRole("button", "Annuler la suppression du groupe Amis")).click();
    await waitForTitle(browser, "Amis");
    await sleep(300);
    expect(JSON.stringify(await storedGroups(browser))).toBe(before);
    expect(await browser.$(byRole("button", "Annuler la suppression du groupe Amis")).isExisting()).toBe(false);
  });

  it("carries out the « Fichier » menu's own commands by their keys, only where they are offered", async () => {
    const { browser } = await startOnGroupsList();
    const [main] = findWindows(WINDOW_TITLE);
    // Ctrl+N on the groups list focuses the new group's name field.
    await browser.$(GROUPS_HEADING).click();
    pressKeys(main!.id, ["ctrl+n"]);
    await browser.waitUntil(
      async () =>
        (await browser.execute(() => document.activeElement?.getAttribute("placeholder") ?? "")) !== "" &&
        (await browser.execute(() => (document.activeElement as HTMLInputElement | null)?.maxLength ?? 0)) === 60,
      { timeout: 10_000, timeoutMsg: "Ctrl+N did not focus the new group's name field" },
    );
    const id = await createGroup(browser, "Voisins");
    // Ctrl+E pressed as soon as a group screen opens, before the host has heard that the screen
    // offers the export, opens the save dialog of the group's export.
    pressKeys(main!.id, ["ctrl+e"]);
    const deadline = Date.now() + 15_000;
    while (xdotool("search", "--onlyvisible", "--name", "^Exporter le groupe$").trim() === "") {
      if (Date.now() > deadline) throw new Error("Ctrl+E opened no save dialog");
      await sleep(200);
    }
    const dialog = xdotool("search", "--onlyvisible", "--name", "^Exporter le groupe$").trim().split("\n")[0]!;
    pressKeys(dialog, ["Escape"]);
    await browser.waitUntil(
      async () => xdotool("search", "--onlyvisible", "--name", "^Exporter le groupe$").trim() === "",
      { timeout: 10_000, timeoutMsg: "Escape did not close the save dialog" },
    );
    // Ctrl+N from a group screen opens the groups list with the name field focused.
    pressKeys(main!.id, ["ctrl+n"]);
    await browser.$(GROUPS_HEADING).waitForDisplayed({ timeout: 20_000 });
    await browser.waitUntil(
      async () =>
        (await browser.execute(() => (document.activeElement as HTMLInputElement | null)?.maxLength ?? 0)) === 60,
      { timeout: 10_000, timeoutMsg: "Ctrl+N from a group did not focus the new group's name field" },
    );
    // Ctrl+E on the groups list is not offered: nothing opens.
    pressKeys(main!.id, ["ctrl+e"]);
    await sleep(1_500);
    expect(xdotool("search", "--onlyvisible", "--name", "^Exporter le groupe$").trim()).toBe("");
    expect(id).not.toBe("");
  });

  it("says why each button is disabled, mends a failed e-mail from its row, and says when a resend went", async () => {
    const standin = await startStandin({ args: ["--test-control"] });
    try {
      const { browser } = await startOnGroupsList();
      const request = byRole("button", "Recevoir mon code");
      expect(await descriptionOf(browser, request)).toBe(
        "Indiquez votre nom et une adresse email valide pour recevoir le code.",
      );
      await browser.$(byRole("textbox", "Votre nom")).setValue("Claire Noël");
      await browser.$(byRole("textbox", "Votre adresse email")).setValue("claire.noel@");
      expect(await browser.$(request).isEnabled()).toBe(false);
      expect(await descriptionOf(browser, request)).toBe("Indiquez une adresse email valide pour recevoir le code.");
      await browser.$(byRole("textbox", "Votre adresse email")).clearValue();
      await verifyOrganizer(browser, standin, { name: "Claire Noël", email: "claire.noel@example.com" });

      await createGroup(browser, "Famille");
      await browser.$(IMPORT_TOGGLE).click();
      const add = byRole("button", "Ajouter ces personnes");
      expect(await browser.$(add).isEnabled()).toBe(false);
      expect(await descriptionOf(browser, add)).toBe(
        "Collez ou saisissez d'abord la liste, puis ajoutez ces personnes.",
      );
      await pasteList(
        browser,
        "Alice Martin alice@example.com\nBruno Petit bruno@example.com\nChantal Roy chantal@exmaple.com\nDenis Roux denis@example.com",
      );
      expect(await descriptionOf(browser, add)).toBe("");
      await browser.$(add).click();
      await browser.$("p=4 participants ajoutés.").waitForDisplayed({ timeout: 10_000 });

      const pair = byRole("button", "Ajouter l'exclusion");
      expect(await descriptionOf(browser, pair)).toBe("Choisissez les deux personnes à séparer.");
      await browser.$(byRole("combobox", "Personne 2")).selectByVisibleText("Alice Martin");
      await browser.$(byRole("combobox", "Personne 1")).selectByVisibleText("Alice Martin");
      expect(await browser.$(pair).isEnabled()).toBe(false);
      expect(await descriptionOf(browser, pair)).toBe("Choisissez deux personnes différentes.");
      await browser.$(byRole("combobox", "Personne 2")).selectByVisibleText("Bruno Petit");
      await browser.$(pair).click();
      await browser.$(byRole("button", "Retirer l'exclusion entre Alice Martin et Bruno Petit")).waitForDisplayed({
        timeout: 5_000,
      });
      await browser.$(byRole("combobox", "Personne 1")).selectByVisibleText("Bruno Petit");
      await browser.$(byRole("combobox", "Personne 2")).selectByVisibleText("Alice Martin");
      expect(await descriptionOf(browser, pair)).toBe("Bruno Petit et Alice Martin sont déjà séparés.");

      await injectFault(standin, {
        path: "/api/app/draws/send",
        failResultFor: { "chantal@exmaple.com": "Adresse introuvable" },
      });
      await browser.$(LAUNCH).click();
      await confirmNativeDialog();
      await browser.$("p.alert-warn*=3 emails envoyés sur 4.").waitForDisplayed({ timeout: 20_000 });
      await browser.$(byRole("link", "Voir les emails non partis")).click();
      expect(
        await browser.execute(() => document.activeElement?.closest("li")?.querySelector(".name")?.textContent ?? ""),
      ).toBe("Chantal Roy");

      await browser.$(byRole("button", "Corriger l'adresse de Chantal Roy")).click();
      const row = browser.$(".draw-panel").$(byRole("group", "Modifier Chantal Roy"));
      await row.waitForDisplayed({ timeout: 5_000 });
      const address = row.$(byRole("textbox", "Adresse email"));
      await address.clearValue();
      await address.setValue("chantal@example.com");
      await row.$(byRole("button", "Enregistrer")).click();
      await browser.$(byRole("button", "Réessayer l'email de Chantal Roy")).click();
      await waitForAllSent(browser, 4);

      await browser.$(byRole("button", "Renvoyer l'email d'Alice Martin")).click();
      const said = browser.$(".draw-panel .resent");
      await said.waitForDisplayed({ timeout: 20_000 });
      expect(await said.getProperty("textContent")).toMatch(/^Renvoyé à \d{1,2} h \d{2}$/);
      await captureWindow(artifactPath("draw-panel-resent"));
    } finally {
      await standin.stop();
    }
  });
});
