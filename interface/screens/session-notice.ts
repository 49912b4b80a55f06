// SPDX-License-Identifier: MIT
// Whether the organizer has been told, during this run, that the verification of their address
// lasts for this session only (no system keyring to keep it). They are told once.

let told = false;

/** True once the notice has been shown on a screen that has since been left. */
export function sessionNoticeTold(): boolean {
  return told;
}

/** Records that the notice was shown. */
export function markSessionNoticeTold(): void {
  told = true;
}

/** Forgets that the notice was shown, so that a test starts as a new run does. */
export function resetSessionNoticeForTests(): void {
  told = false;
}
