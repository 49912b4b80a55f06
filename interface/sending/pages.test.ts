// SPDX-License-Identifier: MIT
// The participants' pages that go with a draw's e-mails: the cards as the pages open them, what
// the requests carry after a change, a new draw, a resend and a replaced link, and a service that
// refuses pages.
import type { ServerResponse } from "node:http";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { open } from "../../service/page/src/sealed.ts";
import { planArrival, planDeparture } from "../domain/index.ts";
import { HostServices, startDeviceIdentity } from "../host/index.ts";
import { useGroupStore, type Group } from "../store/index.ts";
import { ORGANIZER_KEY } from "../service/organizer.ts";
import { useDispatchController } from "./dispatch.ts";
import { closeDrawAndPages, notifyUntil, replacePageLink, type PageCard } from "./pages.ts";
import {
  json,
  startLoopbackServer,
  type LoopbackServer,
  type RecordedRequest,
} from "../test-support/loopback-server.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { ERROR_MESSAGES } from "../service/client.ts";

interface SentPage {
  id: string;
  key: string;
  card: string;
  notify: string;
  notifyUntil?: number;
}
interface Item {
  giver: { firstName: string; lastName: string; email: string };
  receiver: { firstName: string; lastName: string };
  page?: SentPage;
}

let server: LoopbackServer;

function okAll(request: RecordedRequest, response: ServerResponse): void {
  const items = (request.json as { items?: Item[] }).items;
  if (!Array.isArray(items)) return json(response, 200, {});
  json(response, 200, { results: items.map((item) => ({ email: item.giver.email, ok: true })) });
}

const sends = (): { body: { resend: unknown; items: Item[] } }[] =>
  server.requests.filter((r) => r.url === "/api/app/draws/send").map((r) => ({ body: r.json as never }));
const pageCalls = (path: string): Record<string, unknown>[] =>
  server.requests.filter((r) => r.url === path).map((r) => r.json as Record<string, unknown>);
const lastItems = (): Item[] => sends().at(-1)!.body.items;

function drawnGroup(count: number, eventDate = "2026-12-24"): Group {
  const store = useGroupStore();
  const group = store.create("Famille");
  store.addParticipants(
    group.id,
    Array.from({ length: count }, (_, i) => ({
      firstName: `Prénom${i}`,
      lastName: `Nom${i}`,
      email: `p${i}@exemple.fr`,
    })),
  );
  store.setOptions(group.id, { budget: "20 €", eventDate, message: "À bientôt" });
  expect(useDispatchController().draw(store.find(group.id)!)).toBeNull();
  return store.find(group.id)!;
}

const current = (group: Group): Group => useGroupStore().find(group.id)!;

async function openCard(page: SentPage): Promise<PageCard> {
  const card = await open(page.key, `card:${page.id}`, page.card);
  expect(card).not.toBeNull();
  return card as PageCard;
}

/** The cards of the items sent, by giver e-mail. */
async function cardsOf(items: Item[]): Promise<Map<string, PageCard>> {
  const cards = new Map<string, PageCard>();
  for (const item of items) cards.set(item.giver.email, await openCard(item.page!));
  return cards;
}

beforeEach(async () => {
  server = await startLoopbackServer();
  server.handle(okAll);
  window.__HOTTELUNE_CONFIG__ = { apiUrl: server.url };
  localStorage.setItem(ORGANIZER_KEY, '{"name":"Marie Dupont","email":"marie@exemple.fr","token":"tok-1"}');
  resetAppSingletonsForTests("group store", "organizer store", "dispatch controller", "device identity");
  vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({ id: "ab".repeat(16), name: "Poste", platform: "linux" });
  await startDeviceIdentity();
});

afterEach(async () => {
  vi.restoreAllMocks();
  resetAppSingletonsForTests("dispatch controller", "organizer store", "group store", "device identity");
  delete window.__HOTTELUNE_CONFIG__;
  await server.close();
});

