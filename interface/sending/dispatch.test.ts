// SPDX-License-Identifier: MIT
import type { ServerResponse } from "node:http";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { makeForbidden, planDeparture, verifyAssignment } from "../domain/index.ts";
import { HostServices, startDeviceIdentity } from "../host/index.ts";
import { useGroupStore, type Group } from "../store/index.ts";
import { ERROR_MESSAGES } from "../service/client.ts";
import { SEND_TIMEOUT_MS, useDispatchController } from "./dispatch.ts";
import { ORGANIZER_KEY, useOrganizerStore } from "../service/organizer.ts";
import {
  json,
  startLoopbackServer,
  type LoopbackServer,
  type RecordedRequest,
} from "../test-support/loopback-server.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { editGroupForTests } from "../store/group-store.ts";

interface Item {
  giver: { firstName: string; lastName: string; email: string };
  receiver: { firstName: string; lastName: string };
  page?: unknown;
}
interface SendBody {
  drawId: string;
  deviceId: string;
  total: number;
  resend: boolean | "change";
  changeId?: string;
  items: Item[];
}

let server: LoopbackServer;

const ORGANIZER = '{"name":"Marie Dupont","email":"marie@exemple.fr","token":"tok-1"}';

/** Answers every item as sent, except the ones the test says otherwise. */
function okAll(request: RecordedRequest, response: ServerResponse, override: Record<string, object | null> = {}): void {
  const body = request.json as SendBody;
  // The pages' operations (a page closed when its holder leaves) answer nothing.
  if (!Array.isArray(body.items)) return json(response, 200, {});
  const results = [];
  for (const item of body.items) {
    const email = item.giver.email;
    if (email in override) {
      if (override[email] !== null) results.push({ email, ...override[email] });
    } else {
      results.push({ email, ok: true });
    }
  }
  json(response, 200, { results });
}

function bodies(): SendBody[] {
  return server.requests.map((request) => request.json as SendBody);
}

/** A drawn group of `count` participants, with the organizer verified. */
function drawnGroup(count: number, name = "Famille"): Group {
  const store = useGroupStore();
  const group = store.create(name);
  store.addParticipants(
    group.id,
    Array.from({ length: count }, (_, i) => ({
      firstName: `Prénom${i}`,
      lastName: `Nom${i}`,
      email: `p${i}@exemple.fr`,
    })),
  );
  store.setOptions(group.id, { budget: "20 €", eventDate: "2026-12-24", message: "À bientôt" });
  expect(useDispatchController().draw(store.find(group.id)!)).toBeNull();
  return store.find(group.id)!;
}

function statuses(group: Group): string[] {
  const current = useGroupStore().find(group.id)!;
  return current.participants.map((p) => current.draw!.status[p.id]!);
}

beforeEach(async () => {
  server = await startLoopbackServer();
  server.handle((request, response) => okAll(request, response));
  window.__HOTTELUNE_CONFIG__ = { apiUrl: server.url };
  localStorage.setItem(ORGANIZER_KEY, ORGANIZER);
  resetAppSingletonsForTests("group store", "organizer store", "dispatch controller", "device identity");
  vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({ id: "ab".repeat(16), name: "Poste", platform: "linux" });
  await startDeviceIdentity();
});

afterEach(async () => {
  vi.useRealTimers();
  vi.restoreAllMocks();
  resetAppSingletonsForTests("dispatch controller", "organizer store", "group store", "device identity");
  delete window.__HOTTELUNE_CONFIG__;
  await server.close();
});

