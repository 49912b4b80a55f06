// SPDX-License-Identifier: MIT
// A drawn group changed in the real window, against the service in mailbox mode: a change waits
// for every e-mail of the draw; someone leaves, and only the givers whose receiver changed are
// mailed; someone joins, and three givers rotate; the sending list never tells who changed, and
// the card tells what the change sent; a resend afterwards still works.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { keepScreenshot, launchApp, startStandin, waitForInterface, type Standin } from "./harness.ts";
import { DRAW_SUBJECT_START, decodedHeader, drawMails, type DrawMail } from "./mailbox.ts";
import {
  LAUNCH,
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
  drawRowTexts,
  injectFault,
  openScreen,
  storedGroups,
  verifyOrganizer,
  waitForAllSent,
  waitForTitle,
  type StoredGroup,
} from "./steps.ts";

type Browser = WebdriverIO.Browser;

const PEOPLE = [
  ["Jean", "Dupont", "jean@exemple.fr"],
  ["Lou", "Léger", "lou@exemple.fr"],
  ["Anaïs", "Noël", "anais@exemple.fr"],
  ["Marc", "Petit", "marc@exemple.fr"],
  ["Inès", "Roux", "ines@exemple.fr"],
] as const;

const CHANGE_SUBJECT = "🎅 Ton Père Noël secret — la personne à gâter a changé";
const DRAW_SUBJECT = "🎅 Ton Père Noël secret — Zoé Martin t'a tiré au sort !";

const LONG = { timeout: 400_000 };

async function theGroup(browser: Browser): Promise<StoredGroup & { draw: NonNullable<StoredGroup["draw"]> }> {
  const [group] = await storedGroups(browser);
  if (!group?.draw) throw new Error("the group has no draw");
  return group as StoredGroup & { draw: NonNullable<StoredGroup["draw"]> };
}

/** The e-mails that arrived since `before` of them, with their subjects. */
function newMails(mailbox: string, before: number): (DrawMail & { subject: string })[] {
  return drawMails(mailbox)
    .slice(before)
    .map((mail) => ({ ...mail, subject: decodedHeader(readFileSync(mail.file, "latin1"), "Subject") }));
}

function nameOf(group: StoredGroup, id: string): string {
  const person = group.participants.find((p) => p.id === id)!;
  return `${person.firstName} ${person.lastName}`.trim();
}

function emailOf(group: StoredGroup, id: string): string {
  return group.participants.find((p) => p.id === id)!.email;
}

const SEND_PATH = "/api/app/draws/send";

/** The card once a change's `mails` e-mails have all left. */
const CHANGE_SENT = (mails: number) =>
  `🎅 ${mails === 1 ? "1 email de changement parti" : `${mails} emails de changement partis`} ; les autres participants gardent la même personne à gâter. Chacun a le nom de la sienne, et peut vous confirmer sa réception d'un clic.`;

/**
 * Carries out a change whose sending the stand-in holds back a moment, and gives what the rows
 * read while it was under way.
 */
async function rowsWhileSending(browser: Browser, standin: Standin, act: () => Promise<void>): Promise<string[]> {
  await injectFault(standin, { path: SEND_PATH, delayMs: 4000 });
  await act();
  const progress = browser.$("p*=Envoi des emails…");
  await progress.waitForDisplayed({ timeout: 20_000 });
  const rows = await drawRowTexts(browser);
  await progress.waitForDisplayed({ timeout: 30_000, reverse: true });
  return rows;
}

/** Waits for the end of a change's sending: the card tells its e-mails, every row reads sent. */
async function waitForChangeSent(browser: Browser, mails: number, count: number): Promise<void> {
  await browser.$(`p=${CHANGE_SENT(mails)}`).waitForDisplayed({ timeout: 30_000 });
  const rows = await drawRowTexts(browser);
  expect(rows).toHaveLength(count);
  expect(rows.every((row) => row.startsWith("Email envoyé · "))).toBe(true);
}

