// SPDX-License-Identifier: MIT
// The start of the stored values as main.ts makes it, inside the host and in a plain browser: the
// group store gives the same groups, and the host is sent the same commands, whether the store was
// opened before the durable copy was read or after.
import { afterEach, describe, expect, it } from "vitest";
import { flushPromises } from "@vue/test-utils";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import {
  GROUPS_KEY,
  Persistence,
  REVISIONS_KEY,
  providePersistence,
  useGroupStore,
  usePersistence,
} from "../store/index.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { startPersistence } from "../test-support/persistence.ts";
import { insideHost } from "./bridge.ts";
import { HostCommand } from "./commands.ts";
import { hostMirror, startSavedCopy, useSavedCopyState } from "./saved-copy.ts";
import { storedGroup } from "../test-support/stored-group.ts";

const FAMILLE = storedGroup();
const COPY = {
  copies: {
    [GROUPS_KEY]: { revision: 4, savedAt: 5, text: JSON.stringify([FAMILLE]) },
    "hottelune.organizer": null,
  },
  setAside: [],
};

interface Call {
  command: string;
  args: object;
}

/** A host whose answer to the read is `read`; records the commands it is sent. */
function host(read: () => unknown): Call[] {
  const calls: Call[] = [];
  window.__HOST_BRIDGE__ = {
    invoke: async (command: string, args: object = {}) => {
      calls.push({ command, args });
      return command === HostCommand.savedCopyRead ? read() : null;
    },
  };
  return calls;
}

afterEach(() => {
  delete window.__HOST_BRIDGE__;
});

describe("the start inside the host", () => {
  it.each([["before"], ["after"]])(
    "gives the copy's groups to a store opened %s the copy is read, and then mirrors each change",
    async (when) => {
      localStorage.setItem(GROUPS_KEY, "[]");
      localStorage.setItem(REVISIONS_KEY, JSON.stringify({ [GROUPS_KEY]: 1 }));
      const calls = host(() => COPY);
      const persistence = providePersistence(new Persistence(hostMirror()));
      if (when === "before") expect(useGroupStore().groups).toEqual([]);
      await startSavedCopy(persistence);
      const store = useGroupStore();
      expect(store.groups.map((group) => group.name)).toEqual(["Famille"]);
      expect(useSavedCopyState()).toMatchObject({ restoredGroups: 1, restoreReason: "older" });
      expect(localStorage.getItem(GROUPS_KEY)).toBe(JSON.stringify([FAMILLE]));

      store.rename("g1", "Famille Martin");
      await flushPromises();
      const sent = calls.filter((call) => call.command !== HostCommand.savedCopyRead);
      // The replaced local list is readable: kept aside on the host, then only the change goes out.
      expect(sent.map((call) => call.command)).toEqual([HostCommand.setAsideWrite, HostCommand.savedCopyWrite]);
      expect(sent[1]?.args).toMatchObject({ key: GROUPS_KEY, revision: 5 });
      expect(calls.filter((call) => call.command === HostCommand.savedCopyRead)).toHaveLength(1);
      expect(takeDiagnostics().sort()).toEqual([
        expect.stringMatching(/^warn: \[hottelune\] ancienne valeur de « hottelune\.groups » gardée sous /),
        "warn: [hottelune] « hottelune.groups » repris de la copie de secours",
      ]);
    },
  );

  it("sends the default a store wrote before the start only once the copy is read, numbered after it", async () => {
    const calls = host(() => ({ copies: { [GROUPS_KEY]: null, "hottelune.organizer": null }, setAside: [] }));
    const persistence = providePersistence(new Persistence(hostMirror()));
    expect(useGroupStore().groups).toEqual([]);
    await flushPromises();
    expect(calls).toEqual([]);
    await startSavedCopy(persistence);
    expect(calls.map((call) => call.command)).toEqual([HostCommand.savedCopyRead, HostCommand.savedCopyWrite]);
    expect(calls[1]?.args).toEqual({ key: GROUPS_KEY, revision: 1, text: "[]" });
  });

  it("goes on with local storage and says so when the host refuses the read", async () => {
    localStorage.setItem(GROUPS_KEY, JSON.stringify([FAMILLE]));
    host(() => {
      throw new Error(`${HostCommand.savedCopyRead} : dossier illisible`);
    });
    await startPersistence();
    expect(useGroupStore().groups.map((group) => group.name)).toEqual(["Famille"]);
    expect(useSavedCopyState().problem).toContain("dossier illisible");
    expect(takeDiagnostics()).toEqual([
      "warn: [hottelune] copie de secours illisible saved_copy_read : dossier illisible",
    ]);
  });
});

describe("the start in a plain browser", () => {
  it("asks nothing, keeps the groups in local storage alone, and counts no revision", async () => {
    expect(insideHost()).toBe(false);
    localStorage.setItem(GROUPS_KEY, JSON.stringify([FAMILLE]));
    await startPersistence();
    expect(usePersistence().mirror).toBeNull();
    const store = useGroupStore();
    expect(store.groups.map((group) => group.name)).toEqual(["Famille"]);
    store.create("Amis");
    await flushPromises();
    expect(JSON.parse(localStorage.getItem(GROUPS_KEY) ?? "[]")).toHaveLength(2);
    expect(localStorage.getItem(REVISIONS_KEY)).toBeNull();
    expect(useSavedCopyState()).toMatchObject({ restoredGroups: null, problem: null, notices: [] });
  });

  it("starts the same when a store was opened first", async () => {
    localStorage.setItem(GROUPS_KEY, JSON.stringify([FAMILLE]));
    expect(useGroupStore().groups).toHaveLength(1);
    resetAppSingletonsForTests("saved copy");
    await startSavedCopy(new Persistence(null));
    expect(useGroupStore().groups.map((group) => group.name)).toEqual(["Famille"]);
    expect(localStorage.getItem(REVISIONS_KEY)).toBeNull();
  });
});
