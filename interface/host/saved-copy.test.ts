// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { GROUPS_KEY, REVISIONS_KEY, useGroupStore, type Group } from "../store/index.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { startPersistence } from "../test-support/persistence.ts";
import { chooseStart, useSavedCopyState } from "./saved-copy.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { HostCommand } from "./commands.ts";
import { storedGroup } from "../test-support/stored-group.ts";

function group(name: string): Group {
  return storedGroup({ id: `id-${name}`, name });
}

const TWO = JSON.stringify([group("Famille"), group("Amis")]);

interface Call {
  command: string;
  args: Record<string, unknown>;
}

/** A host that answers the durable copy's commands as told, and records what it was sent. */
function fakeHost(answers: Partial<Record<string, (args: Record<string, unknown>) => unknown>>): Call[] {
  const calls: Call[] = [];
  window.__HOST_BRIDGE__ = {
    invoke: async (command: string, args: object = {}) => {
      calls.push({ command, args: args as Record<string, unknown> });
      const answer = answers[command];
      if (answer === undefined) return null;
      return answer(args as Record<string, unknown>);
    },
  };
  return calls;
}

function copyOf(groupsText: string, revision: number): unknown {
  return {
    copies: { "hottelune.groups": { revision, savedAt: 5, text: groupsText }, "hottelune.organizer": null },
    setAside: [],
  };
}

afterEach(() => {
  resetAppSingletonsForTests("group store", "saved copy");
  delete window.__HOST_BRIDGE__;
});

describe("which text a value starts from", () => {
  const copy = { revision: 5, savedAt: 1, text: TWO };
  it.each([
    ["nothing stored", null, undefined, { text: TWO, reason: "unreadable" }],
    ["an empty text", "", 5, { text: TWO, reason: "unreadable" }],
    ["an unreadable text", '[{"id":', 9, { text: TWO, reason: "unreadable" }],
    ["a text that is not a list", '{"a":1}', 9, { text: TWO, reason: "unreadable" }],
    ["an older text", "[]", 4, { text: TWO, reason: "older" }],
    ["a text without a revision", "[]", undefined, { text: TWO, reason: "older" }],
    ["the same value written otherwise", JSON.stringify(JSON.parse(TWO), null, 1), 2, {}],
    ["a newer text", "[]", 6, {}],
    ["a text as new as the copy", "[]", 5, {}],
  ])("from %s in local storage", (_, local, revision, expected) => {
    expect(chooseStart(GROUPS_KEY, local, revision, copy)).toEqual(expected);
  });

  it("keeps local storage when the host has no usable copy", () => {
    expect(chooseStart(GROUPS_KEY, null, undefined, null)).toEqual({});
    expect(chooseStart(GROUPS_KEY, null, undefined, { revision: 1, savedAt: 1, text: "{" })).toEqual({
      unusableCopy: "{",
    });
    expect(chooseStart("hottelune.organizer", null, undefined, { revision: 1, savedAt: 1, text: "null" })).toEqual({});
    expect(chooseStart(GROUPS_KEY, "[{", 1, { revision: 2, savedAt: 1, text: "[]" })).toEqual({});
    // An emptied list is a change like any other: it replaces an older readable one.
    expect(chooseStart(GROUPS_KEY, TWO, 1, { revision: 2, savedAt: 1, text: "[]" })).toEqual({
      text: "[]",
      reason: "older",
    });
  });

  const local = JSON.stringify([group("Local")]);
  it.each([
    ["items of no group", '[1,"x",null,{}]'],
    ["a group lacking a field", JSON.stringify([{ ...group("Famille"), options: undefined }])],
    ["a list nested in a list", "[[[[[]]]]]"],
    ["a value that is not a list", '{"0":1}'],
  ])("never lets a copy of %s replace readable local data, whatever its count", (_, text) => {
    const claimed = { revision: 1e15, savedAt: 1, text };
    expect(chooseStart(GROUPS_KEY, local, 5, claimed)).toEqual({ unusableCopy: text });
  });

  it("takes only the complete groups of a partly unusable copy when local storage has nothing readable", () => {
    const text = JSON.stringify([1, group("Famille"), null]);
    expect(chooseStart(GROUPS_KEY, "[{", 5, { revision: 9, savedAt: 1, text })).toEqual({
      text: JSON.stringify([group("Famille")]),
      reason: "unreadable",
      unusableCopy: text,
    });
    expect(chooseStart(GROUPS_KEY, null, undefined, { revision: 9, savedAt: 1, text: "[1]" })).toEqual({
      unusableCopy: "[1]",
    });
  });

  it("never takes an organizer copy without a name and an address", () => {
    const text = JSON.stringify({ name: 1, email: "lea@example.org" });
    expect(chooseStart("hottelune.organizer", null, undefined, { revision: 3, savedAt: 1, text })).toEqual({
      unusableCopy: text,
    });
  });
});

