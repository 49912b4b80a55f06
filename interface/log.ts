// SPDX-License-Identifier: MIT
// The interface's diagnostic log, shared by every module.

/** Writes one warning to the diagnostic log: "[hottelune] " + a French text, then the failure. */
export function logWarning(text: string, failure?: unknown): void {
  if (failure === undefined) console.warn(`[hottelune] ${text}`);
  else console.warn(`[hottelune] ${text}`, failure);
}
