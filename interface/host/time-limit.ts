// SPDX-License-Identifier: MIT
// The one time limit of the interface's waits on the host: the work goes on, the caller stops
// waiting for it.
import { HostError } from "./bridge.ts";

/**
 * Settles as `work` does when it settles within `ms` milliseconds, and resolves with undefined
 * when it does not. Whatever `work` does afterwards is its own business: nothing waits for it.
 */
export function withinTime<T>(work: Promise<T>, ms: number): Promise<T | undefined> {
  return new Promise((resolve, reject) => {
    const timer = setTimeout(() => resolve(undefined), ms);
    work.then(
      (value) => {
        clearTimeout(timer);
        resolve(value);
      },
      (failure: unknown) => {
        clearTimeout(timer);
        reject(failure instanceof Error ? failure : new HostError(String(failure)));
      },
    );
  });
}
