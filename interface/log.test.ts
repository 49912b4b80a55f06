// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { takeDiagnostics } from "./test-support/diagnostics.ts";
import { logWarning } from "./log.ts";
import { HostCommand } from "./host/commands.ts";

describe("logWarning", () => {
  it.each([
    { failure: undefined, line: "warn: [hottelune] device_info indisponible, identifiant local utilisé" },
    {
      failure: new Error("refusé"),
      line: "warn: [hottelune] device_info indisponible, identifiant local utilisé refusé",
    },
  ])("writes the prefix, the French text and the failure ($failure)", ({ failure, line }) => {
    logWarning(`${HostCommand.deviceInfo} indisponible, identifiant local utilisé`, failure);
    expect(takeDiagnostics()).toEqual([line]);
  });
});
