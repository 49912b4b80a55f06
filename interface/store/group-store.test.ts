// SPDX-License-Identifier: MIT
import { mount } from "@vue/test-utils";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { computed, defineComponent, h, nextTick, toRaw } from "vue";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { useGroupStore, type Group, type GroupStore } from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { storedGroup } from "../test-support/stored-group.ts";
import { editGroupForTests } from "./group-store.ts";

const KEY = "hottelune.groups";
const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

const stored = () => localStorage.getItem(KEY);
const storedGroups = () => JSON.parse(stored() ?? "null") as Group[];
/** Lets the writes scheduled in the current step happen. */
const endOfStep = () => Promise.resolve();

function groupWrites(): () => string[] {
  const setItem = vi.spyOn(localStorage, "setItem");
  return () => setItem.mock.calls.filter(([key]) => key === KEY).map(([, text]) => text);
}

function entry(firstName: string, email: string) {
  return { firstName, lastName: "", email };
}

/** A group with three participants, one exclusion between the first two, and a draw. */
function drawnGroup(store: GroupStore): { group: Group; ids: string[] } {
  const group = store.create("Famille");
  store.addParticipants(group.id, [entry("Anne", "anne@x.fr"), entry("Bob", "bob@x.fr"), entry("Chloé", "chloe@x.fr")]);
  const ids = group.participants.map((participant) => participant.id);
  const [a = "", b = "", c = ""] = ids;
  store.addExclusion(group.id, a, b);
  store.recordDraw(group.id, {
    id: "d1",
    at: 1,
    pairs: { [a]: c, [c]: b, [b]: a },
    status: { [a]: "pending", [b]: "pending", [c]: "pending" },
    errors: {},
  });
  return { group, ids };
}

beforeEach(() => resetAppSingletonsForTests("group store"));
afterEach(() => {
  resetAppSingletonsForTests("group store");
  vi.restoreAllMocks();
});

