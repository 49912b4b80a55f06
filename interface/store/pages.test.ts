// SPDX-License-Identifier: MIT
// The participants' pages kept with a draw and the wish lists kept with a group: recorded through
// the store's operations, written only when there are some, read back as they were; groups stored
// before them load and are written back unchanged, and a group file never carries them.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { useGroupStore, type DrawRecord, type PageRecord, type PageSlot } from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { storedGroup } from "../test-support/stored-group.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { groupFileText } from "../domain/group-file.ts";

const KEY = "hottelune.groups";
const stored = () => localStorage.getItem(KEY);
const endOfStep = () => Promise.resolve();

const PARTICIPANTS = ["a", "b", "c"].map((id) => ({ id, firstName: id, lastName: "", email: `${id}@x.fr` }));

const slot = (name: string): PageSlot => ({ id: `${name}-id`, key: `${name}-key`, write: `${name}-write` });
const page = (name: string, receiver: string): PageRecord => ({
  id: `${name}-page`,
  key: `${name}-page-key`,
  notify: `${name}-notify`,
  receiver,
  thread: slot(`${name}-thread`),
  marks: slot(`${name}-marks`),
});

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

function storeDrawnGroup(draw: DrawRecord | null = drawRecord(), fields: object = {}): string {
  const text = JSON.stringify([{ ...storedGroup({ participants: PARTICIPANTS, draw }), ...fields }]);
  localStorage.setItem(KEY, text);
  return text;
}

beforeEach(() => resetAppSingletonsForTests("group store"));
afterEach(() => {
  resetAppSingletonsForTests("group store");
  vi.restoreAllMocks();
});