describe("a drawn group that someone leaves or joins", () => {
  it(
    "mails only the givers whose receiver changed, then the newcomer and three givers, telling nobody's name",
    LONG,
    async () => {
      const standin = await startStandin({ args: ["--test-control"] });
      const { browser } = await launchApp();
      await waitForInterface(browser);
      await openScreen(browser, "Organisateur");
      await verifyOrganizer(browser, standin, { name: "Zoé Martin", email: "zoe@exemple.fr" });
      await openScreen(browser, "Mes groupes");
      await createGroup(browser, "Famille Martin");
      await waitForTitle(browser, "Famille Martin");
      for (const [firstName, lastName, email] of PEOPLE) await addParticipant(browser, { firstName, lastName, email });
      // Marc's e-mail is reported failed.
      await injectFault(standin, { path: SEND_PATH, failResultFor: { "marc@exemple.fr": "Boîte pleine" } });
      await browser.$(LAUNCH).click();
      await confirmNativeDialog();
      await browser
        .$(
          "p=4 emails envoyés sur 5. Les autres partiront avec le même tirage : corrigez l'adresse si besoin, puis reprenez l'envoi.",
        )
        .waitForDisplayed({ timeout: 30_000 });

      // No change while an e-mail of the draw has not left: it would go with the change's.
      await browser.$(byRole("button", "Quelqu'un se retire…")).click();
      await browser.$(byRole("combobox", "Qui se retire ?")).selectByVisibleText("Jean Dupont");
      await browser.$(byRole("button", "Retirer du tirage")).click();
      await browser
        .$(
          "p=Des emails du tirage ne sont pas encore partis : terminez l'envoi (en corrigeant l'adresse si besoin) avant de changer le tirage.",
        )
        .waitForDisplayed({ timeout: 10_000 });
      await browser.$(byRole("button", "Reprendre l'envoi")).click();
      await waitForAllSent(browser, 5);
      expect(drawMails(standin.mailboxDir)).toHaveLength(5);

      // Jean leaves.
      const before = await theGroup(browser);
      await browser.$(byRole("button", "Quelqu'un se retire…")).click();
      await browser.$(byRole("combobox", "Qui se retire ?")).selectByVisibleText("Jean Dupont");
      await keepScreenshot(browser, "after-draw-departure");
      const duringDeparture = await rowsWhileSending(browser, standin, async () => {
        await browser.$(byRole("button", "Retirer du tirage")).click();
        await confirmNativeDialog();
      });
      // While the change's e-mails leave, every row reads as it did: none tells who gave to Jean.
      expect(duringDeparture).toEqual(
        before.participants.filter((p) => p.firstName !== "Jean").map((p) => `Email envoyé · ${p.email}`),
      );
      const afterDeparture = await theGroup(browser);
      const jean = before.participants.find((p) => p.firstName === "Jean")!.id;
      expect(afterDeparture.participants.map((p) => p.firstName)).toEqual(["Lou", "Anaïs", "Marc", "Inès"]);
      expect(Object.keys(afterDeparture.draw.pairs)).not.toContain(jean);
      expect(Object.values(afterDeparture.draw.pairs)).not.toContain(jean);
      const changed = Object.keys(afterDeparture.draw.pairs).filter(
        (giver) => afterDeparture.draw.pairs[giver] !== before.draw.pairs[giver],
      );
      expect(changed.length).toBeGreaterThanOrEqual(1);
      await waitForChangeSent(browser, changed.length, 4);
      const departureMails = newMails(standin.mailboxDir, 5);
      expect(departureMails.map((mail) => mail.to).sort()).toEqual(changed.map((id) => emailOf(before, id)).sort());
      for (const mail of departureMails) {
        const giver = afterDeparture.participants.find((p) => p.email === mail.to)!.id;
        const receiver = nameOf(afterDeparture, afterDeparture.draw.pairs[giver]!);
        expect(mail.subject).toBe(CHANGE_SUBJECT);
        expect([mail.receivers, mail.htmlReceivers]).toEqual([[receiver], [receiver]]);
      }

      // Camille joins.
      const count = drawMails(standin.mailboxDir).length;
      await browser.$(byRole("button", "Quelqu'un nous rejoint…")).click();
      const form = browser.$(".change-form");
      await form.$(byRole("textbox", "Prénom")).setValue("Camille");
      await form.$(byRole("textbox", "Nom (facultatif)")).setValue("Blanc");
      const address = form.$(byRole("textbox", "Adresse email"));
      await address.scrollIntoView({ block: "center" });
      await address.setValue("camille@exemple.fr");
      // Camille is Marc's partner: she may neither draw him nor be drawn by him.
      const marcBox = form.$(byRole("checkbox", "Marc Petit"));
      await marcBox.scrollIntoView({ block: "center" });
      await marcBox.click();
      await keepScreenshot(browser, "after-draw-arrival");
      const duringArrival = await rowsWhileSending(browser, standin, async () => {
        await browser.$(byRole("button", "Ajouter au tirage")).click();
        await confirmNativeDialog();
      });
      // The rows of the group read as they did; Camille's alone waits.
      expect(duringArrival).toEqual([
        ...afterDeparture.participants.map((p) => `Email envoyé · ${p.email}`),
        "En attente · camille@exemple.fr",
      ]);
      const afterArrival = await theGroup(browser);
      const camille = afterArrival.participants.find((p) => p.firstName === "Camille")!.id;
      const marc = afterArrival.participants.find((p) => p.firstName === "Marc")!.id;
      expect(afterArrival.exclusions).toContainEqual({ id: expect.any(String), a: camille, b: marc });
      expect([afterArrival.draw.pairs[camille], afterArrival.draw.pairs[marc]]).not.toContain(marc);
      expect(afterArrival.draw.pairs[marc]).not.toBe(camille);
      // Three givers rotate: the one who now gives to Camille never had the one she gives to.
      const rotated = Object.keys(afterDeparture.draw.pairs).filter(
        (giver) => afterArrival.draw.pairs[giver] !== afterDeparture.draw.pairs[giver],
      );
      expect(rotated).toHaveLength(3);
      const giverOfCamille = rotated.find((giver) => afterArrival.draw.pairs[giver] === camille)!;
      expect(giverOfCamille).toBeDefined();
      expect(afterArrival.draw.pairs[camille]).not.toBe(afterDeparture.draw.pairs[giverOfCamille]);
      await waitForChangeSent(browser, 4, 5);
      const arrivalMails = newMails(standin.mailboxDir, count);
      expect(arrivalMails.map((mail) => [mail.to, mail.subject]).sort()).toEqual(
        [
          ["camille@exemple.fr", DRAW_SUBJECT],
          ...rotated.map((id) => [emailOf(afterArrival, id), CHANGE_SUBJECT]),
        ].sort(),
      );
      for (const mail of arrivalMails) {
        const giver = afterArrival.participants.find((p) => p.email === mail.to)!.id;
        expect(mail.receivers).toEqual([nameOf(afterArrival, afterArrival.draw.pairs[giver]!)]);
      }

      // The giver of Camille's e-mail sent again: the draw's e-mail, with the new receiver.
      const resent = afterArrival.participants.find((p) => p.id === giverOfCamille)!;
      const beforeResend = drawMails(standin.mailboxDir).length;
      await browser
        .$(byRole("button", `Renvoyer l'email ${ofPerson(`${resent.firstName} ${resent.lastName}`)}`))
        .click();
      await browser.waitUntil(async () => drawMails(standin.mailboxDir).length === beforeResend + 1, {
        timeout: 30_000,
        timeoutMsg: "the resend did not arrive",
      });
      await waitForChangeSent(browser, 4, 5);
      const [again] = newMails(standin.mailboxDir, beforeResend);
      expect(again!.to).toBe(resent.email);
      expect(again!.subject.startsWith(DRAW_SUBJECT_START)).toBe(true);
      expect(again!.receivers).toEqual(["Camille Blanc"]);
      await keepScreenshot(browser, "after-draw-done");
    },
  );
});

/** "de {name}", or "d'{name}" before a vowel, as the rows' buttons say it. */
function ofPerson(name: string): string {
  return /^[aeiouyhàâäéèêëîïôöùûüÿæœ]/iu.test(name) ? `d'${name}` : `de ${name}`;
}
