// SPDX-License-Identifier: MIT
// The draw record changed through the store's operations: a new draw, the service's word on the
// e-mails, and a change after the draw, each kept only for the draw it is about.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useGroupStore, type DrawChange, type DrawRecord, type Group } from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { storedGroup } from "../test-support/stored-group.ts";

const KEY = "hottelune.groups";
const stored = () => localStorage.getItem(KEY);
/** Lets the writes scheduled in the current step happen. */
const endOfStep = () => Promise.resolve();

function groupWrites(): () => string[] {
  const setItem = vi.spyOn(localStorage, "setItem");
  return () => setItem.mock.calls.filter(([key]) => key === KEY).map(([, text]) => text);
}

const PARTICIPANTS = ["a", "b", "c", "d"].map((id) => ({ id, firstName: id, lastName: "", email: `${id}@x.fr` }));

/** One circle a → b → c → d → a, every e-mail sent. */
function drawRecord(fields: Partial<DrawRecord> = {}): DrawRecord {
  return {
    id: "d1",
    at: 1,
    pairs: { a: "b", b: "c", c: "d", d: "a" },
    status: { a: "sent", b: "sent", c: "sent", d: "sent" },
    errors: {},
    ...fields,
  };
}

/** Stores a drawn group of four as an earlier version did, then opens the store on it. */
function storeWith(draw: DrawRecord | null, fields: Partial<Group> = {}) {
  localStorage.setItem(KEY, JSON.stringify([storedGroup({ participants: PARTICIPANTS, draw, ...fields })]));
  return useGroupStore();
}

/** c leaves: b, who gave to c, now gives to d. */
const departureOfC: DrawChange = {
  drawId: "d1",
  participant: PARTICIPANTS[2]!,
  kind: "departure",
  repair: { assignment: { a: "b", b: "d", d: "a" }, changed: ["b"] },
};

beforeEach(() => resetAppSingletonsForTests("group store"));
afterEach(() => {
  resetAppSingletonsForTests("group store");
  vi.restoreAllMocks();
});

describe("recordDraw", () => {
  it("keeps a copy of the draw in place of the group's last one, stored and read back", async () => {
    const store = storeWith(drawRecord());
    const next = drawRecord({ id: "d2", at: 2, status: { a: "pending", b: "pending", c: "pending", d: "pending" } });
    store.recordDraw("g1", next);
    // The caller's record is its own: changing it afterwards changes nothing stored.
    next.status.a = "sent";
    next.pairs.a = "c";
    expect(store.find("g1")!.draw).toEqual(
      drawRecord({ id: "d2", at: 2, status: { a: "pending", b: "pending", c: "pending", d: "pending" } }),
    );
    await endOfStep();
    resetAppSingletonsForTests("group store");
    expect(useGroupStore().find("g1")!.draw!.id).toBe("d2");
    expect(useGroupStore().find("g1")!.draw!.status.a).toBe("pending");
  });
});

