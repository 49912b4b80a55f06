// SPDX-License-Identifier: MIT

/** "16 h 32": the time of day as French writes it. */
export function frenchTime(at: Date): string {
  return `${at.getHours()} h ${String(at.getMinutes()).padStart(2, "0")}`;
}
