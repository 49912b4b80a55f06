// SPDX-License-Identifier: MIT
// Limits shared by the entry rules, the group screen and the draw launch rules.

/** Most participants a group (and so a draw) may hold. */
export const MAX_PARTICIPANTS = 15;

/** Fewest participants a draw needs to keep the secret. */
export const MIN_PARTICIPANTS = 3;

/** Largest list file accepted, in bytes (512 KiB; its message rounds it to "500 Ko"). */
export const MAX_IMPORT_BYTES = 524288;

/**
 * Longest first or last name, in characters (Unicode code points), typed or imported alike; the
 * service holds names to the same limit.
 */
export const MAX_NAME_LENGTH = 40;

/** Longest e-mail address, in characters (Unicode code points), typed or imported alike. */
export const MAX_EMAIL_LENGTH = 120;