describe("the pages and lists of a group", () => {
  it("loads a drawn group stored before pages unchanged, and writes it back as it was", async () => {
    const text = storeDrawnGroup(drawRecord({ receipts: { b: 5 } }), { earlierPairs: [{ a: "c" }] });
    const store = useGroupStore();
    const group = store.find("g1")!;
    expect([group.lists, group.retiring, group.draw!.pages, group.draw!.noPages]).toEqual([
      undefined,
      undefined,
      undefined,
      undefined,
    ]);
    store.rename("g1", "Autre");
    store.rename("g1", "Famille");
    await endOfStep();
    expect(stored()).toBe(text);
  });

  it("keeps pages of the draw's participants and lists of the group's, and reads them back", async () => {
    storeDrawnGroup();
    const store = useGroupStore();
    store.recordPages(
      "g1",
      "d1",
      { a: page("a", "b"), b: page("b", "c"), gone: page("gone", "a") },
      { a: slot("list-a"), gone: slot("list-gone") },
    );
    store.recordPages("g1", "d1", { c: page("c", "a") }, { a: slot("other-a"), c: slot("list-c") });
    const expected = { pages: { a: page("a", "b"), b: page("b", "c"), c: page("c", "a") } };
    expect(store.find("g1")!.draw).toMatchObject(expected);
    // A person's list, once made, stays theirs.
    expect(store.find("g1")!.lists).toEqual({ a: slot("list-a"), c: slot("list-c") });
    await endOfStep();
    expect(stored()).toContain(`"errors":{},"pages":{"a":`);

    resetAppSingletonsForTests("group store");
    const read = useGroupStore().find("g1")!;
    expect(read.draw!.pages).toEqual(expected.pages);
    expect(read.lists).toEqual({ a: slot("list-a"), c: slot("list-c") });
  });

  it.each([
    ["another draw", "d2", {}],
    ["a draw revealed on this computer", "d1", { reveals: {} }],
    ["a draw whose service has no pages", "d1", { noPages: true as const }],
  ])("keeps no page for %s", async (_, drawId, fields) => {
    const text = storeDrawnGroup(drawRecord(fields));
    const store = useGroupStore();
    store.recordPages("g1", drawId, { a: page("a", "b") }, { a: slot("list-a") });
    await endOfStep();
    expect(stored()).toBe(text);
  });

  it("forgets the list of someone who left the group at the next pages kept", () => {
    storeDrawnGroup(drawRecord(), { lists: { a: slot("list-a"), left: slot("list-left") } });
    const store = useGroupStore();
    store.recordPages("g1", "d1", {}, {});
    expect(store.find("g1")!.lists).toEqual({ a: slot("list-a") });
  });

  it("forgets the pages of a draw whose service has none, and keeps the lists", () => {
    storeDrawnGroup(drawRecord({ pages: { a: page("a", "b") } }), { lists: { a: slot("list-a") } });
    const store = useGroupStore();
    store.recordNoPages("g1", "d1");
    const group = store.find("g1")!;
    expect([group.draw!.noPages, group.draw!.pages, group.lists]).toEqual([true, undefined, { a: slot("list-a") }]);
  });

  it("closes pages by keeping them to be closed until the service answers, across a closed draw", async () => {
    storeDrawnGroup(drawRecord({ pages: { a: page("a", "b"), b: page("b", "c"), c: page("c", "a") } }));
    const store = useGroupStore();
    store.retirePages("g1", "d1", ["a"], "left");
    store.retirePages("g1", "d1", ["b", "c"], "redrawn");
    store.closeDraw("g1");
    expect(store.find("g1")!.retiring).toEqual([
      { drawId: "d1", pages: ["a-page"], reason: "left" },
      { drawId: "d1", pages: ["b-page", "c-page"], reason: "redrawn" },
    ]);
    resetAppSingletonsForTests("group store");
    const reread = useGroupStore();
    reread.forgetRetirement("g1", "d1", ["a-page", "b-page"]);
    expect(reread.find("g1")!.retiring).toEqual([{ drawId: "d1", pages: ["c-page"], reason: "redrawn" }]);
    reread.forgetRetirement("g1", "d1", ["c-page"]);
    expect(reread.find("g1")!.retiring).toBeUndefined();
    await endOfStep();
    expect(stored()).not.toContain("retiring");
  });

  it("gives a page its new link and keeps the rest of it", () => {
    storeDrawnGroup(drawRecord({ pages: { a: page("a", "b") } }));
    const store = useGroupStore();
    store.recordPageLink("g1", "d1", "a", "new-page", "new-key");
    store.recordPageLink("g1", "d0", "a", "stale", "stale");
    expect(store.find("g1")!.draw!.pages!.a).toEqual({ ...page("a", "b"), id: "new-page", key: "new-key" });
  });

  it.each([
    ["pages that are not a map", { draw: { pages: [1] } }],
    ["a page without its marks", { draw: { pages: { a: { ...page("a", "b"), marks: undefined } } } }],
    ["a list whose key is a number", { lists: { a: { id: "x", key: 1, write: "w" } } }],
    ["a retirement of unknown reason", { retiring: [{ drawId: "d1", pages: ["p"], reason: "lost" }] }],
  ])("loads the group without %s, the rest as stored", (_, spoiled) => {
    const { draw: drawFields, ...groupFields } = spoiled as { draw?: object };
    storeDrawnGroup({ ...drawRecord(), ...drawFields } as DrawRecord, groupFields);
    const group = useGroupStore().find("g1")!;
    expect(group.participants).toEqual(PARTICIPANTS);
    expect(group.draw!.pairs).toEqual(drawRecord().pairs);
    expect([group.draw!.pages, group.lists, group.retiring]).toEqual([undefined, undefined, undefined]);
    takeDiagnostics();
  });

  it("never writes a page, a list or a key into the group file", () => {
    storeDrawnGroup(drawRecord({ pages: { a: page("a", "b") } }), { lists: { a: slot("list-a") } });
    const file = groupFileText(useGroupStore().find("g1")!);
    expect(file).not.toMatch(/page|list-a|key|write/);
  });
});
