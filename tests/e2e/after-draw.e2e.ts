// SPDX-License-Identifier: MIT
// A drawn group changed in the real window, against the service in mailbox mode: someone leaves,
// and only the givers whose receiver changed are mailed; someone joins, and two e-mails leave;
// a resend afterwards still works.
import { readFileSync } from "node:fs";
import { describe, expect, it } from "vitest";
import { keepScreenshot, launchApp, startStandin, waitForInterface } from "./harness.ts";
import { DRAW_SUBJECT_START, decodedHeader, drawMails, type DrawMail } from "./mailbox.ts";
import {
  LAUNCH,
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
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

describe("a drawn group that someone leaves or joins", () => {
  it("mails only the givers whose receiver changed, then the newcomer and one giver", LONG, async () => {
    const standin = await startStandin();
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await openScreen(browser, "Organisateur");
    await verifyOrganizer(browser, standin, { name: "Zoé Martin", email: "zoe@exemple.fr" });
    await openScreen(browser, "Mes groupes");
    await createGroup(browser, "Famille Martin");
    await waitForTitle(browser, "Famille Martin");
    for (const [firstName, lastName, email] of PEOPLE) await addParticipant(browser, { firstName, lastName, email });
    await browser.$(LAUNCH).click();
    await confirmNativeDialog();
    await waitForAllSent(browser, 5);
    expect(drawMails(standin.mailboxDir)).toHaveLength(5);

    // Jean leaves.
    const before = await theGroup(browser);
    await browser.$(byRole("button", "Quelqu'un se retire…")).click();
    await browser.$(byRole("combobox", "Qui se retire ?")).selectByVisibleText("Jean Dupont");
    await keepScreenshot(browser, "after-draw-departure");
    await browser.$(byRole("button", "Retirer du tirage")).click();
    await confirmNativeDialog();
    await waitForAllSent(browser, 4);
    const afterDeparture = await theGroup(browser);
    const jean = before.participants.find((p) => p.firstName === "Jean")!.id;
    expect(afterDeparture.participants.map((p) => p.firstName)).toEqual(["Lou", "Anaïs", "Marc", "Inès"]);
    expect(Object.keys(afterDeparture.draw.pairs)).not.toContain(jean);
    expect(Object.values(afterDeparture.draw.pairs)).not.toContain(jean);
    const changed = Object.keys(afterDeparture.draw.pairs).filter(
      (giver) => afterDeparture.draw.pairs[giver] !== before.draw.pairs[giver],
    );
    expect(changed.length).toBeGreaterThanOrEqual(1);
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
    await keepScreenshot(browser, "after-draw-arrival");
    await browser.$(byRole("button", "Ajouter au tirage")).click();
    await confirmNativeDialog();
    await waitForAllSent(browser, 5);
    const afterArrival = await theGroup(browser);
    const camille = afterArrival.participants.find((p) => p.firstName === "Camille")!.id;
    const spliced = Object.keys(afterDeparture.draw.pairs).filter(
      (giver) => afterArrival.draw.pairs[giver] !== afterDeparture.draw.pairs[giver],
    );
    expect(spliced).toHaveLength(1);
    expect(afterArrival.draw.pairs[spliced[0]!]).toBe(camille);
    expect(afterArrival.draw.pairs[camille]).toBe(afterDeparture.draw.pairs[spliced[0]!]);
    const arrivalMails = newMails(standin.mailboxDir, count);
    expect(arrivalMails.map((mail) => [mail.to, mail.subject]).sort()).toEqual(
      [
        ["camille@exemple.fr", DRAW_SUBJECT],
        [emailOf(afterArrival, spliced[0]!), CHANGE_SUBJECT],
      ].sort(),
    );
    for (const mail of arrivalMails) {
      const giver = afterArrival.participants.find((p) => p.email === mail.to)!.id;
      expect(mail.receivers).toEqual([nameOf(afterArrival, afterArrival.draw.pairs[giver]!)]);
    }

    // The spliced giver's e-mail sent again: the draw's e-mail, with the new receiver.
    const resent = afterArrival.participants.find((p) => p.id === spliced[0])!;
    const beforeResend = drawMails(standin.mailboxDir).length;
    await browser.$(byRole("button", `Renvoyer l'email ${ofPerson(`${resent.firstName} ${resent.lastName}`)}`)).click();
    await browser.waitUntil(async () => drawMails(standin.mailboxDir).length === beforeResend + 1, {
      timeout: 30_000,
      timeoutMsg: "the resend did not arrive",
    });
    await waitForAllSent(browser, 5);
    const [again] = newMails(standin.mailboxDir, beforeResend);
    expect(again!.to).toBe(resent.email);
    expect(again!.subject.startsWith(DRAW_SUBJECT_START)).toBe(true);
    expect(again!.receivers).toEqual(["Camille Blanc"]);
    await keepScreenshot(browser, "after-draw-done");
  });
});

/** "de {name}", or "d'{name}" before a vowel, as the rows' buttons say it. */
function ofPerson(name: string): string {
  return /^[aeiouyhàâäéèêëîïôöùûüÿæœ]/iu.test(name) ? `d'${name}` : `de ${name}`;
}