describe("the pages sent with a draw", () => {
  it("gives each giver a page whose card, opened with its key, says whom they give to and fits their pair's", async () => {
    const group = drawnGroup(4);
    await useDispatchController().send(group.id);
    const stored = current(group);
    const items = lastItems();
    expect(items).toHaveLength(4);
    const cards = await cardsOf(items);
    const byEmail = new Map(stored.participants.map((p) => [p.email, p]));
    for (const item of items) {
      const card = cards.get(item.giver.email)!;
      const giver = byEmail.get(item.giver.email)!;
      const receiver = stored.participants.find((p) => p.id === stored.draw!.pairs[giver.id])!;
      const giverOfHolder = stored.participants.find((p) => stored.draw!.pairs[p.id] === giver.id)!;
      const receiverCard = cards.get(receiver.email)!;
      const giverCard = cards.get(giverOfHolder.email)!;
      expect(card).toMatchObject({
        v: 1,
        holder: { firstName: giver.firstName },
        groupName: "Famille",
        organizerName: "Marie Dupont",
        budget: "20 €",
        eventDate: "2026-12-24",
        message: "À bientôt",
        receiver: { firstName: receiver.firstName, lastName: receiver.lastName },
      });
      // What the giver writes to their receiver is what the receiver reads from their giver.
      expect(card.asGiver).toEqual(receiverCard.asReceiver);
      expect(card.asReceiver).toEqual(giverCard.asGiver);
      expect(card.receiverList).toEqual({ id: receiverCard.ownList.id, key: receiverCard.ownList.key });
      const pageOf = (email: string) => items.find((i) => i.giver.email === email)!.page!;
      expect(card.notify).toEqual({
        receiver: pageOf(receiver.email).notify,
        giver: pageOf(giverOfHolder.email).notify,
      });
      expect(item.page!.notify).not.toBe(card.notify.receiver);
      // Only the card names the receiver; what the service keeps in clear names nobody.
      const clear = JSON.stringify({ ...item.page, card: undefined });
      expect(clear).not.toContain(receiver.firstName);
      expect(item.page!.card).not.toContain(receiver.firstName);
      // A card opens only with its own key, for its own page.
      expect(await open(receiverCard.ownList.key, `card:${item.page!.id}`, item.page!.card)).toBeNull();
      const other = items.find((i) => i !== item)!.page!;
      expect(await open(item.page!.key, `card:${other.id}`, item.page!.card)).toBeNull();
    }
    // Every id and key is its own.
    const secrets = [...cards.values()].flatMap((c) => [
      c.ownList.id,
      c.ownList.key,
      c.ownList.write,
      c.marks.id,
      c.asGiver.id,
    ]);
    expect(new Set(secrets).size).toBe(secrets.length);
    expect(items.every((i) => i.page!.notifyUntil === new Date(2026, 11, 25).getTime())).toBe(true);
  });

  it("sends the same page again on a resend, and keeps the wish lists across draws", async () => {
    const group = drawnGroup(3, "à Noël");
    await useDispatchController().send(group.id);
    const first = lastItems();
    expect(first.every((item) => item.page!.notifyUntil === undefined)).toBe(true);
    const giver = current(group).participants[1]!;
    await useDispatchController().send(group.id, giver.id);
    const [again] = lastItems();
    const before = first.find((item) => item.giver.email === giver.email)!.page!;
    expect([again!.page!.id, again!.page!.key, again!.page!.notify]).toEqual([before.id, before.key, before.notify]);
    expect(await openCard(again!.page!)).toEqual(await openCard(before));

    // A new draw: the old pages are closed as replaced, new pages carry the same lists.
    const oldPages = first.map((item) => item.page!.id).sort();
    await closeDrawAndPages(group.id);
    expect(pageCalls("/api/app/pages/retire")).toEqual([
      { drawId: expect.any(String), deviceId: "ab".repeat(16), pages: expect.any(Array), reason: "redrawn" },
    ]);
    expect((pageCalls("/api/app/pages/retire")[0]!.pages as string[]).sort()).toEqual(oldPages);
    expect(current(group).retiring).toBeUndefined();
    expect(useDispatchController().draw(current(group))).toBeNull();
    await useDispatchController().send(group.id);
    const next = lastItems();
    const lists = async (items: Item[]) =>
      new Map(await Promise.all(items.map(async (i) => [i.giver.email, (await openCard(i.page!)).ownList] as const)));
    expect(await lists(next)).toEqual(await lists(first));
    expect(next.map((i) => i.page!.id).filter((id) => oldPages.includes(id))).toEqual([]);
  });

  it("gives the changed givers new cards after a departure, and closes the leaver's page", async () => {
    const group = drawnGroup(6);
    await useDispatchController().send(group.id);
    const first = await cardsOf(lastItems());
    const firstPages = new Map(lastItems().map((i) => [i.giver.email, i.page!]));
    const store = useGroupStore();
    const leaver = current(group).participants[0]!;
    const plan = await planDeparture(current(group), leaver.id);
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    expect(store.recordChange(group.id, plan, "change-1")).toBe(true);
    await useDispatchController().send(group.id);

    expect(pageCalls("/api/app/pages/retire")).toEqual([
      {
        drawId: current(group).draw!.id,
        deviceId: "ab".repeat(16),
        pages: [firstPages.get(leaver.email)!.id],
        reason: "left",
      },
    ]);
    const change = sends().at(-1)!.body;
    expect(change.resend).toBe("change");
    const changed = plan.repair.changed.map((id) => current(group).participants.find((p) => p.id === id)!);
    expect(change.items.map((i) => i.giver.email).sort()).toEqual(changed.map((p) => p.email).sort());
    for (const item of change.items) {
      const card = await openCard(item.page!);
      const was = first.get(item.giver.email)!;
      const receiver = current(group).participants.find(
        (p) => p.id === current(group).draw!.pairs[changed.find((p) => p.email === item.giver.email)!.id],
      )!;
      // The same link, now naming the new receiver with their list, on a thread of its own.
      expect([item.page!.id, item.page!.key]).toEqual([
        firstPages.get(item.giver.email)!.id,
        firstPages.get(item.giver.email)!.key,
      ]);
      expect(card.receiver).toEqual({ firstName: receiver.firstName, lastName: receiver.lastName });
      expect(card.receiverList.id).toBe(first.get(receiver.email)!.ownList.id);
      // The thread the new receiver's page already holds with its giver: they read it unmailed.
      expect(card.asGiver).toEqual(first.get(receiver.email)!.asReceiver);
      expect(card.asGiver.id).not.toBe(was.asGiver.id);
      expect(card.marks.id).not.toBe(was.marks.id);
      expect(card.ownList).toEqual(was.ownList);
    }
    expect(current(group).draw!.pages![leaver.id]).toBeUndefined();
    expect(current(group).retiring).toBeUndefined();
  });

  it("makes a newcomer's page and list, and tells the changed givers of the newcomer's list", async () => {
    const group = drawnGroup(5);
    await useDispatchController().send(group.id);
    const plan = await planArrival(
      current(group),
      { firstName: "Zoé", lastName: "Neuve", email: "zoe@exemple.fr" },
      () => crypto.randomUUID(),
    );
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    expect(useGroupStore().recordChange(group.id, plan, "change-2")).toBe(true);
    await useDispatchController().send(group.id);
    const newcomer = current(group).participants.find((p) => p.email === "zoe@exemple.fr")!;
    const [draw, change] = sends()
      .slice(-2)
      .map((s) => s.body);
    expect(draw!.items.map((i) => i.giver.email)).toEqual(["zoe@exemple.fr"]);
    const zoeList = (await openCard(draw!.items[0]!.page!)).ownList;
    expect(zoeList).toEqual({ ...current(group).lists![newcomer.id]! });
    const givers = await cardsOf(change!.items);
    const toZoe = [...givers.values()].filter((card) => card.receiver.firstName === "Zoé");
    expect(toZoe).toHaveLength(1);
    expect(toZoe[0]!.receiverList).toEqual({ id: zoeList.id, key: zoeList.key });
    // Zoé had no giver before: a thread of their own, the one her page holds with her giver.
    expect((await openCard(draw!.items[0]!.page!)).asReceiver).toEqual(toZoe[0]!.asGiver);
    expect(pageCalls("/api/app/pages/retire")).toEqual([]);
  });

  it("replaces a page's link: a new id and key, the same card, the old id named to the service", async () => {
    const group = drawnGroup(3);
    await useDispatchController().send(group.id);
    const holder = current(group).participants[2]!;
    const before = { ...current(group).draw!.pages![holder.id]! };
    const sent = lastItems().find((i) => i.giver.email === holder.email)!.page!;
    expect(await replacePageLink(group.id, holder.id)).toBeNull();
    const [call] = pageCalls("/api/app/pages/replace") as {
      drawId: string;
      old: string;
      page: { id: string; card: string };
    }[];
    const after = current(group).draw!.pages![holder.id]!;
    expect(call).toMatchObject({ drawId: current(group).draw!.id, deviceId: "ab".repeat(16), old: before.id });
    expect(call!.page.id).toBe(after.id);
    expect(Object.keys(call!.page)).toEqual(["id", "card"]);
    expect([after.id, after.key]).not.toContain(before.id);
    expect(after.key).not.toBe(before.key);
    expect({ ...after, id: before.id, key: before.key }).toEqual(before);
    expect(await openCard({ id: after.id, key: after.key, card: call!.page.card, notify: "" })).toEqual(
      await openCard(sent),
    );
    // A resend then sends the new link.
    await useDispatchController().send(group.id, holder.id);
    expect(lastItems()[0]!.page!.id).toBe(after.id);
  });

  it("keeps the link when the service refuses the replacement, and says why", async () => {
    const group = drawnGroup(3);
    await useDispatchController().send(group.id);
    const holder = current(group).participants[0]!;
    const before = { ...current(group).draw!.pages![holder.id]! };
    server.handle((_request, response) => json(response, 429, { statusMessage: "RATE_LIMITED" }));
    expect(await replacePageLink(group.id, holder.id)).toBe(ERROR_MESSAGES.RATE_LIMITED);
    expect(current(group).draw!.pages![holder.id]).toEqual(before);
  });

  it("keeps pages the service could not close, and closes them at the next sending", async () => {
    const group = drawnGroup(3);
    await useDispatchController().send(group.id);
    const pages = Object.values(current(group).draw!.pages!).map((p) => p.id);
    server.handle((request, response) =>
      request.url === "/api/app/pages/retire" ? json(response, 500, {}) : okAll(request, response),
    );
    await closeDrawAndPages(group.id);
    expect(current(group).draw).toBeNull();
    expect(current(group).retiring).toEqual([{ drawId: expect.any(String), pages, reason: "redrawn" }]);
    server.handle(okAll);
    expect(useDispatchController().draw(current(group))).toBeNull();
    await useDispatchController().send(group.id);
    expect(pageCalls("/api/app/pages/retire").at(-1)).toMatchObject({ pages, reason: "redrawn" });
    expect(current(group).retiring).toBeUndefined();
  });
});

