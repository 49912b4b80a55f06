// SPDX-License-Identifier: MIT
// Limits shared by the entry rules, the group file, the draw launch rules and the screens' fields
// (their maximum lengths are read from here, never written again in a template). Those that the
// service checks too come from the contract.
import { LIMITS } from "../contract/contract.ts";

/** Most participants a group (and so a draw) may hold; the service takes as many by default. */
export const MAX_PARTICIPANTS = LIMITS.maxParticipants;

/** Fewest participants a draw needs to keep the secret. */
export const MIN_PARTICIPANTS = 3;

/** Largest list file accepted, in bytes (512 KiB; its message rounds it to "500 Ko"). */
export const MAX_IMPORT_BYTES = 524288;

/**
 * Longest first or last name, in characters (Unicode code points), typed or imported alike; the
 * service holds names to the same limit.
 */
export const MAX_NAME_LENGTH = LIMITS.nameLength;

/** Longest e-mail address, in characters (Unicode code points), typed or imported alike. */
export const MAX_EMAIL_LENGTH = LIMITS.addressLength;

/** Longest group name, in UTF-16 code units (what a field's maximum length counts). */
export const MAX_GROUP_NAME_LENGTH = LIMITS.groupNameLength;

/** Longest household name, in UTF-16 code units. */
export const MAX_HOUSEHOLD_NAME_LENGTH = 40;

/** Longest suggested budget, in UTF-16 code units. */
export const MAX_BUDGET_LENGTH = LIMITS.budgetLength;

/** Longest message to the participants, in UTF-16 code units. */
export const MAX_MESSAGE_LENGTH = LIMITS.messageLength;

/** Longest organizer name, shown as the e-mails' sender, in UTF-16 code units. */
export const MAX_ORGANIZER_NAME_LENGTH = LIMITS.organizerNameLength;

/** Digits of the code that verifies the organizer's address. */
export const VERIFICATION_CODE_LENGTH = 6;