describe("a sending", () => {
  it("sends nothing for a draw revealed on this computer, whatever is asked", async () => {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.setInPerson(group.id, true);
    store.addParticipants(group.id, [
      { firstName: "Anne", lastName: "", email: "anne@exemple.fr" },
      { firstName: "Papi", lastName: "", email: "" },
      { firstName: "Zoé", lastName: "", email: "zoe@exemple.fr" },
    ]);
    const dispatch = useDispatchController();
    expect(dispatch.problem(store.find(group.id)!)).toBe("NO_ADDRESS");
    expect(dispatch.draw(store.find(group.id)!)).toBe("NO_ADDRESS");
    expect(dispatch.drawInPerson(store.find(group.id)!)).toBeNull();
    const drawn = store.find(group.id)!;
    await dispatch.send(group.id);
    await dispatch.send(group.id, drawn.participants[0]!.id);
    expect(server.requests).toHaveLength(0);
    expect([dispatch.error, statuses(drawn)]).toEqual(["", ["pending", "pending", "pending"]]);
  });

  it("sends 15 participants in two requests of 10 and 5, following the progress", async () => {
    const group = drawnGroup(15);
    const dispatch = useDispatchController();
    const held: (() => void)[] = [];
    server.handle((request, response) => held.push(() => okAll(request, response)));

    const sending = dispatch.send(group.id);
    expect([dispatch.sending, dispatch.error, { ...dispatch.progress }]).toEqual([true, "", { done: 0, total: 15 }]);
    await server.received(1);
    expect({ ...dispatch.progress }).toEqual({ done: 0, total: 15 });
    held.shift()!();
    await server.received(2);
    expect({ ...dispatch.progress }).toEqual({ done: 10, total: 15 });
    expect(statuses(group).filter((s) => s === "sent")).toHaveLength(10);
    held.shift()!();
    await sending;
    expect([dispatch.sending, dispatch.error, { ...dispatch.progress }]).toEqual([false, "", { done: 15, total: 15 }]);
    expect(statuses(group)).toEqual(Array(15).fill("sent"));

    const [first, second] = server.requests;
    expect(first?.url).toBe("/api/app/draws/send");
    expect(first?.headers["authorization"]).toBe("Bearer tok-1");
    expect(bodies().map((b) => b.items.length)).toEqual([10, 5]);
    const stored = useGroupStore().find(group.id)!;
    // The wire shape, member order included; every giver's receiver is the one of the pairs.
    // Each item's page (sealed, random) is the one the giver's item carried, checked elsewhere.
    const sentPages = bodies().flatMap((body) => body.items.map((item) => item.page));
    const expectedItems = (from: number, to: number) =>
      stored.participants.slice(from, to).map((giver, i) => {
        const receiver = stored.participants.find((p) => p.id === stored.draw!.pairs[giver.id])!;
        return {
          giver: { firstName: giver.firstName, lastName: giver.lastName, email: giver.email },
          receiver: { firstName: receiver.firstName, lastName: receiver.lastName },
          page: sentPages[from + i],
        };
      });
    const wire = (items: unknown) =>
      JSON.stringify({
        drawId: stored.draw!.id,
        deviceId: "ab".repeat(16),
        organizerName: "Marie Dupont",
        groupName: "Famille",
        total: 15,
        resend: false,
        options: { budget: "20 €", eventDate: "2026-12-24", message: "À bientôt" },
        items,
      });
    expect(first?.bytes.toString()).toBe(wire(expectedItems(0, 10)));
    expect(second?.bytes.toString()).toBe(wire(expectedItems(10, 15)));
    const ids = stored.participants.map((p) => p.id);
    expect(verifyAssignment(ids, stored.draw!.pairs, makeForbidden([], null))).toBe(true);
  });

  it("marks missing and refused entries failed, with the service's text or the default one", async () => {
    const group = drawnGroup(4);
    server.handle((request, response) =>
      okAll(request, response, {
        "p0@exemple.fr": null,
        "p1@exemple.fr": { ok: false, error: "Adresse refusée" },
        "p2@exemple.fr": { ok: false },
      }),
    );
    await useDispatchController().send(group.id);
    expect(statuses(group)).toEqual(["failed", "failed", "failed", "sent"]);
    const stored = useGroupStore().find(group.id)!;
    const [p0, p1, p2, p3] = stored.participants.map((p) => p.id);
    expect(stored.draw!.errors).toEqual({ [p0!]: "Échec d'envoi", [p1!]: "Adresse refusée", [p2!]: "Échec d'envoi" });
    expect(p3).toBeDefined();
    expect(useDispatchController().error).toBe("");

    // A later success removes the participant's error.
    server.handle((request, response) => okAll(request, response));
    await useDispatchController().send(group.id, p1);
    expect(useGroupStore().find(group.id)!.draw!.errors).toEqual({ [p0!]: "Échec d'envoi", [p2!]: "Échec d'envoi" });
    expect(bodies()[1]).toMatchObject({ resend: true, total: 4 });
  });

  it("stops at a failed second batch and resumes with the participants not sent", async () => {
    const group = drawnGroup(15);
    server.handle((request, response) => {
      if (server.requests.length === 1) okAll(request, response, { "p3@exemple.fr": { ok: false } });
      else json(response, 429, { statusMessage: "RATE_LIMITED" });
    });
    const dispatch = useDispatchController();
    await dispatch.send(group.id);
    expect(dispatch.error).toBe("Trop de demandes en peu de temps. Patientez quelques minutes.");
    expect(dispatch.sending).toBe(false);
    expect({ ...dispatch.progress }).toEqual({ done: 10, total: 15 });
    const afterFailure = statuses(group);
    expect(afterFailure.slice(0, 10)).toEqual([...Array(3).fill("sent"), "failed", ...Array(6).fill("sent")]);
    expect(afterFailure.slice(10)).toEqual(Array(5).fill("pending"));

    server.handle((request, response) => okAll(request, response));
    await dispatch.send(group.id);
    const resumed = bodies()[2]!;
    expect(resumed.items.map((item) => item.giver.email)).toEqual(
      ["p3", "p10", "p11", "p12", "p13", "p14"].map((p) => `${p}@exemple.fr`),
    );
    expect(resumed).toMatchObject({ resend: false, total: 15, drawId: bodies()[0]!.drawId });
    expect([dispatch.error, { ...dispatch.progress }]).toEqual(["", { done: 6, total: 6 }]);
    expect(statuses(group)).toEqual(Array(15).fill("sent"));
  });

  it.each<[string, (response: ServerResponse) => void, string]>([
    ["an answer without results", (response) => json(response, 200, { ok: true }), ERROR_MESSAGES.SERVER],
    [
      "an HTML error page",
      (response) => {
        response.writeHead(500, "Internal Server Error", { "content-type": "text/html" });
        response.end("<h1>oups</h1>");
      },
      ERROR_MESSAGES.SERVER,
    ],
    [
      "the daily limit",
      (response) => json(response, 429, { statusMessage: "DAILY_LIMIT", data: { limit: 50 } }),
      "Vous avez atteint les 50 emails par jour autorisés par organisateur (pour que l'envoi reste disponible pour tous). " +
        "Les emails restants pourront partir demain avec « Reprendre l'envoi » : le tirage est conservé.",
    ],
  ])("changes no status of a batch answered with %s", async (_name, answer, sentence) => {
    const group = drawnGroup(3);
    server.handle((_request, response) => answer(response));
    await useDispatchController().send(group.id);
    expect(useDispatchController().error).toBe(sentence);
    expect(statuses(group)).toEqual(["pending", "pending", "pending"]);
    expect(useOrganizerStore().isVerified).toBe(true);
  });

  it("signs the organizer out on ORGANIZER_UNKNOWN, after which sending does nothing", async () => {
    const group = drawnGroup(3);
    server.handle((_request, response) => json(response, 401, { statusMessage: "ORGANIZER_UNKNOWN" }));
    const dispatch = useDispatchController();
    await dispatch.send(group.id);
    expect(dispatch.error).toBe("Votre adresse d'organisateur doit être vérifiée à nouveau.");
    expect(useOrganizerStore().organizer).toBeNull();
    await Promise.resolve();
    expect(localStorage.getItem(ORGANIZER_KEY)).toBeNull();
    await dispatch.send(group.id);
    expect(server.requests).toHaveLength(1);
    expect(dispatch.error).toBe("Votre adresse d'organisateur doit être vérifiée à nouveau.");
  });

  it("sends nothing for an organizer kept without a token, says why and keeps the name and address", async () => {
    const group = drawnGroup(3);
    // What a restart without a keyring leaves: the organizer known, the token gone.
    localStorage.setItem(ORGANIZER_KEY, '{"name":"Marie Dupont","email":"marie@exemple.fr","token":""}');
    resetAppSingletonsForTests("organizer store");
    const dispatch = useDispatchController();
    for (const participant of [undefined, group.participants[0]!.id]) {
      await dispatch.send(group.id, participant);
      expect(dispatch.error).toBe("Votre adresse d'organisateur doit être vérifiée à nouveau.");
      expect(dispatch.sending).toBe(false);
    }
    expect(server.requests).toHaveLength(0);
    expect(statuses(group)).toEqual(["pending", "pending", "pending"]);
    expect(useOrganizerStore().organizer).toMatchObject({ name: "Marie Dupont", email: "marie@exemple.fr" });
  });

  it("resends one sent participant, and keeps it sent when the resend limit refuses", async () => {
    const group = drawnGroup(5);
    const dispatch = useDispatchController();
    await dispatch.send(group.id);
    const target = group.participants[2]!;
    await dispatch.send(group.id, target.id);
    expect(bodies()[1]).toMatchObject({ resend: true, total: 5 });
    expect(bodies()[1]!.items.map((item) => item.giver.email)).toEqual([target.email]);
    expect({ ...dispatch.progress }).toEqual({ done: 1, total: 1 });

    server.handle((_request, response) => json(response, 429, { statusMessage: "RESEND_LIMIT" }));
    await dispatch.send(group.id, target.id);
    expect(dispatch.error).toBe(ERROR_MESSAGES.RESEND_LIMIT);
    expect(statuses(group)).toEqual(Array(5).fill("sent"));
  });

  it("tells the givers of a change apart, resumes them as a change, and resends them afterwards", async () => {
    const group = drawnGroup(6);
    const dispatch = useDispatchController();
    await dispatch.send(group.id);
    const store = useGroupStore();
    const leaving = group.participants[0]!;
    const plan = await planDeparture(store.find(group.id)!, leaving.id);
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    expect(store.recordChange(group.id, plan, "change-1")).toBe(true);
    const changed = plan.repair.changed;
    const emailOf = (id: string) => store.find(group.id)!.participants.find((p) => p.id === id)!.email;
    // The service is down at first: the change waits, marked, until it is resumed.
    server.handle((_request, response) => json(response, 503, { statusMessage: "SERVER" }));
    await dispatch.send(group.id);
    expect(store.find(group.id)!.draw!.changed).toEqual(Object.fromEntries(changed.map((id) => [id, "change-1"])));
    // Every row reads as it did: nothing but the marker knows who waits for the change.
    expect(statuses(group)).toEqual(Array(5).fill("sent"));
    server.handle((request, response) => okAll(request, response));
    await dispatch.send(group.id);
    const resumed = bodies().at(-1)!;
    expect(resumed).toMatchObject({ resend: "change", changeId: "change-1", total: 5 });
    expect(resumed.drawId).toBe(bodies()[0]!.drawId);
    expect(resumed.items.map((item) => item.giver.email).sort()).toEqual(changed.map(emailOf).sort());
    const pairs = store.find(group.id)!.draw!.pairs;
    for (const item of resumed.items) {
      const giver = store.find(group.id)!.participants.find((p) => p.email === item.giver.email)!;
      const receiver = store.find(group.id)!.participants.find((p) => p.id === pairs[giver.id])!;
      expect(item.receiver).toEqual({ firstName: receiver.firstName, lastName: receiver.lastName });
    }
    expect(store.find(group.id)!.draw!.changed).toBeUndefined();
    expect(statuses(group)).toEqual(Array(5).fill("sent"));
    // Once told, a giver of the change is resent the draw's e-mail like anyone.
    await dispatch.send(group.id, changed[0]!);
    expect(bodies().at(-1)).toMatchObject({ resend: true });
    expect(bodies().at(-1)!.changeId).toBeUndefined();
  });

  it("sends a change alone as a change, marks only its failures, and takes up a change of the previous version", async () => {
    const group = drawnGroup(6);
    const dispatch = useDispatchController();
    await dispatch.send(group.id);
    const store = useGroupStore();
    const plan = await planDeparture(store.find(group.id)!, group.participants[0]!.id);
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    store.recordChange(group.id, plan, "change-1");
    const [giver] = plan.repair.changed;
    const email = store.find(group.id)!.participants.find((p) => p.id === giver)!.email;
    // Its row's « Renvoyer » while the change waits: the change's e-mail, not the draw's again.
    server.handle((request, response) => okAll(request, response, { [email]: { ok: false, error: "Boîte pleine" } }));
    await dispatch.send(group.id, giver);
    expect(bodies().at(-1)).toMatchObject({ resend: "change", changeId: "change-1" });
    // Failed: that row, and that row only, says so; the change still waits for it.
    const draw = () => store.find(group.id)!.draw!;
    expect(draw().status[giver!]).toBe("failed");
    expect(draw().errors[giver!]).toBe("Boîte pleine");
    expect(draw().changed?.[giver!]).toBe("change-1");
    expect(statuses(group).filter((status) => status !== "sent")).toEqual(["failed"]);
    // A change stored by the previous version: its givers « pending », marked; sent as a change.
    editGroupForTests(group.id, (stored) => {
      stored.draw!.status[giver!] = "pending";
      delete stored.draw!.errors[giver!];
    });
    server.handle((request, response) => okAll(request, response));
    const before = bodies().length;
    await dispatch.send(group.id);
    expect(
      bodies()
        .slice(before)
        .map((body) => [body.resend, body.changeId, body.items.length]),
      // Every giver of the change still waiting: one, or two when the leaver and their giver drew
      // each other.
    ).toEqual([["change", "change-1", plan.repair.changed.length]]);
    expect(draw().changed).toBeUndefined();
    expect(statuses(group)).toEqual(Array(5).fill("sent"));
  });

  it("uses an address corrected after a failure, for the same draw", async () => {
    const group = drawnGroup(3);
    server.handle((request, response) => okAll(request, response, { "p1@exemple.fr": { ok: false } }));
    await useDispatchController().send(group.id);
    const participant = useGroupStore().find(group.id)!.participants[1]!;
    useGroupStore().updateParticipant(group.id, { ...participant, email: "p1.bis@exemple.fr" });
    server.handle((request, response) => okAll(request, response));
    await useDispatchController().send(group.id);
    expect(bodies()[1]!.items.map((item) => item.giver.email)).toEqual(["p1.bis@exemple.fr"]);
    expect(bodies()[1]!.drawId).toBe(bodies()[0]!.drawId);
    expect(statuses(group)).toEqual(["sent", "sent", "sent"]);
  });

  it("writes no outcome into a draw closed while its request was out", async () => {
    const group = drawnGroup(3);
    const held: (() => void)[] = [];
    server.handle((request, response) => held.push(() => okAll(request, response)));
    const sending = useDispatchController().send(group.id);
    await server.received(1);
    const pairs = { ...useGroupStore().find(group.id)!.draw!.pairs };
    useGroupStore().closeDraw(group.id);
    held.shift()!();
    await sending;
    const stored = useGroupStore().find(group.id)!;
    expect(stored.draw).toBeNull();
    expect(stored.previousPairs).toEqual(pairs);
    expect(useDispatchController().sending).toBe(false);
  });

  it("gives up after 90 seconds without an answer, leaving the statuses, and sends once", async () => {
    const group = drawnGroup(3);
    server.handle(() => undefined);
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
    const dispatch = useDispatchController();
    const sending = dispatch.send(group.id);
    await server.received(1);
    vi.advanceTimersByTime(SEND_TIMEOUT_MS - 1);
    await new Promise((resolve) => setImmediate(resolve));
    expect(dispatch.sending).toBe(true);
    vi.advanceTimersByTime(1);
    await sending;
    expect(SEND_TIMEOUT_MS).toBe(90_000);
    expect([dispatch.sending, dispatch.error]).toEqual([false, ERROR_MESSAGES.NETWORK]);
    expect(statuses(group)).toEqual(["pending", "pending", "pending"]);
    expect(server.requests).toHaveLength(1);
  });
});

