// SPDX-License-Identifier: MIT
// The one check that a decoded value (a JSON answer, a stored record) is an object with members.

/** True for an object that is neither null nor an array: a JSON object once decoded. */
export function isPlainObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}
