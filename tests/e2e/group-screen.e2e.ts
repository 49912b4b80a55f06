// SPDX-License-Identifier: MIT
// The group screen in the real application, against the local stand-in of the service: a full
// group imported from pasted lists, two exclusions, a verified organizer, a confirmed draw sent
// in two batches, one e-mail sent again, and a new draw that avoids the previous pairs.
// A screenshot of every stage is kept in tests/e2e/artifacts/ to be looked at.
import { mkdtempSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { keepScreenshot, launchApp, startStandin, waitForInterface } from "./harness.ts";
import { mailCount } from "./mailbox.ts";
import {
  IMPORT_TOGGLE,
  LAUNCH,
  LIST_FIELD,
  addExclusions,
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
  injectFault,
  pasteList,
  sendRequests,
  storedGroups,
  verifyOrganizer,
  waitForAllSent,
  type StoredGroup,
} from "./steps.ts";

async function shot(browser: WebdriverIO.Browser, name: string): Promise<void> {
  await keepScreenshot(browser, `group-screen-${name}`);
}

/** The one group in the web view's local storage. */
async function storedGroup(browser: WebdriverIO.Browser): Promise<StoredGroup> {
  const groups = await storedGroups(browser);
  expect(groups).toHaveLength(1);
  return groups[0]!;
}

const CLAIRE = { name: "Claire Noël", email: "claire.noel@example.com" };

const FIRST_LIST = [
  "Prénom;Nom;Email",
  "Marie Dupont marie.dupont@example.com",
  "Paul;Martin;paul.martin@example.com",
  "Julie Bernard <julie.bernard@example.com>",
  "Lucas Petit lucas.petit@example.com",
  "Emma Durand emma.durand@example.com",
  "Hugo Leroy",
  "Léa Moreau lea.moreau@example.com",
  "MARIE DUPONT MARIE.DUPONT@EXAMPLE.COM",
  "Louis Simon louis.simon@example.com",
  "Chloé Laurent chloe.laurent@example.com",
].join("\n");

const SECOND_LIST = [
  "Nathan Michel nathan.michel@example.com",
  "Camille Garcia camille.garcia@example.com",
  "Arthur David arthur.david@example.com",
  "Manon Bertrand manon.bertrand@example.com",
  "Jules Roux jules.roux@example.com",
  "Inès Vincent ines.vincent@example.com",
  "Gabriel Fournier gabriel.fournier@example.com",
].join("\n");

const IMPOSSIBLE = "Aucun tirage n'est possible avec ces exclusions : retirez-en une ou ajoutez des participants.";
const PAIR_GIVEN_AWAY =
  "Avec ces exclusions, au moins une personne ne peut tirer qu'une seule autre : vous pourriez deviner ce tirage.";

describe("group screen", () => {
  it("takes a group of 15 from pasted lists to two draws sent by e-mail", { timeout: 400_000 }, async () => {
    const standin = await startStandin({ args: ["--test-control"] });
    const { browser } = await launchApp();
    await waitForInterface(browser);

    await verifyOrganizer(browser, standin, CLAIRE);

    // A new group opens on its own screen.
    await createGroup(browser, "Famille Martin");
    expect(await browser.getTitle()).toBe("Famille Martin");
    await shot(browser, "01-new-group");

    // First list: a header, a line without address and a repeated address.
    await browser.$(IMPORT_TOGGLE).click();
    await pasteList(browser, FIRST_LIST);
    await browser.$(byRole("button", "Ajouter ces personnes")).click();
    const summary = browser.$("p.alert-info");
    await summary.waitForDisplayed({ timeout: 5_000 });
    expect(await summary.getText()).toBe(
      "8 participants ajoutés. 1 déjà dans le groupe, ligne 2 : marie.dupont@example.com (Marie Dupont). Lignes sans adresse valide : 1.",
    );
    // The lines that gave nobody stay, numbered as they now stand; the added ones are gone.
    expect(await browser.$(LIST_FIELD).getValue()).toBe("Hugo Leroy\nMARIE DUPONT MARIE.DUPONT@EXAMPLE.COM");
    await shot(browser, "02-first-import");

    // Second list fills the group: the form and the import give way to the full notice.
    await pasteList(browser, SECOND_LIST);
    await browser.$(byRole("button", "Ajouter ces personnes")).click();
    await browser
      .$("p*=Ce groupe a atteint 15 participants, le maximum par tirage")
      .waitForDisplayed({ timeout: 5_000 });
    expect(await browser.$(".card-title .badge").getText()).toBe("15");
    expect(await browser.$(IMPORT_TOGGLE).isExisting()).toBe(false);
    expect(await browser.$(byRole("button", "Ajouter")).isExisting()).toBe(false);
    // The import is gone, its summary stays in its place.
    expect(await browser.$("p.alert-info").getText()).toBe("7 participants ajoutés.");

    // Two exclusions.
    await addExclusions(browser, [
      ["Marie Dupont", "Paul Martin"],
      ["Julie Bernard", "Lucas Petit"],
    ]);
    let group = await storedGroup(browser);
    expect(group.participants).toHaveLength(15);
    expect(group.exclusions).toHaveLength(2);
    await browser.$(byRole("textbox", "Budget conseillé")).setValue("30 €");
    await shot(browser, "03-full-group-with-exclusions");

    // The draw, confirmed in the host's dialog, then sent in two batches (each answer held back
    // a little, so that the progress can be seen).
    // The mailbox already holds the organizer's code: count the draw e-mails from here.
    const mailsBefore = mailCount(standin.mailboxDir);
    await injectFault(standin, { path: "/api/app/draws/send", delayMs: 3000, times: 2 });
    await browser.$(LAUNCH).click();
    await confirmNativeDialog();
    await browser.$("p=Envoi des emails… 0 / 15").waitForDisplayed({ timeout: 10_000 });
    await shot(browser, "04-sending-first-batch");
    await browser.$("p=Envoi des emails… 10 / 15").waitForDisplayed({ timeout: 10_000 });
    expect(await browser.execute(() => (document.querySelector(".progress > *") as HTMLElement).style.width)).toBe(
      "67%",
    );
    await shot(browser, "05-sending-second-batch");
    await waitForAllSent(browser, 15);
    expect(await browser.$(byRole("button", "Reprendre l'envoi")).isExisting()).toBe(false);
    await shot(browser, "06-all-sent");

    group = await storedGroup(browser);
    const firstDraw = group.draw!;
    expect(Object.values(firstDraw.status)).toEqual(Array(15).fill("sent"));
    let requests = await sendRequests(standin);
    expect(requests.map((r) => r.items.length)).toEqual([10, 5]);
    for (const request of requests) {
      expect(request).toMatchObject({ drawId: firstDraw.id, resend: false, total: 15 });
      expect(request.options.budget).toBe("30 €");
    }
    expect(mailCount(standin.mailboxDir) - mailsBefore).toBe(15);

    // One e-mail sent again.
    await browser.$(byRole("button", "Renvoyer l'email d'Emma Durand")).click();
    await browser.waitUntil(async () => (await sendRequests(standin)).length === 3, { timeout: 15_000 });
    requests = await sendRequests(standin);
    expect(requests[2]).toMatchObject({ drawId: firstDraw.id, resend: true, total: 15 });
    expect(requests[2]!.items.map((item) => item.giver.email)).toEqual(["emma.durand@example.com"]);
    await browser.waitUntil(async () => mailCount(standin.mailboxDir) - mailsBefore === 16, { timeout: 10_000 });
    await waitForAllSent(browser, 15);
    await shot(browser, "07-resent");

    // A new draw, confirmed, avoiding the pairs of the first one.
    await browser.$(byRole("button", "Nouveau tirage")).click();
    await confirmNativeDialog({ destructive: true });
    await browser.$(LAUNCH).waitForDisplayed({ timeout: 10_000 });
    const avoid = browser.$(byRole("checkbox", /^Éviter les paires du tirage précédent /));
    expect(await avoid.isSelected()).toBe(true);
    expect(await browser.$(byRole("textbox", "Budget conseillé")).isEnabled()).toBe(true);
    await shot(browser, "08-ready-for-new-draw");

    await browser.$(LAUNCH).click();
    await confirmNativeDialog();
    await waitForAllSent(browser, 15);
    await shot(browser, "09-second-draw-sent");

    group = await storedGroup(browser);
    const secondDraw = group.draw!;
    expect(secondDraw.id).not.toBe(firstDraw.id);
    expect(group.previousPairs).toEqual(firstDraw.pairs);
    const ids = group.participants.map((p) => p.id);
    expect(Object.keys(secondDraw.pairs).sort()).toEqual([...ids].sort());
    expect(Object.values(secondDraw.pairs).sort()).toEqual([...ids].sort());
    for (const giver of ids) {
      const receiver = secondDraw.pairs[giver]!;
      expect(receiver).not.toBe(giver);
      expect(receiver).not.toBe(firstDraw.pairs[giver]);
      for (const exclusion of group.exclusions) {
        expect([exclusion.a, exclusion.b].sort()).not.toEqual([giver, receiver].sort());
      }
    }
    requests = await sendRequests(standin);
    expect(requests.slice(3).map((r) => [r.drawId, r.items.length])).toEqual([
      [secondDraw.id, 10],
      [secondDraw.id, 5],
    ]);
    expect(mailCount(standin.mailboxDir) - mailsBefore).toBe(31);

    // Two columns at the default width; one, participants first, at the smallest window width.
    const columns = () =>
      browser.execute(() =>
        [...document.querySelectorAll(".grid-2 > .stack")].map((column) => {
          const box = column.getBoundingClientRect();
          return { left: Math.round(box.left), top: Math.round(box.top), bottom: Math.round(box.bottom) };
        }),
      );
    const [left, right] = await columns();
    expect(right!.left).toBeGreaterThan(left!.left);
    expect(right!.top).toBe(left!.top);
    await browser.setWindowSize(960, 680);
    await browser.waitUntil(async () => (await columns())[1]!.left === (await columns())[0]!.left, {
      timeout: 5_000,
      timeoutMsg: "the group screen kept two columns at 960 px",
    });
    const [first, second] = await columns();
    expect(second!.top).toBeGreaterThanOrEqual(first!.bottom);
    await shot(browser, "10-one-column");
  });

  it(
    "keeps every pasted line it could not add, says why and for whom, closes on Escape, and leads to the draw at 960 × 680",
    { timeout: 300_000 },
    async () => {
      const standin = await startStandin();
      const { browser } = await launchApp();
      await waitForInterface(browser);
      await verifyOrganizer(browser, standin, CLAIRE);
      await createGroup(browser, "Grande famille");
      await browser.setWindowSize(960, 680);
      await addParticipant(browser, { firstName: "Marie", lastName: "Dupont", email: "marie.dupont@example.com" });

      // Eighteen lines for fourteen places: an address already there, one line without address,
      // and three people beyond the room.
      const person = (n: number) => `Invité${n} Famille invite${n}@example.com`;
      const lines = [
        "Marie Bis marie.dupont@example.com",
        ...[1, 2, 3, 4, 5, 6, 7, 8, 9].map(person),
        "Hugo Leroy",
        ...[10, 11, 12, 13, 14, 15, 16].map(person),
      ];
      await browser.$(IMPORT_TOGGLE).click();
      await pasteList(browser, lines.join("\n"));
      const add = browser.$(byRole("button", "Ajouter ces personnes"));
      await add.click();
      const summary = browser.$("p.alert-info");
      await summary.waitForDisplayed({ timeout: 5_000 });
      expect(await summary.getText()).toBe(
        "13 participants ajoutés. 1 déjà dans le groupe, ligne 1 : marie.dupont@example.com (Marie Dupont). 3 non ajoutés, lignes 3 à 5 : un tirage compte au plus 15 participants. Lignes sans adresse valide : 2.",
      );
      expect(await browser.$(LIST_FIELD).getValue()).toBe(
        ["Marie Bis marie.dupont@example.com", "Hugo Leroy", person(14), person(15), person(16)].join("\n"),
      );
      expect(await browser.$(".card-title .badge").getText()).toBe("14");
      await shot(browser, "11-lines-left-960");

      // Escape closes the panel from its button too (focused, not pressed: that would add one
      // more), and the focus goes back to the toggle.
      await browser.execute((button) => (button as unknown as HTMLElement).focus(), await add);
      await browser.keys(["Escape"]);
      await browser.$(LIST_FIELD).waitForExist({ timeout: 5_000, reverse: true });
      expect(await browser.execute(() => document.activeElement?.textContent?.trim())).toBe(
        "📋 Coller une liste ou importer un fichier (CSV, Excel)",
      );

      // The draw is screens below at this size: the window's top bar leads to it.
      await browser.execute(() => window.scrollTo(0, 0));
      const shortcut = browser.$(byRole("button", "Aller au tirage"));
      await shortcut.waitForDisplayed({ timeout: 5_000 });
      expect(await browser.$("header.topbar .draw-shortcut").isExisting()).toBe(true);
      await shot(browser, "12-draw-shortcut-960");
      await shortcut.click();
      const launch = browser.$(LAUNCH);
      await browser.waitUntil(
        () => browser.execute(() => document.activeElement?.textContent?.includes("Tirer au sort") === true),
        { timeout: 5_000, timeoutMsg: "« Aller au tirage » did not bring the launch button" },
      );
      await launch.waitForDisplayed({ timeout: 5_000, withinViewport: true });
      await shortcut.waitForExist({ timeout: 5_000, reverse: true });
      await shot(browser, "13-draw-reached-960");
    },
  );

  it(
    "says before any launch that the exclusions leave no draw, or give a pair away",
    { timeout: 300_000 },
    async () => {
      const standin = await startStandin();
      const { browser } = await launchApp();
      await waitForInterface(browser);
      await verifyOrganizer(browser, standin, CLAIRE);
      await createGroup(browser, "Cousins");
      await browser.$(IMPORT_TOGGLE).click();
      await pasteList(browser, "Anne anne@example.com\nBenoît benoit@example.com\nCécile cecile@example.com");
      await browser.$(byRole("button", "Ajouter ces personnes")).click();
      await browser.$("p.alert-info=3 participants ajoutés.").waitForDisplayed({ timeout: 5_000 });
      const launch = browser.$(LAUNCH);
      expect(await launch.isEnabled()).toBe(true);

      // Among three, Anne and Benoît kept apart could each draw only Cécile; kept apart from Cécile
      // too, Anne can draw no one.
      await addExclusions(browser, [["Anne", "Benoît"]]);
      await browser.$(`p=${IMPOSSIBLE}`).waitForDisplayed({ timeout: 5_000 });
      expect(await launch.isEnabled()).toBe(false);
      await shot(browser, "11-impossible-before-launch");
      await addExclusions(browser, [["Anne", "Cécile"]]);
      expect(await browser.$(`p=${IMPOSSIBLE}`).isDisplayed()).toBe(true);

      // A fourth cousin makes a draw possible, but Anne can only draw him: the warning says so.
      await addParticipant(browser, { firstName: "Denis", email: "denis@example.com" });
      await browser.$(`p=${PAIR_GIVEN_AWAY}`).waitForDisplayed({ timeout: 5_000 });
      expect(await browser.$(`p=${IMPOSSIBLE}`).isExisting()).toBe(false);
      expect(await launch.isEnabled()).toBe(true);
      await shot(browser, "12-pair-given-away");
    },
  );

  it(
    "loads a list file, shows a refused e-mail on its row, and sends it once the address is corrected",
    { timeout: 300_000 },
    async () => {
      const standin = await startStandin({ args: ["--test-control"] });
      const { browser } = await launchApp();
      await waitForInterface(browser);
      await verifyOrganizer(browser, standin, CLAIRE);
      await createGroup(browser, "Collègues");

      // A list file chosen for the import: one over the size limit is refused, one with a byte
      // order mark is decoded into the text area, and only the add button imports it.
      const folder = mkdtempSync(join(tmpdir(), "hottelune-lists-"));
      try {
        const tooLarge = join(folder, "trop-grand.csv");
        writeFileSync(tooLarge, Buffer.alloc(524_289, 0x20));
        const list = join(folder, "equipe.csv");
        writeFileSync(list, Buffer.from("\uFEFFPrénom;Nom;Email\nDenise;Roy;DENISE@example.com\n", "utf8"));
        await browser.$(IMPORT_TOGGLE).click();
        await browser.$("input[type=file]").addValue(tooLarge);
        await browser.$("p.alert-info=Fichier trop volumineux (500 Ko maximum).").waitForDisplayed({ timeout: 10_000 });
        expect(await browser.$(LIST_FIELD).getValue()).toBe("");
        await browser.$("input[type=file]").addValue(list);
        await browser.waitUntil(async () => (await browser.$(LIST_FIELD).getValue()) !== "", { timeout: 10_000 });
        expect(await browser.$(LIST_FIELD).getValue()).toBe("Prénom;Nom;Email\nDenise;Roy;DENISE@example.com\n");
        expect(await browser.$("div.name=Denise Roy").isExisting()).toBe(false);
        await browser.$(byRole("button", "Ajouter ces personnes")).click();
        await browser.$("p.alert-info=1 participant ajouté.").waitForDisplayed({ timeout: 5_000 });
        await browser.$("div.sub=denise@example.com").waitForDisplayed({ timeout: 5_000 });
      } finally {
        rmSync(folder, { recursive: true, force: true });
      }

      // Three participants typed in the form; the third address has a typo.
      for (const [first, email] of [
        ["Alice", "alice@example.com"],
        ["Bruno", "bruno@example.com"],
        ["Chantal", "chantal@exmaple.com"],
      ] as const) {
        await addParticipant(browser, { firstName: first, email });
        await browser.$(`div.name=${first}`).waitForDisplayed({ timeout: 5_000 });
      }

      await injectFault(standin, {
        path: "/api/app/draws/send",
        failResultFor: { "chantal@exmaple.com": "Adresse introuvable" },
      });
      await browser.$(LAUNCH).click();
      await confirmNativeDialog();
      const warning = browser.$("p.alert-warn*=emails envoyés sur 4.");
      await warning.waitForDisplayed({ timeout: 20_000 });
      expect(await warning.getText()).toBe(
        "3 emails envoyés sur 4. Les autres partiront avec le même tirage : corrigez l'adresse si besoin, puis reprenez l'envoi.",
      );
      const chantal = browser.$(".draw-panel").$("li.list-item*=Chantal");
      expect(await chantal.getAttribute("class")).toContain("ko");
      expect(await chantal.$(".sub").getProperty("textContent")).toBe("Adresse introuvable · chantal@exmaple.com");
      expect(await chantal.$("span[aria-hidden='true']").getProperty("textContent")).toBe("⚠️");
      expect(await browser.$(byRole("button", "Reprendre l'envoi")).isDisplayed()).toBe(true);
      await shot(browser, "11-one-refused");

      // The address is corrected in the participant list, which stays editable during a draw.
      await browser.$(byRole("button", "Modifier Chantal")).click();
      const address = browser.$(byRole("group", "Modifier Chantal")).$(byRole("textbox", "Adresse email"));
      await address.clearValue();
      await address.setValue("chantal@example.com");
      await browser.keys("Enter");
      await browser.$("div.sub=chantal@example.com").waitForDisplayed({ timeout: 5_000 });

      await browser.$(byRole("button", "Réessayer l'email de Chantal")).click();
      await waitForAllSent(browser, 4);
      const requests = await sendRequests(standin);
      expect(requests).toHaveLength(2);
      expect(requests[1]).toMatchObject({ resend: true, total: 4 });
      expect(requests[1]!.items.map((item) => item.giver.email)).toEqual(["chantal@example.com"]);
      await shot(browser, "12-corrected-and-sent");
    },
  );
});
