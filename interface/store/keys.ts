// SPDX-License-Identifier: MIT
// Every key under which the application stores a value, named in this one file: in the web
// view's local storage, and, for the mirrored ones, in the host's durable copy, whose files are
// named after them. The host's core reads this file in a test (saved_copies_test.cpp), so that
// its names of the mirrored keys cannot drift from these. A key never changes: the values stored
// under it by earlier versions must still be found.

/** The groups, one JSON list. */
export const GROUPS_KEY = "hottelune.groups";
/** Stored texts of the groups that could not be read whole are copied under this key, followed by the time. */
export const UNREADABLE_GROUPS_KEY = "hottelune.groups.unreadable";
/** The verified organizer, one JSON object (name, email, token). */
export const ORGANIZER_KEY = "hottelune.organizer";
/** The device identifier of a plain browser, which has no host to ask: plain text, not JSON. */
export const DEVICE_KEY = "hottelune.device";
/**
 * The number of each mirrored value's latest change, stored beside the values and in the
 * mirror's copy: the copy is newer than local storage exactly when its number is higher (local
 * storage lost its latest writes). Counted rather than timed, so that a clock put back cannot make
 * an old copy look new.
 */
export const REVISIONS_KEY = "hottelune.revisions";
/** The values that the mirror (the host's durable copy) keeps a copy of, in the host's order. */
export const MIRRORED_KEYS = [GROUPS_KEY, ORGANIZER_KEY] as const;