describe("loading", () => {
  it("writes [] on first use and shows no group", () => {
    const store = useGroupStore();
    expect(store.groups).toEqual([]);
    expect(stored()).toBe("[]");
  });

  it.each([
    { stored: "", after: "[]" },
    { stored: " [ ] ", after: "[]" },
    { stored: "[]", after: "[]" },
  ])("reads $stored as the empty list and stores $after", ({ stored: text, after }) => {
    localStorage.setItem(KEY, text);
    expect(useGroupStore().groups).toEqual([]);
    expect(stored()).toBe(after);
  });

  it("loads what it stored, byte for byte, without writing it again", async () => {
    const store = useGroupStore();
    drawnGroup(store);
    await endOfStep();
    const text = stored();
    resetAppSingletonsForTests("group store");
    const writes = groupWrites();
    const again = useGroupStore();
    expect(JSON.stringify(again.groups)).toBe(text);
    expect(writes()).toEqual([]);
  });

  it("keeps the givers told of a change with their draw, and reads a draw stored without them", async () => {
    const store = useGroupStore();
    const { group, ids } = drawnGroup(store);
    editGroupForTests(group.id, (g) => {
      g.draw!.changed = { [ids[0]!]: "change-1" };
    });
    await endOfStep();
    const text = stored()!;
    expect(text).toContain(`"errors":{},"changed":{"${ids[0]}":"change-1"}},"previousPairs"`);
    resetAppSingletonsForTests("group store");
    expect(useGroupStore().find(group.id)!.draw!.changed).toEqual({ [ids[0]!]: "change-1" });
    // A draw of an earlier version has no such member; one that cannot be read is let go, the
    // draw kept, and the text that held it set aside like any text not taken whole.
    for (const changed of [undefined, "x", { [ids[0]!]: 3 }]) {
      const draws = JSON.parse(text) as Record<string, Record<string, unknown>>[];
      draws[0]!.draw!.changed = changed;
      localStorage.setItem(KEY, JSON.stringify(draws));
      resetAppSingletonsForTests("group store");
      const loaded = useGroupStore().find(group.id)!;
      expect(loaded.draw!.pairs).toEqual(group.draw!.pairs);
      expect(loaded.draw!.changed).toBeUndefined();
      expect(takeDiagnostics().some((line) => line.includes("inutilisable"))).toBe(changed !== undefined);
    }
  });

  it("keeps the number of e-mails of the last change, and reads a draw stored without it", async () => {
    const store = useGroupStore();
    const { group } = drawnGroup(store);
    editGroupForTests(group.id, (g) => {
      g.draw!.changeMails = 4;
    });
    await endOfStep();
    const text = stored()!;
    expect(text).toContain(`"errors":{},"changeMails":4},"previousPairs"`);
    resetAppSingletonsForTests("group store");
    expect(useGroupStore().find(group.id)!.draw!.changeMails).toBe(4);
    for (const changeMails of [undefined, "4", 0, 2.5]) {
      const draws = JSON.parse(text) as Record<string, Record<string, unknown>>[];
      draws[0]!.draw!.changeMails = changeMails;
      localStorage.setItem(KEY, JSON.stringify(draws));
      resetAppSingletonsForTests("group store");
      const loaded = useGroupStore().find(group.id)!;
      expect(loaded.draw!.pairs).toEqual(group.draw!.pairs);
      expect(loaded.draw!.changeMails).toBeUndefined();
      expect(takeDiagnostics().some((line) => line.includes("inutilisable"))).toBe(changeMails !== undefined);
    }
  });

  it("keeps a text that is not JSON until a change replaces it, then sets it aside", async () => {
    localStorage.setItem(KEY, "{cassé");
    vi.spyOn(Date, "now").mockReturnValue(1_700_000_000_000);
    const store = useGroupStore();
    expect(store.groups).toEqual([]);
    expect(takeDiagnostics()).toEqual([
      expect.stringMatching(
        /^warn: \[hottelune\] valeur de « hottelune\.groups » illisible, valeur par défaut utilisée/,
      ),
    ]);
    await endOfStep();
    expect(stored()).toBe("{cassé");

    store.create("Amis");
    await endOfStep();
    expect(localStorage.getItem("hottelune.groups.unreadable.1700000000000")).toBe("{cassé");
    expect(storedGroups().map((group) => group.name)).toEqual(["Amis"]);
    expect(takeDiagnostics()).toEqual([
      "warn: [hottelune] ancienne valeur de « hottelune.groups » gardée sous « hottelune.groups.unreadable.1700000000000 »",
    ]);
  });

  it("takes only complete groups and sets the whole stored text aside first", () => {
    const complete = {
      id: "g1",
      name: "Bureau",
      createdAt: 5,
      participants: [{ id: "p1", firstName: "Anne", lastName: "", email: "anne@x.fr" }],
      exclusions: [],
      options: { budget: "20 €", eventDate: "", message: "", avoidPrevious: false },
      draw: null,
      previousPairs: { p1: "p2" },
    };
    const incomplete: unknown[] = [
      "texte",
      { ...complete, id: undefined },
      { ...complete, createdAt: "5" },
      { ...complete, participants: [{ id: "p1", firstName: "Anne", email: "anne@x.fr" }] },
      { ...complete, exclusions: [{ id: "e1", a: "p1" }] },
      { ...complete, options: { budget: "", eventDate: "", message: "" } },
      { ...complete, draw: { id: "d", at: 1, pairs: {}, status: { p1: "perdu" }, errors: {} } },
      { ...complete, draw: undefined },
      { ...complete, previousPairs: { p1: 3 } },
    ];
    const text = JSON.stringify([...incomplete, complete]);
    localStorage.setItem(KEY, text);
    vi.spyOn(Date, "now").mockReturnValue(42);

    const store = useGroupStore();
    expect(store.groups).toEqual([complete]);
    expect(localStorage.getItem("hottelune.groups.unreadable.42")).toBe(text);
    expect(stored()).toBe(JSON.stringify([complete]));
    expect(takeDiagnostics()).toHaveLength(2); // what was dropped, and where it was kept
  });

  it.each(['{"id":"g1"}', "null", "17"])(
    "reads %s, which is not a list, as no group and sets it aside at the first change",
    async (text) => {
      localStorage.setItem(KEY, text);
      vi.spyOn(Date, "now").mockReturnValue(7);
      const store = useGroupStore();
      expect(store.groups).toEqual([]);
      expect(takeDiagnostics()).toEqual([
        expect.stringContaining("valeur de « hottelune.groups » inutilisable, valeur par défaut utilisée"),
      ]);
      await endOfStep();
      expect(stored()).toBe(text);
      store.create("Amis");
      await endOfStep();
      expect(localStorage.getItem("hottelune.groups.unreadable.7")).toBe(text);
      expect(storedGroups().map((group) => group.name)).toEqual(["Amis"]);
      takeDiagnostics();
    },
  );

  it("never replaces a set-aside copy made earlier at the same time", () => {
    localStorage.setItem("hottelune.groups.unreadable.7", "plus ancien");
    localStorage.setItem(KEY, '["incomplet"]');
    vi.spyOn(Date, "now").mockReturnValue(7);
    useGroupStore();
    expect(localStorage.getItem("hottelune.groups.unreadable.7")).toBe("plus ancien");
    expect(localStorage.getItem("hottelune.groups.unreadable.7-2")).toBe('["incomplet"]');
    expect(stored()).toBe("[]");
    takeDiagnostics();
  });

  it("does not replace an unreadable text whose copy cannot be made, and keeps the change in memory", async () => {
    localStorage.setItem(KEY, "{cassé");
    const store = useGroupStore();
    takeDiagnostics();
    const setItem = vi.spyOn(localStorage, "setItem").mockImplementationOnce(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    store.create("Amis");
    await endOfStep();
    expect(stored()).toBe("{cassé");
    expect(store.groups.map((group) => group.name)).toEqual(["Amis"]);
    expect(takeDiagnostics()).toEqual([
      expect.stringContaining("copie de l'ancienne valeur de « hottelune.groups » impossible"),
    ]);
    setItem.mockRestore();
    store.create("Voisins");
    await endOfStep();
    expect(storedGroups().map((group) => group.name)).toEqual(["Amis", "Voisins"]);
    takeDiagnostics();
  });
});

describe("operations", () => {
  it.each([
    { typed: "Famille", name: "Famille" },
    { typed: "  Famille Martin \t", name: "Famille Martin" },
    { typed: "   ", name: "Mon groupe" },
    { typed: "", name: "Mon groupe" },
  ])("create($typed) makes a new group named $name, stored byte for byte", async ({ typed, name }) => {
    vi.spyOn(Date, "now").mockReturnValue(1_734_000_000_123);
    const store = useGroupStore();
    const group = store.create(typed);
    expect(group.id).toMatch(UUID_V4);
    expect(store.find(group.id)).toBe(group);
    await endOfStep();
    expect(stored()).toBe(
      `[{"id":"${group.id}","name":"${name}","createdAt":1734000000123,"participants":[],"exclusions":[],` +
        `"options":{"budget":"","eventDate":"","message":"","avoidPrevious":true},"draw":null,"previousPairs":null}]`,
    );
  });

  it("stores every record with its members in the stored order, whatever order a caller built it in", async () => {
    vi.spyOn(Date, "now").mockReturnValue(1_000);
    const store = useGroupStore();
    const group = store.create("Noël « chez Zoé » 🎄");
    store.addParticipants(group.id, [{ email: "zoe@x.fr", lastName: "Lefèvre", firstName: "Zoé" }]);
    const [zoe] = group.participants;
    const p = zoe?.id ?? "";
    store.addExclusion(group.id, p, "autre");
    const e = store.find(group.id)?.exclusions[0]?.id ?? "";
    store.setOptions(group.id, { avoidPrevious: false, message: "Joyeux Noël !\nÀ bientôt", budget: "20 €" });
    editGroupForTests(group.id, (g) => {
      g.previousPairs = { [p]: "autre" };
      g.draw = {
        errors: { [p]: "Adresse refusée" },
        status: { [p]: "failed" },
        pairs: { [p]: "autre" },
        at: 2_000,
        id: "d1",
      } as never;
    });
    await endOfStep();
    expect(stored()).toBe(
      `[{"id":"${group.id}","name":"Noël « chez Zoé » 🎄","createdAt":1000,` +
        `"participants":[{"id":"${p}","firstName":"Zoé","lastName":"Lefèvre","email":"zoe@x.fr"}],` +
        `"exclusions":[{"id":"${e}","a":"${p}","b":"autre"}],` +
        `"options":{"budget":"20 €","eventDate":"","message":"Joyeux Noël !\\nÀ bientôt","avoidPrevious":false},` +
        `"draw":{"id":"d1","at":2000,"pairs":{"${p}":"autre"},"status":{"${p}":"failed"},"errors":{"${p}":"Adresse refusée"}},` +
        `"previousPairs":{"${p}":"autre"}}]`,
    );
  });

  it("keeps groups in order of creation, removes any of them, and finds none for an unknown id", async () => {
    const store = useGroupStore();
    const first = store.create("Un");
    const { group: drawn } = drawnGroup(store);
    const third = store.create("Trois");
    store.remove(drawn.id);
    store.remove("inconnu");
    expect(store.groups.map((group) => group.id)).toEqual([first.id, third.id]);
    expect(store.find(drawn.id)).toBeUndefined();
    expect(store.find("inconnu")).toBeUndefined();
    await endOfStep();
    expect(storedGroups().map((group) => group.name)).toEqual(["Un", "Trois"]);
  });

  it("restores a removed group at its place, draw and sending state included, and only once", async () => {
    const store = useGroupStore();
    const first = store.create("Un");
    const { group: drawn, ids } = drawnGroup(store);
    editGroupForTests(drawn.id, (g) => {
      g.draw!.status[ids[0]!] = "sent";
      g.draw!.status[ids[1]!] = "failed";
      g.draw!.errors[ids[1]!] = "Adresse refusée";
    });
    store.create("Trois");
    const before = JSON.stringify(store.find(drawn.id));
    const removed = store.find(drawn.id)!;
    store.remove(drawn.id);
    store.restore(removed, 1);
    store.restore(removed, 0);
    expect(store.groups.map((group) => group.name)).toEqual(["Un", "Famille", "Trois"]);
    expect(JSON.stringify(store.find(drawn.id))).toBe(before);
    await endOfStep();
    expect(JSON.stringify(storedGroups()[1])).toBe(before);
    // A place past the end of a list that shrank meanwhile is its end.
    store.remove(drawn.id);
    store.remove(first.id);
    store.restore(removed, 5);
    expect(store.groups.map((group) => group.name)).toEqual(["Trois", "Famille"]);
  });

  it.each([
    { typed: "  Collègues ", name: "Collègues" },
    { typed: "   ", name: "Famille" },
    { typed: "", name: "Famille" },
  ])("rename($typed) gives the name $name", ({ typed, name }) => {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.rename(group.id, typed);
    expect(store.find(group.id)?.name).toBe(name);
  });

  it("adds only the first entry of each address, counts what it appended, and refuses an unknown group", async () => {
    const store = useGroupStore();
    const group = store.create("Famille");
    expect(store.addParticipants(group.id, [entry("Anne", "anne@x.fr")])).toBe(1);
    const count = store.addParticipants(group.id, [
      entry("Anne bis", "anne@x.fr"),
      { firstName: "Bob", lastName: "Durand", email: "bob@x.fr" },
      entry("Bob bis", "bob@x.fr"),
      entry("Chloé", "chloe@x.fr"),
    ]);
    expect(count).toBe(2);
    const participants = store.find(group.id)?.participants ?? [];
    expect(participants.map(({ firstName, lastName, email }) => [firstName, lastName, email])).toEqual([
      ["Anne", "", "anne@x.fr"],
      ["Bob", "Durand", "bob@x.fr"],
      ["Chloé", "", "chloe@x.fr"],
    ]);
    expect(new Set(participants.map((participant) => participant.id)).size).toBe(3);
    participants.forEach((participant) => expect(participant.id).toMatch(UUID_V4));

    await endOfStep();
    const writes = groupWrites();
    expect(store.addParticipants("inconnu", [entry("Zoé", "zoe@x.fr")])).toBe(0);
    expect(store.addParticipants(group.id, [entry("Anne", "anne@x.fr")])).toBe(0);
    await endOfStep();
    expect(writes()).toEqual([]);
  });

  it("replaces a participant whole, keeps its id, and ignores an unknown one", () => {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.addParticipants(group.id, [entry("Anne", "anne@x.fr"), entry("Bob", "bob@x.fr")]);
    const [anne, bob] = group.participants;
    const edited = { id: anne?.id ?? "", firstName: "Annie", lastName: "Roux", email: "annie@x.fr" };
    store.updateParticipant(group.id, edited);
    store.updateParticipant(group.id, { ...edited, id: "inconnu" });
    edited.firstName = "changé après coup";
    expect(store.find(group.id)?.participants).toEqual([
      { id: anne?.id, firstName: "Annie", lastName: "Roux", email: "annie@x.fr" },
      bob,
    ]);
  });

  it("removes a participant with its exclusions, leaving the others, the draw and the previous pairs", () => {
    const store = useGroupStore();
    const { group, ids } = drawnGroup(store);
    const [a = "", b = "", c = ""] = ids;
    store.addExclusion(group.id, c, b);
    store.addExclusion(group.id, c, a);
    editGroupForTests(group.id, (g) => {
      g.previousPairs = { [a]: b };
    });
    const before = JSON.parse(JSON.stringify(store.find(group.id))) as Group;

    store.removeParticipant(group.id, a);
    store.removeParticipant(group.id, "inconnu");
    const after = store.find(group.id);
    expect(after?.participants.map((participant) => participant.firstName)).toEqual(["Bob", "Chloé"]);
    expect(after?.exclusions.map((exclusion) => [exclusion.a, exclusion.b])).toEqual([[c, b]]);
    expect(after?.draw).toEqual(before.draw);
    expect(after?.previousPairs).toEqual(before.previousPairs);
    // The records behind the views stay plain data (a proxy inside cannot be cloned).
    expect(structuredClone(toRaw(store.groups))).toEqual(JSON.parse(JSON.stringify(store.groups)));
  });

  it("adds an exclusion once for a pair in either order, never for one participant alone, and removes it by id", () => {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.addExclusion(group.id, "p1", "p2");
    store.addExclusion(group.id, "p2", "p1");
    store.addExclusion(group.id, "p1", "p2");
    store.addExclusion(group.id, "p3", "p3");
    store.addExclusion(group.id, "p1", "p3");
    const exclusions = store.find(group.id)?.exclusions ?? [];
    expect(exclusions.map(({ a, b }) => [a, b])).toEqual([
      ["p1", "p2"],
      ["p1", "p3"],
    ]);
    expect(exclusions[0]?.id).toMatch(UUID_V4);
    store.removeExclusion(group.id, exclusions[0]?.id ?? "");
    store.removeExclusion(group.id, "inconnu");
    expect(store.find(group.id)?.exclusions.map(({ a, b }) => [a, b])).toEqual([["p1", "p3"]]);
  });

  it.each([
    {
      fields: { budget: "30 €" },
      options: { budget: "30 €", eventDate: "2026-12-24", message: "Joyeux Noël !", avoidPrevious: true },
    },
    {
      fields: { avoidPrevious: false },
      options: { budget: "20 €", eventDate: "2026-12-24", message: "Joyeux Noël !", avoidPrevious: false },
    },
    {
      fields: { eventDate: "", message: "" },
      options: { budget: "20 €", eventDate: "", message: "", avoidPrevious: true },
    },
    { fields: {}, options: { budget: "20 €", eventDate: "2026-12-24", message: "Joyeux Noël !", avoidPrevious: true } },
  ])("setOptions($fields) changes only the fields given", ({ fields, options }) => {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.setOptions(group.id, { budget: "20 €", eventDate: "2026-12-24", message: "Joyeux Noël !" });
    store.setOptions(group.id, fields);
    expect(store.find(group.id)?.options).toEqual(options);
  });

  it("closes a draw into previousPairs, and leaves a group without a draw as it is", async () => {
    const store = useGroupStore();
    const { group } = drawnGroup(store);
    const pairs = { ...group.draw?.pairs };
    store.closeDraw(group.id);
    expect(store.find(group.id)?.draw).toBeNull();
    expect(store.find(group.id)?.previousPairs).toEqual(pairs);

    await endOfStep();
    const writes = groupWrites();
    store.closeDraw(group.id);
    store.closeDraw("inconnu");
    expect(store.find(group.id)?.previousPairs).toEqual(pairs);
    await endOfStep();
    expect(writes()).toEqual([]);
  });

  it("calls the test hook's edit only for a group that exists", () => {
    const store = useGroupStore();
    const change = vi.fn();
    editGroupForTests("inconnu", change);
    expect(change).not.toHaveBeenCalled();
    const group = store.create("Famille");
    editGroupForTests(group.id, change);
    expect(change).toHaveBeenCalledTimes(1);
  });

  it.each([
    { through: "create", mutate: (store: GroupStore, group: Group) => ((group as { name: string }).name = "Changé") },
    { through: "find", mutate: (store: GroupStore, group: Group) => store.find(group.id)?.participants.pop() },
    { through: "groups", mutate: (store: GroupStore) => (store.groups as Group[]).splice(0, 1) },
  ])("hands out records that only the operations change (through $through)", async ({ mutate }) => {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.addParticipants(group.id, [entry("Anne", "anne@x.fr")]);
    await endOfStep();
    const before = stored();
    mutate(store, group);
    expect(takeDiagnostics()).not.toEqual([]);
    expect(JSON.stringify(store.groups)).toBe(before);
  });
});

describe("persistence", () => {
  it("writes the whole list once for the changes of one step, and nothing when the text is unchanged", async () => {
    const store = useGroupStore();
    const writes = groupWrites();
    const group = store.create("Famille");
    store.addParticipants(group.id, [entry("Anne", "anne@x.fr")]);
    store.rename(group.id, "Famille Noël");
    expect(writes()).toEqual([]);
    await endOfStep();
    expect(writes()).toHaveLength(1);
    expect(writes()[0]).toBe(JSON.stringify(store.groups));

    store.rename(group.id, "Famille Noël");
    store.setOptions(group.id, { budget: "" });
    editGroupForTests(group.id, () => undefined);
    await endOfStep();
    expect(writes()).toHaveLength(1);
  });

  it("keeps a change in memory when the write fails, and writes the whole list at the next change", async () => {
    const store = useGroupStore();
    vi.spyOn(localStorage, "setItem").mockImplementationOnce(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    const group = store.create("Famille");
    await endOfStep();
    expect(stored()).toBe("[]");
    expect(store.find(group.id)?.name).toBe("Famille");
    expect(takeDiagnostics()).toEqual([expect.stringContaining("écriture de « hottelune.groups » impossible")]);
    store.create("Amis");
    await endOfStep();
    expect(storedGroups().map((g) => g.name)).toEqual(["Famille", "Amis"]);
  });

  it("works in memory, persisting nothing, when the storage throws on every access", async () => {
    const throwing = () => {
      throw new DOMException("refusé", "SecurityError");
    };
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
    Object.defineProperty(globalThis, "localStorage", {
      configurable: true,
      value: { getItem: throwing, setItem: throwing, removeItem: throwing, clear: throwing, key: throwing, length: 0 },
    });
    try {
      const store = useGroupStore();
      expect(takeDiagnostics()).toHaveLength(1);
      const group = store.create("Famille");
      store.addParticipants(group.id, [entry("Anne", "anne@x.fr")]);
      await endOfStep();
      expect(store.find(group.id)?.participants).toHaveLength(1);
    } finally {
      resetAppSingletonsForTests("group store");
      if (descriptor) Object.defineProperty(globalThis, "localStorage", descriptor);
    }
    expect(stored()).toBeNull();
  });

  it("adopts a list written by another window without writing it back", async () => {
    const store = useGroupStore();
    store.create("Ici");
    await endOfStep();
    const theirs = JSON.parse(stored() ?? "[]") as Group[];
    const other = { ...(theirs[0] as Group), id: "g2", name: "Là-bas" };
    // Laid out with white space, so that writing it back would show as a different text.
    const text = JSON.stringify([...theirs, other], null, 1);
    const writes = groupWrites();
    localStorage.setItem(KEY, text);
    globalThis.dispatchEvent(new StorageEvent("storage", { key: KEY, newValue: text, storageArea: localStorage }));
    await endOfStep();
    expect(store.groups.map((group) => group.name)).toEqual(["Ici", "Là-bas"]);
    expect(store.find("g2")?.name).toBe("Là-bas");
    expect(writes()).toEqual([text]); // the other window's own write only
  });

  it("takes an empty text or the complete groups from another window, writing nothing back", async () => {
    const store = useGroupStore();
    store.create("Ici");
    await endOfStep();
    const complete = JSON.parse(stored() ?? "[]") as Group[];
    const writes = groupWrites();
    const tell = (text: string) => {
      localStorage.setItem(KEY, text);
      globalThis.dispatchEvent(new StorageEvent("storage", { key: KEY, newValue: text, storageArea: localStorage }));
    };

    tell("");
    expect(store.groups).toEqual([]);
    const partial = JSON.stringify([{ id: "g9", name: "Sans champs" }, ...complete]);
    tell(partial);
    expect(store.groups).toEqual(complete);
    expect(takeDiagnostics()).toEqual([
      expect.stringContaining("changée par une autre fenêtre en partie inutilisable"),
    ]);
    await endOfStep();
    expect(writes()).toEqual(["", partial]); // the other window's own writes only
  });

  it.each([{ change: "removal" }, { change: "clear" }])(
    "stores [] again after a $change in another window",
    async ({ change }) => {
      const store = useGroupStore();
      const group = store.create("Ici");
      await endOfStep();
      if (change === "clear") localStorage.clear();
      else localStorage.removeItem(KEY);
      globalThis.dispatchEvent(
        new StorageEvent("storage", {
          key: change === "clear" ? null : KEY,
          newValue: null,
          storageArea: localStorage,
        }),
      );
      expect(store.groups).toEqual([]);
      expect(store.find(group.id)).toBeUndefined();
      await endOfStep();
      expect(stored()).toBe("[]");
    },
  );
});

describe("screens that read the store", () => {
  // What a group screen shows: everything it reads goes through find() in a computed.
  const GroupSummary = defineComponent({
    props: { id: { type: String, required: true } },
    setup(props) {
      const store = useGroupStore();
      const group = computed(() => store.find(props.id));
      const count = computed(() => store.groups.length);
      return () => {
        const g = group.value;
        if (g === undefined) return h("p", `absent / ${count.value}`);
        const names = g.participants.map((p) => `${p.firstName}<${p.email}>`).join(",");
        const excluded = g.exclusions.length;
        const status = g.draw ? Object.values(g.draw.status).join(",") : "sans tirage";
        const previous = g.previousPairs ? Object.keys(g.previousPairs).length : 0;
        return h(
          "p",
          `${g.name} / ${count.value} / ${names} / ${excluded} / ${g.options.budget} / ${status} / ${previous}`,
        );
      };
    },
  });

  it("redraws after every operation", async () => {
    const store = useGroupStore();
    const { group, ids } = drawnGroup(store);
    const [a = "", b = ""] = ids;
    const wrapper = mount(GroupSummary, { props: { id: group.id } });
    const steps: [string, () => void, string][] = [
      [
        "rename",
        () => store.rename(group.id, "Noël"),
        "Noël / 1 / Anne<anne@x.fr>,Bob<bob@x.fr>,Chloé<chloe@x.fr> / 1 /  / pending,pending,pending / 0",
      ],
      [
        "update",
        () =>
          editGroupForTests(group.id, (g) => {
            if (g.draw) g.draw.status[a] = "sent";
          }),
        "Noël / 1 / Anne<anne@x.fr>,Bob<bob@x.fr>,Chloé<chloe@x.fr> / 1 /  / sent,pending,pending / 0",
      ],
      [
        "updateParticipant",
        () => store.updateParticipant(group.id, { id: b, firstName: "Bobby", lastName: "", email: "bobby@x.fr" }),
        "Noël / 1 / Anne<anne@x.fr>,Bobby<bobby@x.fr>,Chloé<chloe@x.fr> / 1 /  / sent,pending,pending / 0",
      ],
      [
        "closeDraw",
        () => store.closeDraw(group.id),
        "Noël / 1 / Anne<anne@x.fr>,Bobby<bobby@x.fr>,Chloé<chloe@x.fr> / 1 /  / sans tirage / 3",
      ],
      [
        "setOptions",
        () => store.setOptions(group.id, { budget: "15 €" }),
        "Noël / 1 / Anne<anne@x.fr>,Bobby<bobby@x.fr>,Chloé<chloe@x.fr> / 1 / 15 € / sans tirage / 3",
      ],
      [
        "removeExclusion",
        () => store.removeExclusion(group.id, store.find(group.id)?.exclusions[0]?.id ?? ""),
        "Noël / 1 / Anne<anne@x.fr>,Bobby<bobby@x.fr>,Chloé<chloe@x.fr> / 0 / 15 € / sans tirage / 3",
      ],
      [
        "addExclusion",
        () => store.addExclusion(group.id, a, b),
        "Noël / 1 / Anne<anne@x.fr>,Bobby<bobby@x.fr>,Chloé<chloe@x.fr> / 1 / 15 € / sans tirage / 3",
      ],
      [
        "removeParticipant",
        () => store.removeParticipant(group.id, a),
        "Noël / 1 / Bobby<bobby@x.fr>,Chloé<chloe@x.fr> / 0 / 15 € / sans tirage / 3",
      ],
      [
        "addParticipants",
        () => store.addParticipants(group.id, [entry("Dan", "dan@x.fr")]),
        "Noël / 1 / Bobby<bobby@x.fr>,Chloé<chloe@x.fr>,Dan<dan@x.fr> / 0 / 15 € / sans tirage / 3",
      ],
      [
        "create",
        () => store.create("Autre"),
        "Noël / 2 / Bobby<bobby@x.fr>,Chloé<chloe@x.fr>,Dan<dan@x.fr> / 0 / 15 € / sans tirage / 3",
      ],
      ["remove", () => store.remove(group.id), "absent / 1"],
    ];
    for (const [operation, run, shown] of steps) {
      run();
      await nextTick();
      expect(wrapper.text(), operation).toBe(shown);
    }
    wrapper.unmount();
  });

  it("shows a group that another window adds, and one created after the screen opened", async () => {
    const store = useGroupStore();
    const wrapper = mount(GroupSummary, { props: { id: "g2" } });
    expect(wrapper.text()).toBe("absent / 0");
    const text = JSON.stringify([storedGroup({ id: "g2", name: "Là-bas" })]);
    localStorage.setItem(KEY, text);
    globalThis.dispatchEvent(new StorageEvent("storage", { key: KEY, newValue: text, storageArea: localStorage }));
    await nextTick();
    expect(wrapper.text()).toBe("Là-bas / 1 /  / 0 /  / sans tirage / 0");

    const created = store.create("Nouveau");
    await wrapper.setProps({ id: created.id });
    expect(wrapper.text()).toBe("Nouveau / 2 /  / 0 /  / sans tirage / 0");
    wrapper.unmount();
  });
});

describe("households and past draws", () => {
  /** A group of four, without a draw. */
  function family(store: GroupStore): { group: Group; ids: string[] } {
    const group = store.create("Famille");
    store.addParticipants(group.id, [
      entry("Anne", "anne@x.fr"),
      entry("Bob", "bob@x.fr"),
      entry("Chloé", "chloe@x.fr"),
      entry("David", "david@x.fr"),
    ]);
    return { group, ids: group.participants.map((participant) => participant.id) };
  }

  it("adds a household of participants in no household yet, renames it and removes it", () => {
    const store = useGroupStore();
    const { group, ids } = family(store);
    const [a = "", b = "", c = "", d = ""] = ids;
    store.addHousehold(group.id, "  Les Martin ", [a, b, a, "inconnu"]);
    const households = () => store.find(group.id)?.households ?? [];
    expect(households()).toEqual([{ id: expect.stringMatching(UUID_V4), name: "Les Martin", members: [a, b] }]);
    // Someone already in a household is left out; one member alone makes no household.
    store.addHousehold(group.id, "Autre", [b, c]);
    expect(households()).toHaveLength(1);
    store.addHousehold(group.id, "   ", [c, d]);
    expect(households().map((household) => household.name)).toEqual(["Les Martin", "Foyer"]);

    const martin = households()[0]!.id;
    store.renameHousehold(group.id, martin, " Les Martin-Roy ");
    store.renameHousehold(group.id, martin, "  ");
    expect(households()[0]!.name).toBe("Les Martin-Roy");
    store.removeHousehold(group.id, martin);
    expect(households().map((household) => household.members)).toEqual([[c, d]]);
  });

  it("takes a removed participant out of their household, which goes when fewer than two are left", () => {
    const store = useGroupStore();
    const { group, ids } = family(store);
    const [a = "", b = "", c = "", d = ""] = ids;
    store.addHousehold(group.id, "Trois", [a, b, c]);
    store.addHousehold(group.id, "Deux", [d, a]);
    store.removeParticipant(group.id, b);
    expect(store.find(group.id)?.households?.map((household) => household.members)).toEqual([[a, c]]);
    store.removeParticipant(group.id, c);
    expect(store.find(group.id)?.households).toEqual([]);
  });

  it("keeps the pairs of the last three closed draws, the newest first", () => {
    const store = useGroupStore();
    const { group, ids } = family(store);
    const [a = "", b = ""] = ids;
    for (let round = 1; round <= 4; round++) {
      editGroupForTests(group.id, (g) => {
        g.draw = { id: `d${round}`, at: round, pairs: { [a]: `${b}-${round}` }, status: {}, errors: {} };
      });
      store.closeDraw(group.id);
    }
    const closed = store.find(group.id)!;
    expect(closed.previousPairs).toEqual({ [a]: `${b}-4` });
    expect(closed.earlierPairs).toEqual([{ [a]: `${b}-3` }, { [a]: `${b}-2` }]);
  });

  it("stores households, past draws and the new options, and reads them back", async () => {
    const store = useGroupStore();
    const { group, ids } = family(store);
    const [a = "", b = ""] = ids;
    store.addHousehold(group.id, "Les Martin", [a, b]);
    store.setOptions(group.id, { avoidDepth: 3, noMutual: true, singleLoop: true });
    editGroupForTests(group.id, (g) => {
      g.previousPairs = { [a]: b };
      g.earlierPairs = [{ [b]: a }];
    });
    await endOfStep();
    const text = stored()!;
    expect(text).toContain(`"avoidPrevious":true,"avoidDepth":3,"noMutual":true,"singleLoop":true}`);
    expect(text).toContain(`"households":[{"id":"`);
    expect(text).toContain(`"earlierPairs":[{"${b}":"${a}"}]`);
    resetAppSingletonsForTests("group store");
    const [read] = useGroupStore().groups;
    expect(read?.households?.[0]?.members).toEqual([a, b]);
    expect(read?.options).toEqual({
      budget: "",
      eventDate: "",
      message: "",
      avoidPrevious: true,
      avoidDepth: 3,
      noMutual: true,
      singleLoop: true,
    });
    expect(read?.earlierPairs).toEqual([{ [b]: a }]);
  });

  it("loads a group stored before these rules unchanged, with them off, and writes it back as it was", async () => {
    const text =
      `[{"id":"g1","name":"Famille","createdAt":1,"participants":[{"id":"p1","firstName":"Anne","lastName":"","email":"anne@x.fr"}],` +
      `"exclusions":[],"options":{"budget":"","eventDate":"","message":"","avoidPrevious":true},"draw":null,"previousPairs":{"p1":"p2"}}]`;
    localStorage.setItem(KEY, text);
    const store = useGroupStore();
    const group = store.find("g1");
    expect(group?.households).toBeUndefined();
    expect(group?.options.noMutual).toBeUndefined();
    store.setOptions("g1", { budget: "20 €" });
    store.setOptions("g1", { budget: "" });
    await endOfStep();
    expect(stored()).toBe(text);
  });

  it.each([
    ["a household without members", { households: [{ id: "h", name: "Foyer" }] }],
    ["a depth of 4", { options: { budget: "", eventDate: "", message: "", avoidPrevious: true, avoidDepth: 4 } }],
    [
      "a flag that is text",
      { options: { budget: "", eventDate: "", message: "", avoidPrevious: true, noMutual: "oui" } },
    ],
    ["past pairs that are not text", { earlierPairs: [{ p1: 2 }] }],
  ])("sets aside a stored group with %s", (_, spoiled) => {
    const complete = storedGroup();
    localStorage.setItem(KEY, JSON.stringify([{ ...complete, ...spoiled }]));
    expect(useGroupStore().groups).toEqual([]);
    takeDiagnostics();
  });
});

describe("a draw revealed on this computer", () => {
  it("stores the choice and each showing with the draw, reads them back, and a new draw starts afresh", async () => {
    const store = useGroupStore();
    const group = store.create("Famille");
    store.setInPerson(group.id, true);
    store.addParticipants(group.id, [entry("Anne", ""), entry("Bob", ""), entry("Chloé", "chloe@x.fr")]);
    const [a = "", b = "", c = ""] = store.find(group.id)!.participants.map((participant) => participant.id);
    // Two people without an address are no repeat of each other.
    expect(store.find(group.id)!.participants).toHaveLength(3);
    editGroupForTests(group.id, (g) => {
      g.draw = { id: "d1", at: 1, pairs: { [a]: b, [b]: c, [c]: a }, status: {}, errors: {}, reveals: {} };
    });
    store.recordReveal(group.id, a, 100);
    store.recordReveal(group.id, b, 200);
    store.recordReveal(group.id, a, 300);
    store.recordReveal(group.id, "someone-else", 400);
    await endOfStep();
    const text = stored()!;
    expect(text).toContain(
      `"errors":{},"reveals":{"${a}":[100,300],"${b}":[200]}},"previousPairs":null,"inPerson":true}`,
    );

    resetAppSingletonsForTests("group store");
    const again = useGroupStore();
    expect(again.find(group.id)!.draw!.reveals).toEqual({ [a]: [100, 300], [b]: [200] });
    expect(again.find(group.id)!.inPerson).toBe(true);
    again.closeDraw(group.id);
    editGroupForTests(group.id, (g) => {
      g.draw = { id: "d2", at: 2, pairs: { [a]: c, [c]: b, [b]: a }, status: {}, errors: {}, reveals: {} };
    });
    expect(again.find(group.id)!.draw!.reveals).toEqual({});
  });

  it("records no showing for a draw sent by e-mail", async () => {
    const store = useGroupStore();
    const { group, ids } = drawnGroup(store);
    await endOfStep();
    const before = stored();
    store.recordReveal(group.id, ids[0]!, 100);
    await endOfStep();
    expect(stored()).toBe(before);
    expect(before).not.toContain("reveals");
    expect(before).not.toContain("inPerson");
  });

  it.each([
    ["showings that are not times", { reveals: { p1: ["18 h"] } }, {}],
    ["showings that are not a list", { reveals: { p1: 1 } }, {}],
    ["a choice that is text", {}, { inPerson: "oui" }],
  ])("sets aside a stored group with %s", (_, drawPart, groupPart) => {
    const complete = {
      ...storedGroup(),
      draw: { id: "d", at: 1, pairs: {}, status: {}, errors: {}, ...drawPart },
      ...groupPart,
    };
    localStorage.setItem(KEY, JSON.stringify([complete]));
    expect(useGroupStore().groups).toEqual([]);
    takeDiagnostics();
  });
});
