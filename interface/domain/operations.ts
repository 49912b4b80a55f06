// SPDX-License-Identifier: MIT
// The participant operations of the group screen, as plain functions: each checks what the user
// typed or pasted and ends in one store call or in the French message to show in place. The
// store is a parameter (only the member each operation needs), so the screens pass the
// application's GroupStore and tests pass a real one or a recorder.
import type { Group, Participant, ParticipantEntry } from "../store/types.ts";
import {
  characterCount,
  displayName,
  isValidEmail,
  normalizeName,
  parseParticipantList,
  trimWhiteSpace,
} from "./entry.ts";
import { MAX_EMAIL_LENGTH, MAX_NAME_LENGTH, MAX_PARTICIPANTS } from "./limits.ts";
import {
  DUPLICATE_EMAIL_MESSAGE,
  DUPLICATE_NAME_MESSAGE,
  EMAIL_TOO_LONG_MESSAGE,
  FIRST_NAME_REQUIRED_MESSAGE,
  FIRST_NAME_TOO_LONG_MESSAGE,
  INVALID_EMAIL_MESSAGE,
  LAST_NAME_TOO_LONG_MESSAGE,
} from "./messages.ts";

/** The store operation that adding and importing end in. */
export interface ParticipantAdding {
  addParticipants(groupId: string, entries: ParticipantEntry[]): number;
}

/** The store operation that editing ends in. */
export interface ParticipantUpdating {
  updateParticipant(groupId: string, participant: Participant): void;
}

/** The three texts of the add form, as typed. */
export interface ParticipantFormInput {
  firstName: string;
  lastName: string;
  email: string;
}

/** The outcome of a submit of the add form. */
export interface ParticipantFormResult {
  /** True when the participant was handed to the store: the form empties its fields. */
  added: boolean;
  /** Message under the first-name field; empty when there is none. */
  firstNameError: string;
  /** Message under the last-name field; empty when there is none. */
  lastNameError: string;
  /** Message under the address field; empty when there is none. */
  emailError: string;
}

/** The outcome of importing a list. */
export interface ListImportResult {
  /** Number of participants the store added; when above 0 the list keeps only the refused lines. */
  added: number;
  /** The summary sentences to show. */
  message: string;
  /** The lines refused, trimmed, in their order: what is left for the user to correct. */
  refused: string[];
}

function canonicalEmail(text: string): string {
  return trimWhiteSpace(text).toLowerCase();
}

// The names are checked as they will be stored: normalised, so that a name made only of
// invisible characters counts as empty and a name that grows when capitalised is measured grown.
function firstNameMessage(firstName: string): string {
  if (firstName === "") return FIRST_NAME_REQUIRED_MESSAGE;
  return characterCount(firstName) > MAX_NAME_LENGTH ? FIRST_NAME_TOO_LONG_MESSAGE : "";
}

/**
 * In a group drawn on this computer each participant picks their own name from a list, so two
 * people may not share one; other groups tell people apart by their addresses.
 */
function sameNameMessage(firstName: string, lastName: string, group: Group, exceptId?: string): string {
  if (group.inPerson !== true) return "";
  const name = displayName({ firstName, lastName }).toLocaleLowerCase("fr");
  const taken = group.participants.some((p) => p.id !== exceptId && displayName(p).toLocaleLowerCase("fr") === name);
  return taken ? DUPLICATE_NAME_MESSAGE : "";
}

function lastNameMessage(lastName: string): string {
  return characterCount(lastName) > MAX_NAME_LENGTH ? LAST_NAME_TOO_LONG_MESSAGE : "";
}

function emailMessage(email: string, group: Group, exceptId?: string): string {
  // A group drawn on this computer takes someone without an address; one given is still checked.
  if (email === "" && group.inPerson === true) return "";
  if (characterCount(email) > MAX_EMAIL_LENGTH) return EMAIL_TOO_LONG_MESSAGE;
  if (!isValidEmail(email)) return INVALID_EMAIL_MESSAGE;
  if (group.participants.some((p) => p.id !== exceptId && p.email === email)) return DUPLICATE_EMAIL_MESSAGE;
  return "";
}

/**
 * Submit of the add form. Both fields are checked at every submit, so both messages can show at
 * once; when neither is set, one entry with normalised names is added to the group.
 */