describe("a draw whose e-mails left without pages", () => {
  it("stays without pages: a resend and a change carry none, and no page is closed", async () => {
    const group = drawnGroup(5);
    // Sent by an earlier version: every e-mail left, and no page was kept.
    const draw = current(group).draw!;
    useGroupStore().recordSendResults(
      group.id,
      draw.id,
      Object.keys(draw.status).map((participantId) => ({ participantId, sent: true as const })),
    );
    await useDispatchController().send(group.id, current(group).participants[1]!.id);
    expect(lastItems()[0]!.page).toBeUndefined();
    const plan = await planDeparture(current(group), current(group).participants[0]!.id);
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    expect(useGroupStore().recordChange(group.id, plan, "change-3")).toBe(true);
    await useDispatchController().send(group.id);
    expect(
      sends()
        .at(-1)!
        .body.items.every((item) => item.page === undefined),
    ).toBe(true);
    expect([current(group).draw!.pages, current(group).lists]).toEqual([undefined, undefined]);
    expect(pageCalls("/api/app/pages/retire")).toEqual([]);
  });
});

describe("a service without pages", () => {
  it("gets the same batch again without pages, and the draw goes on without them", async () => {
    const group = drawnGroup(12);
    server.handle((request, response) => {
      const items = (request.json as { items?: Item[] }).items ?? [];
      if (items.some((item) => "page" in item)) json(response, 400, { statusMessage: "INVALID" });
      else okAll(request, response);
    });
    await useDispatchController().send(group.id);
    expect(useDispatchController().error).toBe("");
    const all = sends().map((s) => s.body.items);
    expect(all.map((items) => [items.length, items.some((i) => i.page !== undefined)])).toEqual([
      [10, true],
      [10, false],
      [2, false],
    ]);
    expect(current(group).draw!.noPages).toBe(true);
    expect(current(group).draw!.pages).toBeUndefined();
    // A resend, and a new draw's closing, stay as without pages.
    await useDispatchController().send(group.id, current(group).participants[0]!.id);
    expect(lastItems()[0]!.page).toBeUndefined();
    await closeDrawAndPages(group.id);
    expect(pageCalls("/api/app/pages/retire")).toEqual([]);
  });

  it("tells a refusal that names a participant as before, and keeps the pages", async () => {
    const group = drawnGroup(3);
    server.handle((_request, response) =>
      json(response, 400, { statusMessage: "INVALID", data: { email: "p1@exemple.fr" } }),
    );
    await useDispatchController().send(group.id);
    expect(useDispatchController().error).toBe(
      `${ERROR_MESSAGES.INVALID} Informations refusées : Prénom1 Nom1 (p1@exemple.fr).`,
    );
    expect(sends()).toHaveLength(1);
    expect(current(group).draw!.noPages).toBeUndefined();
    expect(Object.keys(current(group).draw!.pages!)).toHaveLength(3);
  });
});

describe("notifyUntil", () => {
  it.each([
    ["2026-12-24", new Date(2026, 11, 25).getTime()],
    ["2026-12-31", new Date(2027, 0, 1).getTime()],
    [" 2028-02-29 ", new Date(2028, 2, 1).getTime()],
    ["2027-02-29", undefined],
    ["", undefined],
    ["24/12/2026", undefined],
    ["à Noël", undefined],
  ])("%j → %s", (date, expected) => {
    expect(notifyUntil(date)).toBe(expected);
  });
});