describe("recordSendResults", () => {
  it("marks each e-mail sent or failed: a sent one loses its old failure, a failed one keeps its reason", async () => {
    const store = storeWith(
      drawRecord({ status: { a: "failed", b: "pending", c: "sent", d: "pending" }, errors: { a: "Boîte pleine" } }),
    );
    store.recordSendResults("g1", "d1", [
      { participantId: "a", sent: true },
      { participantId: "b", sent: false, error: "Adresse refusée" },
      { participantId: "d", sent: true },
    ]);
    const draw = store.find("g1")!.draw!;
    expect(draw.status).toEqual({ a: "sent", b: "failed", c: "sent", d: "sent" });
    expect(draw.errors).toEqual({ b: "Adresse refusée" });
    await endOfStep();
    expect(stored()).toContain(
      `"status":{"a":"sent","b":"failed","c":"sent","d":"sent"},"errors":{"b":"Adresse refusée"}}`,
    );
  });

  it("ends a giver's wait for a change only when the e-mail of that very change left", async () => {
    const store = storeWith(drawRecord({ changed: { a: "c1", b: "c1", c: "c0" } }));
    const changed = () => store.find("g1")!.draw!.changed;
    // The draw's own e-mail sent again says nothing of the change.
    store.recordSendResults("g1", "d1", [{ participantId: "a", sent: true }]);
    expect(changed()).toEqual({ a: "c1", b: "c1", c: "c0" });
    // The e-mail of change c1: sent to a, failed for b, and c waits for another change.
    store.recordSendResults(
      "g1",
      "d1",
      [
        { participantId: "a", sent: true },
        { participantId: "b", sent: false, error: "Boîte pleine" },
        { participantId: "c", sent: true },
      ],
      "c1",
    );
    expect(changed()).toEqual({ b: "c1", c: "c0" });
    store.recordSendResults("g1", "d1", [{ participantId: "b", sent: true }], "c1");
    store.recordSendResults("g1", "d1", [{ participantId: "c", sent: true }], "c0");
    // Nobody waits any more: the record has no marker left, and is stored as a draw that never changed.
    expect(changed()).toBeUndefined();
    await endOfStep();
    expect(stored()).not.toContain("changed");
  });

  it.each<[string, DrawRecord | null, string, string]>([
    ["a draw replaced while the request was out", drawRecord({ id: "d2" }), "g1", "d1"],
    ["a draw closed while the request was out", null, "g1", "d1"],
    ["a group deleted meanwhile", drawRecord(), "gone", "d1"],
  ])("keeps nothing for %s, and writes nothing", async (_name, draw, groupId, drawId) => {
    const store = storeWith(draw);
    const before = JSON.stringify(store.groups);
    const writes = groupWrites();
    store.recordSendResults(groupId, drawId, [{ participantId: "a", sent: false, error: "Boîte pleine" }]);
    await endOfStep();
    expect(JSON.stringify(store.groups)).toBe(before);
    expect(writes()).toEqual([]);
  });
});

describe("recordChange", () => {
  it("stores a departure once: the repaired pairs, the changed giver waiting for the change's e-mail", async () => {
    const store = storeWith(drawRecord(), {
      exclusions: [{ id: "x", a: "c", b: "a" }],
      households: [{ id: "h", name: "Foyer", members: ["c", "d"] }],
    });
    expect(store.recordChange("g1", departureOfC, "change-1")).toBe(true);
    await endOfStep();
    resetAppSingletonsForTests("group store");
    const group = useGroupStore().find("g1")!;
    expect(group.participants.map((p) => p.id)).toEqual(["a", "b", "d"]);
    expect(group.exclusions).toEqual([]);
    expect(group.households).toBeUndefined();
    expect(group.draw).toEqual({
      id: "d1",
      at: 1,
      pairs: { a: "b", b: "d", d: "a" },
      status: { a: "sent", b: "sent", d: "sent" },
      errors: {},
      changed: { b: "change-1" },
      changeMails: 1,
    });
    // The change was planned on the group as it was: it is not stored twice.
    const writes = groupWrites();
    expect(useGroupStore().recordChange("g1", departureOfC, "change-2")).toBe(false);
    await endOfStep();
    expect(writes()).toEqual([]);
  });

  it.each<[string, DrawRecord | null]>([
    ["the draw was replaced", drawRecord({ id: "d2" })],
    ["the draw was closed", null],
    ["the draw is revealed on this computer", drawRecord({ reveals: {} })],
    ["an e-mail of the draw waits to leave", drawRecord({ status: { a: "sent", b: "sent", c: "sent", d: "pending" } })],
    ["a giver still waits for an earlier change", drawRecord({ changed: { a: "change-0" } })],
  ])("stores nothing when %s since the change was planned", async (_name, draw) => {
    const store = storeWith(draw);
    const before = JSON.stringify(store.groups);
    const writes = groupWrites();
    expect(store.recordChange("g1", departureOfC, "change-1")).toBe(false);
    await endOfStep();
    expect(JSON.stringify(store.groups)).toBe(before);
    expect(writes()).toEqual([]);
  });
});
