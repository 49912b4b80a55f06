// SPDX-License-Identifier: MIT
// Whether the organizer has been told, during this run, that the verification of their address
// lasts for this session only (no system keyring to keep it). They are told once.
import { defineAppSingleton } from "../app-singleton.ts";

const sessionNotice = defineAppSingleton("session notice", () => ({ told: false }));

/** True once the notice has been shown on a screen that has since been left. */
export function sessionNoticeTold(): boolean {
  return sessionNotice().told;
}

/** Records that the notice was shown. */
export function markSessionNoticeTold(): void {
  sessionNotice().told = true;
}
