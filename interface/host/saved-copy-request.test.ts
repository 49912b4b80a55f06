// SPDX-License-Identifier: MIT
// The durable copy is asked for when the page starts evaluating its code, and the start of the
// stores takes that answer instead of asking again. Each test evaluates the modules afresh, with
// the host already in place, as the page does.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { HostCommand } from "./commands.ts";

const GROUPS = "hottelune.groups";
const COPY = {
  copies: {
    [GROUPS]: {
      revision: 4,
      savedAt: 5,
      text: JSON.stringify([
        {
          id: "g1",
          name: "Famille",
          createdAt: 1,
          participants: [],
          exclusions: [],
          options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
          draw: null,
          previousPairs: null,
        },
      ]),
    },
    "hottelune.organizer": null,
  },
  setAside: [],
};

/** A host whose answer to the read is `read`; records the commands it is sent. */
function host(read: () => unknown): string[] {
  const commands: string[] = [];
  window.__HOST_BRIDGE__ = {
    invoke: async (command: string) => {
      commands.push(command);
      return command === HostCommand.savedCopyRead ? read() : null;
    },
  };
  return commands;
}

beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  delete window.__HOST_BRIDGE__;
});

it("asks once when evaluated, and the start uses that answer; a later read asks again", async () => {
  const commands = host(() => COPY);
  const { savedCopyRequest } = await import("./saved-copy-request.ts");
  expect(commands).toEqual([HostCommand.savedCopyRead]);

  const { startSavedCopy, useSavedCopyState } = await import("./saved-copy.ts");
  await startSavedCopy();
  expect(commands.filter((command) => command === HostCommand.savedCopyRead)).toHaveLength(1);
  expect(useSavedCopyState().restoredGroups).toBe(1);
  expect(takeDiagnostics()).toEqual(["warn: [hottelune] « hottelune.groups » repris de la copie de secours"]);

  await expect(savedCopyRequest()).resolves.toEqual(COPY);
  expect(commands.filter((command) => command === HostCommand.savedCopyRead)).toHaveLength(2);
});

it("leaves a refused read to the start, which says so", async () => {
  host(() => {
    throw new Error(`${HostCommand.savedCopyRead} : dossier illisible`);
  });
  await import("./saved-copy-request.ts");
  // The refusal arrives before anyone awaits it: it must not count as unhandled.
  await new Promise((resolve) => setTimeout(resolve, 0));

  const { startSavedCopy, useSavedCopyState } = await import("./saved-copy.ts");
  await startSavedCopy();
  expect(useSavedCopyState().problem).toContain("dossier illisible");
  expect(takeDiagnostics()).toEqual([
    "warn: [hottelune] copie de secours illisible saved_copy_read : dossier illisible",
  ]);
});

it("has no request outside the host, where a read fails like any command", async () => {
  const { savedCopyRequest } = await import("./saved-copy-request.ts");
  await expect(savedCopyRequest()).rejects.toThrow("l'application n'est pas ouverte dans Hottelune");
});
