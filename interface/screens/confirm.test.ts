// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { HostServices } from "../host/index.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { askConfirmation } from "./confirm.ts";
import { HostCommand } from "../host/commands.ts";

afterEach(() => vi.restoreAllMocks());

describe("askConfirmation", () => {
  it.each([true, false])("passes the user's answer %s through", async (answer) => {
    const dialog = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(answer);
    expect(await askConfirmation("Supprimer ?", "Supprimer", { destructive: true })).toBe(answer);
    expect(dialog).toHaveBeenCalledWith("Supprimer ?", "Supprimer", { destructive: true });
  });

  it("takes a dialog that cannot be shown for a refusal, and logs it", async () => {
    vi.spyOn(HostServices, "confirmDialog").mockRejectedValue(new Error(`${HostCommand.messageDialog}: no window`));
    expect(await askConfirmation("Supprimer ?", "Supprimer")).toBe(false);
    expect(takeDiagnostics()).toEqual([
      `warn: [hottelune] confirmation impossible, action annulée ${HostCommand.messageDialog}: no window`,
    ]);
  });
});
