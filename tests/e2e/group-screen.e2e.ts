// SPDX-License-Identifier: MIT
// The group screen in the real application, against the local stand-in of the service: a full
// group imported from pasted lists, two exclusions, a verified organizer, a confirmed draw sent
// in two batches, one e-mail sent again, and a new draw that avoids the previous pairs.
// A screenshot of every stage is kept in tests/e2e/artifacts/ to be looked at.
import { mkdirSync, mkdtempSync, readdirSync, rmSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { ARTIFACTS_DIR, launchApp, startStandin, waitForInterface, type Standin } from "./harness.ts";
import { addExclusions, confirmNativeDialog } from "./journey-steps.ts";

/**
 * Puts a list into the import's text area as a paste does: the whole text at once, then one
 * input event. (Typed through WebDriver, line breaks would be lost and every key would cost a
 * round trip.)
 */
async function pasteList(browser: WebdriverIO.Browser, text: string): Promise<void> {
  const area = await browser.$("textarea[rows='6']");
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

async function shot(browser: WebdriverIO.Browser, name: string): Promise<void> {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  await browser.saveScreenshot(join(ARTIFACTS_DIR, `group-screen-${name}.png`));
}

interface StoredGroup {
  id: string;
  participants: { id: string; firstName: string; lastName: string; email: string }[];
  exclusions: { a: string; b: string }[];
  draw: { id: string; pairs: Record<string, string>; status: Record<string, string> } | null;
  previousPairs: Record<string, string> | null;
}

async function storedGroup(browser: WebdriverIO.Browser): Promise<StoredGroup> {
  const text = await browser.execute(() => localStorage.getItem("hottelune.groups") ?? "[]");
  const groups = JSON.parse(text) as StoredGroup[];
  expect(groups).toHaveLength(1);
  return groups[0]!;
}

interface SendRequest {
  drawId: string;
  resend: boolean;
  total: number;
  options: { budget: string; eventDate: string; message: string };
  items: { giver: { email: string }; receiver: { firstName: string; lastName: string } }[];
}

async function sendRequests(standin: Standin): Promise<SendRequest[]> {
  const answer = await fetch(`${standin.url}/__control/requests`);
  const requests = (await answer.json()) as { path: string; body: string }[];
  return requests.filter((r) => r.path === "/api/app/draws/send").map((r) => JSON.parse(r.body) as SendRequest);
}

function mailCount(standin: Standin): number {
  try {
    return readdirSync(standin.mailboxDir).filter((name) => name.endsWith(".eml")).length;
  } catch {
    return 0;
  }
}

async function rowTexts(browser: WebdriverIO.Browser): Promise<string[]> {
  return browser.execute(() =>
    [...document.querySelectorAll(".draw-panel .list-item .sub")].map((element) => element.textContent ?? ""),
  );
}

async function waitForAllSent(browser: WebdriverIO.Browser, count: number): Promise<void> {
  await browser.$(`p=🎅 Les ${count} emails sont partis. Chaque participant a reçu le nom de la personne à gâter, et peut vous confirmer sa réception d'un clic.`).waitForDisplayed({ timeout: 30_000 });
  const rows = await rowTexts(browser);
  expect(rows).toHaveLength(count);
  for (const row of rows) expect(row.startsWith("Email envoyé · ")).toBe(true);
}

/** Verifies the organizer's address on the groups list, with the code the stand-in "mails". */
async function verifyOrganizer(browser: WebdriverIO.Browser, standin: Standin): Promise<void> {
    await browser.$('input[placeholder="Marie Dupont"]').waitForDisplayed({ timeout: 20_000 });
    await browser.$('input[placeholder="Marie Dupont"]').setValue("Claire Noël");
    await browser.$('input[placeholder="marie@example.com"]').setValue("claire.noel@example.com");
    await browser.$("button*=Recevoir mon code").click();
    const code = (await standin.waitForLine(/^CODE claire\.noel@example\.com \d{6}$/)).split(" ")[2]!;
    await browser.$("input.input-code").waitForDisplayed({ timeout: 10_000 });
    await browser.$("input.input-code").setValue(code);
    await browser.$("button*=Valider").click();
    await browser.$('input[placeholder="Marie Dupont"]').waitForDisplayed({ timeout: 10_000, reverse: true });

}

/** Creates a group on the groups list; its screen opens. */
async function createGroup(browser: WebdriverIO.Browser, name: string): Promise<void> {
  await browser.$('input[placeholder="Noël en famille 2026"]').setValue(name);
  await browser.$("button=Créer le groupe").click();
  await browser.$(`h1=${name}`).waitForDisplayed({ timeout: 10_000 });
}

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

const IMPORT_TOGGLE = "📋 Coller une liste ou importer un fichier (CSV, Excel)";
const LAUNCH = "🎰 Tirer au sort et envoyer les emails";
const IMPOSSIBLE = "Aucun tirage n'est possible avec ces exclusions : retirez-en une ou ajoutez des participants.";
const PAIR_GIVEN_AWAY =
  "Avec ces exclusions, au moins une personne ne peut tirer qu'une seule autre : vous pourriez deviner ce tirage.";

describe("group screen", () => {
  it("takes a group of 15 from pasted lists to two draws sent by e-mail", { timeout: 400_000 }, async () => {
    const standin = await startStandin({ args: ["--test-control"] });
    const { browser } = await launchApp();
    await waitForInterface(browser);

    await verifyOrganizer(browser, standin);

    // A new group opens on its own screen.
    await createGroup(browser, "Famille Martin");
    expect(await browser.getTitle()).toBe("Famille Martin");
    await shot(browser, "01-new-group");

    // First list: a header, a line without address and a repeated address.
    await browser.$(`button=${IMPORT_TOGGLE}`).click();
    await pasteList(browser, FIRST_LIST);
    await browser.$("button=Ajouter ces personnes").click();
    const summary = browser.$("p.alert-info");
    await summary.waitForDisplayed({ timeout: 5_000 });
    expect(await summary.getText()).toBe(
      "8 participants ajoutés. 1 déjà dans le groupe. Lignes sans adresse valide : 7.",
    );
    expect(await browser.$("textarea[rows='6']").getValue()).toBe("");
    await shot(browser, "02-first-import");

    // Second list fills the group: the form and the import give way to the full notice.
    await pasteList(browser, SECOND_LIST);
    await browser.$("button=Ajouter ces personnes").click();
    await browser
      .$("p*=Ce groupe a atteint 15 participants, le maximum par tirage")
      .waitForDisplayed({ timeout: 5_000 });
    expect(await browser.$(".card-title .badge").getText()).toBe("15");
    expect(await browser.$(`button=${IMPORT_TOGGLE}`).isExisting()).toBe(false);
    expect(await browser.$("button=＋ Ajouter").isExisting()).toBe(false);
    // The import is gone, its summary stays in its place.
    expect(await browser.$("p.alert-info").getText()).toBe("7 participants ajoutés.");

    // Two exclusions.
    for (const [a, b] of [
      ["Marie Dupont", "Paul Martin"],
      ["Julie Bernard", "Lucas Petit"],
    ] as const) {
      const [first, second] = await browser.$$("select");
      await first!.selectByVisibleText(a);
      await second!.selectByVisibleText(b);
      await browser.$("button=＋").click();
    }
    await browser.$("span*=Julie Bernard ↔ Lucas Petit").waitForDisplayed({ timeout: 5_000 });
    let group = await storedGroup(browser);
    expect(group.participants).toHaveLength(15);
    expect(group.exclusions).toHaveLength(2);
    await browser.$('input[placeholder="20 €"]').setValue("30 €");
    await shot(browser, "03-full-group-with-exclusions");

    // The draw, confirmed in the host's dialog, then sent in two batches (each answer held back
    // a little, so that the progress can be seen).
    // The mailbox already holds the organizer's code: count the draw e-mails from here.
    const mailsBefore = mailCount(standin);
    await fetch(`${standin.url}/__control/faults`, {
      method: "POST",
      body: JSON.stringify({ path: "/api/app/draws/send", delayMs: 3000, times: 2 }),
    });
    await browser.$(`button=${LAUNCH}`).click();
    await confirmNativeDialog();
    await browser.$("p=Envoi des emails… 0 / 15").waitForDisplayed({ timeout: 10_000 });
    await shot(browser, "04-sending-first-batch");
    await browser.$("p=Envoi des emails… 10 / 15").waitForDisplayed({ timeout: 10_000 });
    expect(await browser.execute(() => (document.querySelector(".progress > *") as HTMLElement).style.width)).toBe(
      "67%",
    );
    await shot(browser, "05-sending-second-batch");
    await waitForAllSent(browser, 15);
    expect(await browser.$("button=Reprendre l'envoi").isExisting()).toBe(false);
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
    expect(mailCount(standin) - mailsBefore).toBe(15);

    // One e-mail sent again.
    const emma = browser.$(".draw-panel").$("li.list-item*=Emma Durand");
    await emma.$("button=Renvoyer").click();
    await browser.waitUntil(async () => (await sendRequests(standin)).length === 3, { timeout: 15_000 });
    requests = await sendRequests(standin);
    expect(requests[2]).toMatchObject({ drawId: firstDraw.id, resend: true, total: 15 });
    expect(requests[2]!.items.map((item) => item.giver.email)).toEqual(["emma.durand@example.com"]);
    await browser.waitUntil(async () => mailCount(standin) - mailsBefore === 16, { timeout: 10_000 });
    await waitForAllSent(browser, 15);
    await shot(browser, "07-resent");

    // A new draw, confirmed, avoiding the pairs of the first one.
    await browser.$("button=🔄 Nouveau tirage").click();
    await confirmNativeDialog({ destructive: true });
    await browser.$(`button=${LAUNCH}`).waitForDisplayed({ timeout: 10_000 });
    const avoid = browser.$("label*=Éviter les paires du tirage précédent").$("input[type=checkbox]");
    expect(await avoid.isSelected()).toBe(true);
    expect(await browser.$('input[placeholder="20 €"]').isEnabled()).toBe(true);
    await shot(browser, "08-ready-for-new-draw");

    await browser.$(`button=${LAUNCH}`).click();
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
    expect(mailCount(standin) - mailsBefore).toBe(31);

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

  it("says before any launch that the exclusions leave no draw, or give a pair away", { timeout: 300_000 }, async () => {
    const standin = await startStandin();
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await verifyOrganizer(browser, standin);
    await createGroup(browser, "Cousins");
    await browser.$(`button=${IMPORT_TOGGLE}`).click();
    await pasteList(browser, "Anne anne@example.com\nBenoît benoit@example.com\nCécile cecile@example.com");
    await browser.$("button=Ajouter ces personnes").click();
    await browser.$("p.alert-info=3 participants ajoutés.").waitForDisplayed({ timeout: 5_000 });
    const launch = browser.$(`button=${LAUNCH}`);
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
    await browser.$('input[placeholder="Jean"]').setValue("Denis");
    await browser.$('input[placeholder="jean.dupont@example.com"]').setValue("denis@example.com");
    await browser.$("button=＋ Ajouter").click();
    await browser.$(`p=${PAIR_GIVEN_AWAY}`).waitForDisplayed({ timeout: 5_000 });
    expect(await browser.$(`p=${IMPOSSIBLE}`).isExisting()).toBe(false);
    expect(await launch.isEnabled()).toBe(true);
    await shot(browser, "12-pair-given-away");
  });

  it("loads a list file, shows a refused e-mail on its row, and sends it once the address is corrected", { timeout: 300_000 }, async () => {
    const standin = await startStandin({ args: ["--test-control"] });
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await verifyOrganizer(browser, standin);
    await createGroup(browser, "Collègues");

    // A list file chosen for the import: one over the size limit is refused, one with a byte
    // order mark is decoded into the text area, and only the add button imports it.
    const folder = mkdtempSync(join(tmpdir(), "hottelune-lists-"));
    try {
      const tooLarge = join(folder, "trop-grand.csv");
      writeFileSync(tooLarge, Buffer.alloc(524_289, 0x20));
      const list = join(folder, "equipe.csv");
      writeFileSync(list, Buffer.from("\uFEFFPrénom;Nom;Email\nDenise;Roy;DENISE@example.com\n", "utf8"));
      await browser.$(`button=${IMPORT_TOGGLE}`).click();
      await browser.$("input[type=file]").addValue(tooLarge);
      await browser.$("p.alert-info=Fichier trop volumineux (500 Ko maximum).").waitForDisplayed({ timeout: 10_000 });
      expect(await browser.$("textarea[rows='6']").getValue()).toBe("");
      await browser.$("input[type=file]").addValue(list);
      await browser.waitUntil(async () => (await browser.$("textarea[rows='6']").getValue()) !== "", { timeout: 10_000 });
      expect(await browser.$("textarea[rows='6']").getValue()).toBe("Prénom;Nom;Email\nDenise;Roy;DENISE@example.com\n");
      expect(await browser.$("div.name=Denise Roy").isExisting()).toBe(false);
      await browser.$("button=Ajouter ces personnes").click();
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
      await browser.$('input[placeholder="Jean"]').setValue(first);
      await browser.$('input[placeholder="jean.dupont@example.com"]').setValue(email);
      await browser.$("button=＋ Ajouter").click();
      await browser.$(`div.name=${first}`).waitForDisplayed({ timeout: 5_000 });
    }

    await fetch(`${standin.url}/__control/faults`, {
      method: "POST",
      body: JSON.stringify({
        path: "/api/app/draws/send",
        failResultFor: { "chantal@exmaple.com": "Adresse introuvable" },
      }),
    });
    await browser.$(`button=${LAUNCH}`).click();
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
    expect(await browser.$("button=Reprendre l'envoi").isDisplayed()).toBe(true);
    await shot(browser, "11-one-refused");

    // The address is corrected in the participant list, which stays editable during a draw.
    const row = browser.$("li.list-item*=chantal@exmaple.com");
    await row.$("button[title='Modifier']").click();
    const address = browser.$('input[placeholder="Adresse email"]');
    await address.clearValue();
    await address.setValue("chantal@example.com");
    await browser.keys("Enter");
    await browser.$("div.sub=chantal@example.com").waitForDisplayed({ timeout: 5_000 });

    await chantal.$("button=Réessayer").click();
    await waitForAllSent(browser, 4);
    const requests = await sendRequests(standin);
    expect(requests).toHaveLength(2);
    expect(requests[1]).toMatchObject({ resend: true, total: 4 });
    expect(requests[1]!.items.map((item) => item.giver.email)).toEqual(["chantal@example.com"]);
    await shot(browser, "12-corrected-and-sent");
  });
});
