// SPDX-License-Identifier: MIT
// The page's side of the host bridge. The host defines `window.__HOST_BRIDGE__` in each of its
// documents before their scripts run (see injected/bridge.js); in an ordinary browser it is absent.

import type { HostCommandCall, HostCommandName } from "./commands.ts";

/** The global the host injects: one call per command, answered with its JSON answer. */
export interface HostBridge {
  invoke(command: string, args?: object): Promise<unknown>;
}

declare global {
  interface Window {
    __HOST_BRIDGE__?: HostBridge;
  }
}

/** A refusal or failure of a host command, carrying the host's own text as its message. */
export class HostError extends Error {
  constructor(message: string) {
    super(message);
    this.name = "HostError";
  }
}

function hostBridge(): HostBridge | undefined {
  return typeof window === "undefined" ? undefined : window.__HOST_BRIDGE__;
}

/** The text a caught failure carries: an error's message, or the value as a string. */
export function failureText(failure: unknown): string {
  return failure instanceof Error ? failure.message : String(failure);
}

/** True when the interface runs inside the host, which is exactly when the bridge exists. */
export function insideHost(): boolean {
  return hostBridge() !== undefined;
}

/**
 * Sends one command to the host and answers its JSON answer. Fails with a `HostError` carrying
 * the host's text, or when there is no host to ask.
 */
export async function invokeHost<C extends HostCommandName>(command: C, ...call: HostCommandCall<C>): Promise<unknown> {
  const args = call[0] ?? {};
  const bridge = hostBridge();
  if (bridge === undefined) throw new HostError(`${command} : l'application n'est pas ouverte dans Hottelune`);
  try {
    return await bridge.invoke(command, args);
  } catch (failure) {
    if (failure instanceof HostError) throw failure;
    throw new HostError(failureText(failure));
  }
}
