// SPDX-License-Identifier: MIT
// The page's first request to the host: its durable copy, asked for while the rest of the
// interface's code is still being evaluated, so that the answer is there by the time the stores
// need it. main.ts imports this module before any other.
import { insideHost, invokeHost } from "./bridge.ts";
import { HostCommand } from "./commands.ts";

let early: Promise<unknown> | null = null;
if (insideHost()) {
  early = invokeHost(HostCommand.savedCopyRead);
  // Awaited later by startSavedCopy; a refusal meanwhile is not an unhandled one.
  early.catch(() => undefined);
}

/** The request sent when the page started, once; later reads ask the host again. */
export function savedCopyRequest(): Promise<unknown> {
  const request = early ?? invokeHost(HostCommand.savedCopyRead);
  early = null;
  return request;
}