describe("the durable copy inside the host", () => {
  it("gives the groups back when local storage lost them, says how many, and stores them again", async () => {
    fakeHost({ saved_copy_read: () => copyOf(TWO, 7) });
    await startPersistence();
    expect(useGroupStore().groups.map((g) => g.name)).toEqual(["Famille", "Amis"]);
    expect(useSavedCopyState().restoredGroups).toBe(2);
    expect(localStorage.getItem(GROUPS_KEY)).toBe(TWO);
    expect(JSON.parse(localStorage.getItem(REVISIONS_KEY) ?? "{}")).toMatchObject({ [GROUPS_KEY]: 7 });
    expect(takeDiagnostics()).toEqual(["warn: [hottelune] « hottelune.groups » repris de la copie de secours"]);
  });

  it("sets an unreadable stored text aside, on disk and in local storage, before the copy replaces it", async () => {
    localStorage.setItem(GROUPS_KEY, '[{"id":"g1","name":"Famil');
    const calls = fakeHost({
      saved_copy_read: () => copyOf(TWO, 7),
      set_aside_write: () => ({ name: "groups-0123.txt" }),
    });
    await startPersistence();
    expect(useGroupStore().groups).toHaveLength(2);
    await flushPromises();
    expect(calls.filter((call) => call.command === HostCommand.setAsideWrite).map((call) => call.args)).toEqual([
      { key: GROUPS_KEY, text: '[{"id":"g1","name":"Famil' },
    ]);
    expect(useSavedCopyState().setAside.map((item) => item.name)).toEqual(["groups-0123.txt"]);
    const aside = Object.keys(localStorage).filter((key) => key.startsWith("hottelune.groups.unreadable."));
    expect(aside.map((key) => localStorage.getItem(key))).toEqual(['[{"id":"g1","name":"Famil']);
    expect(localStorage.getItem(GROUPS_KEY)).toBe(TWO);
    takeDiagnostics();
  });

  it("sets aside a copy that claims to be newer but holds nothing usable, keeps local data, and says so", async () => {
    const local = JSON.stringify([group("Famille")]);
    localStorage.setItem(GROUPS_KEY, local);
    localStorage.setItem(REVISIONS_KEY, JSON.stringify({ [GROUPS_KEY]: 5 }));
    const hostile = '[1,"x",null,{"id":"g"}]';
    const calls = fakeHost({
      saved_copy_read: () => copyOf(hostile, 1e15),
      set_aside_write: () => ({ name: "groups-hostile.txt" }),
    });
    await startPersistence();
    expect(useGroupStore().groups.map((g) => g.name)).toEqual(["Famille"]);
    expect(localStorage.getItem(GROUPS_KEY)).toBe(local);
    expect(useSavedCopyState().restoredGroups).toBeNull();
    expect(useSavedCopyState().notices).toEqual([
      "La copie de secours des groupes contenait des données inutilisables : elle a été mise de côté, et les données de l'application sont gardées.",
    ]);
    await flushPromises();
    const sent = calls.filter((call) => call.command !== HostCommand.savedCopyRead).map((call) => call.args);
    // The copy is kept aside, then mended with local data, counted on from local storage.
    expect(sent).toEqual([
      { key: GROUPS_KEY, text: hostile },
      { key: GROUPS_KEY, revision: 6, text: local },
    ]);
    takeDiagnostics();
  });

  it("sets aside the readable local data that a newer copy replaces, and says why it was replaced", async () => {
    const local = JSON.stringify([group("Local")]);
    localStorage.setItem(GROUPS_KEY, local);
    localStorage.setItem(REVISIONS_KEY, JSON.stringify({ [GROUPS_KEY]: 5 }));
    const calls = fakeHost({
      saved_copy_read: () => copyOf(TWO, 1e15),
      set_aside_write: () => ({ name: "groups-local.txt" }),
    });
    await startPersistence();
    expect(useGroupStore().groups.map((g) => g.name)).toEqual(["Famille", "Amis"]);
    expect(useSavedCopyState()).toMatchObject({ restoredGroups: 2, restoreReason: "older", notices: [] });
    await flushPromises();
    expect(calls.filter((call) => call.command === HostCommand.setAsideWrite).map((call) => call.args)).toEqual([
      { key: GROUPS_KEY, text: local },
    ]);
    expect(useSavedCopyState().setAside.map((item) => item.text)).toEqual([local]);
    takeDiagnostics();
  });

  it("says which copies the host could not read and which links it removed", async () => {
    localStorage.setItem(GROUPS_KEY, TWO);
    fakeHost({
      saved_copy_read: () => ({
        copies: { "hottelune.groups": null, "hottelune.organizer": null },
        setAside: [],
        unreadable: ["hottelune.groups"],
        replacedLinks: ["versions", ".groups.json.tmp"],
      }),
    });
    await startPersistence();
    expect(useGroupStore().groups).toHaveLength(2);
    expect(useSavedCopyState().notices).toEqual([
      "La copie de secours des groupes n'a pas pu être relue (endommagée, ou écrite par une autre version de Hottelune) : elle a été mise de côté.",
      "Des liens symboliques ont été trouvés dans le dossier de la copie de secours et retirés sans être suivis : versions, .groups.json.tmp.",
    ]);
  });

  it("keeps a newer local storage and sends it to the host, which lacked it", async () => {
    localStorage.setItem(GROUPS_KEY, JSON.stringify([group("Nouveau")]));
    localStorage.setItem(REVISIONS_KEY, JSON.stringify({ [GROUPS_KEY]: 9 }));
    const calls = fakeHost({ saved_copy_read: () => copyOf(TWO, 7) });
    await startPersistence();
    expect(useGroupStore().groups.map((g) => g.name)).toEqual(["Nouveau"]);
    expect(useSavedCopyState().restoredGroups).toBeNull();
    expect(calls.filter((call) => call.command === HostCommand.savedCopyWrite).map((call) => call.args)).toEqual([
      { key: GROUPS_KEY, revision: 10, text: JSON.stringify([group("Nouveau")]) },
    ]);
  });

  it("sends every change once, numbered in order; a refused copy is said until one succeeds", async () => {
    localStorage.setItem(GROUPS_KEY, "[]");
    localStorage.setItem(REVISIONS_KEY, JSON.stringify({ [GROUPS_KEY]: 3 }));
    let refuse = false;
    const calls = fakeHost({
      saved_copy_read: () => copyOf("[]", 3),
      saved_copy_write: () => {
        if (refuse) throw new Error(`${HostCommand.savedCopyWrite} : impossible d'écrire : No space left on device`);
        return null;
      },
    });
    await startPersistence();
    const store = useGroupStore();
    const made = store.create("Famille");
    store.rename(made.id, "Famille Martin");
    await flushPromises();
    refuse = true;
    store.create("Amis");
    await flushPromises();
    const writes = calls.filter((call) => call.command === HostCommand.savedCopyWrite).map((call) => call.args);
    expect(writes.map((args) => args["revision"])).toEqual([4, 5]);
    expect(JSON.parse(String(writes[0]?.["text"])).map((g: Group) => g.name)).toEqual(["Famille Martin"]);
    expect(JSON.parse(localStorage.getItem(REVISIONS_KEY) ?? "{}")).toMatchObject({ [GROUPS_KEY]: 5 });
    expect(useSavedCopyState().problem).toContain("No space left on device");
    expect(takeDiagnostics()).toHaveLength(1);

    refuse = false;
    store.remove(made.id);
    await flushPromises();
    expect(useSavedCopyState().problem).toBeNull();
  });

  it("goes on with local storage, and says so, when the host cannot read its copy", async () => {
    localStorage.setItem(GROUPS_KEY, TWO);
    fakeHost({
      saved_copy_read: () => {
        throw new Error(`${HostCommand.savedCopyRead} : commande refusée`);
      },
    });
    await startPersistence();
    expect(useGroupStore().groups).toHaveLength(2);
    expect(useSavedCopyState().problem).toContain("n'a pas pu être lue");
    expect(takeDiagnostics()).toHaveLength(1);
  });

  it("does not wait for a host that never answers", async () => {
    localStorage.setItem(GROUPS_KEY, TWO);
    window.__HOST_BRIDGE__ = { invoke: () => new Promise(() => undefined) };
    await startPersistence(20);
    expect(useGroupStore().groups).toHaveLength(2);
  });
});

describe("the durable copy outside the host", () => {
  it("sends nothing and lists the texts set aside in local storage, newest first", async () => {
    localStorage.setItem("hottelune.groups.unreadable.100", "[{");
    localStorage.setItem("hottelune.groups.unreadable.300", "[[");
    await startPersistence();
    expect(useSavedCopyState().setAside.map((item) => [item.savedAt, item.text])).toEqual([
      [300, "[["],
      [100, "[{"],
    ]);
    useGroupStore().create("Famille");
    await flushPromises();
  });
});
