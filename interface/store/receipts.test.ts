// SPDX-License-Identifier: MIT
// The receipts kept with a draw: recorded through the store's one operation, stored only once
// the service told some, read back as they were.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useGroupStore, type DrawRecord } from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { storedGroup } from "../test-support/stored-group.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";

const KEY = "hottelune.groups";
const stored = () => localStorage.getItem(KEY);
/** Lets the writes scheduled in the current step happen. */
const endOfStep = () => Promise.resolve();

function groupWrites(): () => string[] {
  const setItem = vi.spyOn(localStorage, "setItem");
  return () => setItem.mock.calls.filter(([key]) => key === KEY).map(([, text]) => text);
}

const PARTICIPANTS = ["a", "b", "c"].map((id) => ({ id, firstName: id, lastName: "", email: `${id}@x.fr` }));

function drawRecord(fields: Partial<DrawRecord> = {}): DrawRecord {
  return {
    id: "d1",
    at: 1,
    pairs: { a: "b", b: "c", c: "a" },
    status: { a: "sent", b: "sent", c: "sent" },
    errors: {},
    ...fields,
  };
}

/** A drawn group of three as an earlier version stored it, and its text. */
function storeDrawnGroup(draw: DrawRecord = drawRecord()): string {
  const text = JSON.stringify([storedGroup({ participants: PARTICIPANTS, draw })]);
  localStorage.setItem(KEY, text);
  return text;
}

beforeEach(() => resetAppSingletonsForTests("group store"));
afterEach(() => {
  resetAppSingletonsForTests("group store");
  vi.restoreAllMocks();
});

describe("recordReceipts", () => {
  it("keeps the receipts of the draw's participants, stored after the draw's other members", async () => {
    storeDrawnGroup();
    const store = useGroupStore();
    store.recordReceipts("g1", "d1", { b: 1765540000000, gone: 5 });
    expect(store.find("g1")!.draw!.receipts).toEqual({ b: 1765540000000 });
    await endOfStep();
    expect(stored()).toContain(`"errors":{},"receipts":{"b":1765540000000}},"previousPairs"`);

    resetAppSingletonsForTests("group store");
    expect(useGroupStore().find("g1")!.draw!.receipts).toEqual({ b: 1765540000000 });
  });

  it("keeps an answer that nobody confirmed yet, which is not the same as none", async () => {
    storeDrawnGroup();
    useGroupStore().recordReceipts("g1", "d1", {});
    await endOfStep();
    expect(stored()).toContain(`"receipts":{}`);
    resetAppSingletonsForTests("group store");
    expect(useGroupStore().find("g1")!.draw!.receipts).toEqual({});
  });

  it.each([
    ["another draw", drawRecord(), "d0"],
    ["a draw revealed on this computer", drawRecord({ reveals: {} }), "d1"],
  ])("changes nothing for %s", async (_name, draw, drawId) => {
    const text = storeDrawnGroup(draw);
    const store = useGroupStore();
    const writes = groupWrites();
    store.recordReceipts("g1", drawId, { a: 1 });
    store.recordReceipts("missing", "d1", { a: 1 });
    await endOfStep();
    expect(store.find("g1")!.draw!.receipts).toBeUndefined();
    expect(writes()).toEqual([]);
    expect(stored()).toBe(text);
  });

  it("writes nothing when the service tells the same again, and the new answer when it changes", async () => {
    storeDrawnGroup(drawRecord({ receipts: { a: 1, b: 2 } }));
    const store = useGroupStore();
    const writes = groupWrites();
    store.recordReceipts("g1", "d1", { b: 2, a: 1 });
    await endOfStep();
    expect(writes()).toEqual([]);
    store.recordReceipts("g1", "d1", { a: 1, b: 2, c: 3 });
    store.recordReceipts("g1", "d1", { c: 3 });
    await endOfStep();
    expect(store.find("g1")!.draw!.receipts).toEqual({ c: 3 });
    expect(writes()).toHaveLength(1);
  });

  it("starts a new draw without the receipts of the last one", () => {
    storeDrawnGroup(drawRecord({ receipts: { a: 1 } }));
    const store = useGroupStore();
    store.closeDraw("g1");
    expect(store.find("g1")!.draw).toBeNull();
  });
});

describe("stored receipts", () => {
  it("loads a drawn group stored before receipts with none known, and stores it back byte for byte", async () => {
    const text = storeDrawnGroup();
    const store = useGroupStore();
    expect(store.find("g1")!.draw!.receipts).toBeUndefined();
    store.rename("g1", "Autre");
    store.rename("g1", "Famille");
    await endOfStep();
    expect(stored()).toBe(text);
  });

  it.each([
    ["a list", [1]],
    ["a time as text", { a: "1765540000000" }],
    ["no time", { a: null }],
  ])("reads unreadable receipts (%s) as none known, keeping the draw and setting the text aside", (_name, receipts) => {
    storeDrawnGroup({ ...drawRecord(), receipts } as unknown as DrawRecord);
    const draw = useGroupStore().find("g1")!.draw!;
    expect(draw.status).toEqual({ a: "sent", b: "sent", c: "sent" });
    expect(draw.receipts).toBeUndefined();
    // The stored text is set aside as with any part that cannot be used.
    expect(takeDiagnostics().join("\n")).toContain("en partie inutilisable");
  });
});
