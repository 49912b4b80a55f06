// SPDX-License-Identifier: MIT

/**
 * Share of a sending already handled, in whole percent, halves rounded up (1 of 8 gives 13);
 * 0 before anything was selected. Integer arithmetic keeps the halves exact.
 */
export function sendingPercent(done: number, total: number): number {
  if (total <= 0) return 0;
  return Math.floor((200 * done + total) / (2 * total));
}