export function submitParticipantForm(
  store: ParticipantAdding,
  group: Group,
  input: ParticipantFormInput,
): ParticipantFormResult {
  const firstName = normalizeName(input.firstName);
  const lastName = normalizeName(input.lastName);
  const email = canonicalEmail(input.email);
  const firstNameError = firstNameMessage(firstName) || sameNameMessage(firstName, lastName, group);
  const lastNameError = lastNameMessage(lastName);
  const emailError = emailMessage(email, group);
  if (firstNameError !== "" || lastNameError !== "" || emailError !== "") {
    return { added: false, firstNameError, lastNameError, emailError };
  }
  store.addParticipants(group.id, [{ firstName, lastName, email }]);
  return { added: true, firstNameError: "", lastNameError: "", emailError: "" };
}

/**
 * Save of the participant editor, which works on a copy of the participant. The first failing
 * check gives the editor's message; when all pass, the normalised copy replaces the participant
 * and the message is empty (the editor closes).
 */
export function saveParticipantEdit(store: ParticipantUpdating, group: Group, copy: Participant): string {
  const firstName = normalizeName(copy.firstName);
  const lastName = normalizeName(copy.lastName);
  const email = canonicalEmail(copy.email);
  const message =
    firstNameMessage(firstName) ||
    sameNameMessage(firstName, lastName, group, copy.id) ||
    lastNameMessage(lastName) ||
    emailMessage(email, group, copy.id);
  if (message !== "") return message;
  store.updateParticipant(group.id, { ...copy, firstName, lastName, email });
  return "";
}

function plural(count: number): string {
  return count > 1 ? "s" : "";
}

/**
 * Imports a pasted or loaded list. The entries are cut to the room left in the group before the
 * store removes duplicates, so a repeated address uses a place and counts as already there.
 */
export function importParticipantList(store: ParticipantAdding, group: Group, text: string): ListImportResult {
  const { participants, rejected } = parseParticipantList(text, { addressOptional: group.inPerson === true });
  const room = Math.max(0, MAX_PARTICIPANTS - group.participants.length);
  const offered = participants.slice(0, room);
  const added = offered.length > 0 ? store.addParticipants(group.id, offered) : 0;

  const sentences = [`${added} participant${plural(added)} ajouté${plural(added)}.`];
  const alreadyThere = offered.length - added;
  if (alreadyThere !== 0) sentences.push(`${alreadyThere} déjà dans le groupe.`);
  const leftOut = participants.length - offered.length;
  if (leftOut > 0) {
    sentences.push(
      `${leftOut} non ajouté${plural(leftOut)} : un tirage compte au plus ${MAX_PARTICIPANTS} participants.`,
    );
  }
  const withoutAddress = rejected.filter((r) => r.tooLong !== true && r.unreadable !== true);
  if (withoutAddress.length > 0) {
    sentences.push(`Lignes sans adresse valide : ${withoutAddress.map((r) => r.line).join(", ")}.`);
  }
  const tooLong = rejected.filter((r) => r.tooLong === true);
  if (tooLong.length > 0) {
    sentences.push(
      `Lignes trop longues : ${tooLong.map((r) => r.line).join(", ")} (${MAX_NAME_LENGTH} caractères au plus par prénom ou nom, ${MAX_EMAIL_LENGTH} par adresse).`,
    );
  }
  const unreadable = rejected.filter((r) => r.unreadable === true);
  if (unreadable.length > 0) {
    sentences.push(`Lignes avec des caractères illisibles : ${unreadable.map((r) => r.line).join(", ")}.`);
  }
  return { added, refused: rejected.map((r) => r.text), message: sentences.join(" ") };
}

/**
 * Decodes the whole content of a list file. A file that is valid UTF-8 is read as UTF-8, a
 * leading byte order mark dropped. Any other file is read as Windows-1252, the encoding French
 * spreadsheets save their CSV files in by default: every byte has a meaning there, so accented
 * names come out as typed instead of as U+FFFD. The caller refuses a file above
 * MAX_IMPORT_BYTES, with FILE_TOO_LARGE_MESSAGE, before reading it.
 */
export function decodeListFile(bytes: ArrayBuffer | Uint8Array): string {
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return new TextDecoder("windows-1252").decode(bytes);
  }
}
