// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { GROUPS_KEY, useGroupStore, type Group } from "../store/index.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { REVISIONS_KEY, chooseStart, useSavedCopyState, startSavedCopy } from "./saved-copy.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { HostCommand } from "./commands.ts";

function group(name: string): Group {
  return {
    id: `id-${name}`,
    name,
    createdAt: 1,
    participants: [],
    exclusions: [],
    options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
    draw: null,
    previousPairs: null,
  };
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
    ["nothing stored", null, undefined, TWO],
    ["an empty text", "", 5, TWO],
    ["an unreadable text", '[{"id":', 9, TWO],
    ["a text that is not a list", '{"a":1}', 9, TWO],
    ["an older text", "[]", 4, TWO],
    ["a text without a revision", "[]", undefined, TWO],
    ["the same value written otherwise", JSON.stringify(JSON.parse(TWO), null, 1), 2, undefined],
    ["a newer text", "[]", 6, undefined],
    ["a text as new as the copy", "[]", 5, undefined],
  ])("from %s in local storage", (_, local, revision, expected) => {
    expect(chooseStart(GROUPS_KEY, local, revision, copy)).toBe(expected);
  });

  it("keeps local storage when the host has no usable copy", () => {
    expect(chooseStart(GROUPS_KEY, null, undefined, null)).toBeUndefined();
    expect(chooseStart(GROUPS_KEY, null, undefined, { revision: 1, savedAt: 1, text: "{" })).toBeUndefined();
    expect(
      chooseStart("hottelune.organizer", null, undefined, { revision: 1, savedAt: 1, text: "null" }),
    ).toBeUndefined();
    expect(chooseStart(GROUPS_KEY, "[{", 1, { revision: 2, savedAt: 1, text: "[]" })).toBeUndefined();
    // An emptied list is a change like any other: it replaces an older readable one.
    expect(chooseStart(GROUPS_KEY, TWO, 1, { revision: 2, savedAt: 1, text: "[]" })).toBe("[]");
  });
});

describe("the durable copy inside the host", () => {
  it("gives the groups back when local storage lost them, says how many, and stores them again", async () => {
    fakeHost({ saved_copy_read: () => copyOf(TWO, 7) });
    await startSavedCopy();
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
    await startSavedCopy();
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

  it("keeps a newer local storage and sends it to the host, which lacked it", async () => {
    localStorage.setItem(GROUPS_KEY, JSON.stringify([group("Nouveau")]));
    localStorage.setItem(REVISIONS_KEY, JSON.stringify({ [GROUPS_KEY]: 9 }));
    const calls = fakeHost({ saved_copy_read: () => copyOf(TWO, 7) });
    await startSavedCopy();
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
    await startSavedCopy();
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
    await startSavedCopy();
    expect(useGroupStore().groups).toHaveLength(2);
    expect(useSavedCopyState().problem).toContain("n'a pas pu être lue");
    expect(takeDiagnostics()).toHaveLength(1);
  });

  it("does not wait for a host that never answers", async () => {
    localStorage.setItem(GROUPS_KEY, TWO);
    window.__HOST_BRIDGE__ = { invoke: () => new Promise(() => undefined) };
    await startSavedCopy(20);
    expect(useGroupStore().groups).toHaveLength(2);
  });
});

describe("the durable copy outside the host", () => {
  it("sends nothing and lists the texts set aside in local storage, newest first", async () => {
    localStorage.setItem("hottelune.groups.unreadable.100", "[{");
    localStorage.setItem("hottelune.groups.unreadable.300", "[[");
    await startSavedCopy();
    expect(useSavedCopyState().setAside.map((item) => [item.savedAt, item.text])).toEqual([
      [300, "[["],
      [100, "[{"],
    ]);
    useGroupStore().create("Famille");
    await flushPromises();
  });
});