describe("what sends nothing", () => {
  it("passes through a sending of a group whose e-mails are all sent", async () => {
    const group = drawnGroup(3);
    const dispatch = useDispatchController();
    server.handle((_request, response) => json(response, 429, { statusMessage: "RATE_LIMITED" }));
    await dispatch.send(group.id, group.participants[0]!.id);
    expect(dispatch.error).not.toBe("");
    server.handle((request, response) => okAll(request, response));
    await dispatch.send(group.id);
    const requests = server.requests.length;
    const sending = dispatch.send(group.id);
    expect([dispatch.sending, dispatch.error, { ...dispatch.progress }]).toEqual([true, "", { done: 0, total: 0 }]);
    await sending;
    expect(dispatch.sending).toBe(false);
    expect(server.requests).toHaveLength(requests);
  });

  it("ignores a participant id that is not in the group", async () => {
    const group = drawnGroup(3);
    await useDispatchController().send(group.id, "00000000-0000-4000-8000-000000000000");
    expect(server.requests).toHaveLength(0);
    expect({ ...useDispatchController().progress }).toEqual({ done: 0, total: 0 });
  });

  it("ignores a second sending anywhere while one is under way", async () => {
    const first = drawnGroup(3, "Famille");
    const second = drawnGroup(3, "Bureau");
    const held: (() => void)[] = [];
    server.handle((request, response) => held.push(() => okAll(request, response)));
    const dispatch = useDispatchController();
    const sending = dispatch.send(first.id);
    await dispatch.send(second.id);
    await dispatch.send(first.id, first.participants[0]!.id);
    await server.received(1);
    held.shift()!();
    await sending;
    expect(bodies().map((body) => body.items.length)).toEqual([3]);
    expect(statuses(second)).toEqual(["pending", "pending", "pending"]);
    expect({ ...dispatch.progress }).toEqual({ done: 3, total: 3 });
  });

  it.each<[string, () => string]>([
    ["an unknown group", () => "00000000-0000-4000-8000-000000000000"],
    ["a group without a draw", () => useGroupStore().create("Vide").id],
    [
      "no organizer",
      () => {
        const id = drawnGroup(3).id;
        useOrganizerStore().signOut();
        return id;
      },
    ],
  ])("does nothing for %s", async (_name, groupId) => {
    const id = groupId();
    const dispatch = useDispatchController();
    const sending = dispatch.send(id);
    expect(dispatch.sending).toBe(false);
    await sending;
    expect(server.requests).toHaveLength(0);
    expect({ ...dispatch.progress }).toEqual({ done: 0, total: 0 });
  });
});

