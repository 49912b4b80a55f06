// SPDX-License-Identifier: MIT
import { HostServices } from "../host/index.ts";
import { logWarning } from "../log.ts";

/**
 * Asks the host's confirmation dialog. A dialog that cannot be shown counts as a refusal: the
 * action it guards (deleting, drawing, forgetting a draw) is not taken, and the log says why.
 */
export async function askConfirmation(
  message: string,
  confirmLabel: string,
  options?: { destructive?: boolean },
): Promise<boolean> {
  try {
    return await (options
      ? HostServices.confirmDialog(message, confirmLabel, options)
      : HostServices.confirmDialog(message, confirmLabel));
  } catch (failure) {
    logWarning("confirmation impossible, action annulée", failure);
    return false;
  }
}
