// SPDX-License-Identifier: MIT
// The start of the stored values as main.ts makes it, for the tests of the durable copy.
import { hostMirror, insideHost, startSavedCopy } from "../host/index.ts";
import { Persistence, providePersistence } from "../store/index.ts";

/**
 * Makes and provides the persistence facility as main.ts does (with the host's mirror when the
 * page has a bridge, without one otherwise), then reads the durable copy: the start's own promise,
 * so that the test goes on in the same step as main.ts would.
 */
export function startPersistence(waitMs?: number): Promise<void> {
  return startSavedCopy(providePersistence(new Persistence(insideHost() ? hostMirror() : null)), waitMs);
}