describe("the launch rules through the controller", () => {
  it("asks for an organizer before counting participants", () => {
    const store = useGroupStore();
    const group = store.create("Deux");
    store.addParticipants(group.id, [
      { firstName: "A", lastName: "", email: "a@exemple.fr" },
      { firstName: "B", lastName: "", email: "b@exemple.fr" },
    ]);
    const dispatch = useDispatchController();
    expect(dispatch.problem(store.find(group.id)!)).toBe("TOO_FEW");
    useOrganizerStore().signOut();
    expect(dispatch.problem(store.find(group.id)!)).toBe("NO_ORGANIZER");
    expect(dispatch.draw(store.find(group.id)!)).toBe("NO_ORGANIZER");
  });

  it("stores a draw that passes verification, every status pending", async () => {
    const group = drawnGroup(6);
    await Promise.resolve();
    const stored = JSON.parse(localStorage.getItem("hottelune.groups")!) as Group[];
    const record = stored.find((g) => g.id === group.id)!.draw!;
    const ids = group.participants.map((p) => p.id);
    expect(verifyAssignment(ids, record.pairs, makeForbidden([], null))).toBe(true);
    expect(Object.values(record.status)).toEqual(Array(6).fill("pending"));
    expect(record.errors).toEqual({});
    expect(record.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
  });
});
