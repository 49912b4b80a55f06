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

/** The add form's entry rules applied to what was typed, without adding anyone. */
export interface ParticipantFormCheck {
  /** The participant to add, names normalised; null when a message is set. */
  entry: ParticipantEntry | null;
  /** Message under the first-name field; empty when there is none. */
  firstNameError: string;
  /** Message under the last-name field; empty when there is none. */
  lastNameError: string;
  /** Message under the address field; empty when there is none. */
  emailError: string;
}

/**
 * The entry rules of the add form. Both fields are checked, so both messages can show at once;
 * when neither is set, the entry with normalised names is given. The form adds it to the group;
 * the arrival in a drawn group places it in the draw instead.
 */
export function checkParticipantForm(group: Group, input: ParticipantFormInput): ParticipantFormCheck {
  const firstName = normalizeName(input.firstName);
  const lastName = normalizeName(input.lastName);
  const email = canonicalEmail(input.email);
  const firstNameError = firstNameMessage(firstName) || sameNameMessage(firstName, lastName, group);
  const lastNameError = lastNameMessage(lastName);
  const emailError = emailMessage(email, group);
  const valid = firstNameError === "" && lastNameError === "" && emailError === "";
  return { entry: valid ? { firstName, lastName, email } : null, firstNameError, lastNameError, emailError };
}

/**
 * Submit of the add form: when the entry rules set no message, one entry with normalised names
 * is added to the group.
 */
export function submitParticipantForm(
  store: ParticipantAdding,
  group: Group,
  input: ParticipantFormInput,
): ParticipantFormResult {
  const { entry, firstNameError, lastNameError, emailError } = checkParticipantForm(group, input);
  if (entry === null) return { added: false, firstNameError, lastNameError, emailError };
  store.addParticipants(group.id, [entry]);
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
 * « ligne 3 », « lignes 3 et 5 », « lignes 1 à 15 », « lignes 2, 4 à 6 et 9 »: increasing line
 * numbers as a sentence reads them, a run of three or more as its ends.
 */
function linesText(list: readonly number[]): string {
  const parts: string[] = [];
  for (let at = 0; at < list.length;) {
    let end = at;
    while (end + 1 < list.length && list[end + 1] === list[end]! + 1) end++;
    if (end - at >= 2) parts.push(`${list[at]} à ${list[end]}`);
    else for (let n = at; n <= end; n++) parts.push(String(list[n]));
    at = end + 1;
  }
  const joined = parts.length < 2 ? parts.join("") : `${parts.slice(0, -1).join(", ")} et ${parts.at(-1)}`;
  return `ligne${plural(list.length)} ${joined}`;
}

/** Why a line of a list gave nobody to the group. */
type LeftReason = "known" | "room" | "address" | "long" | "unreadable";

/** How `importParticipantList` numbers the lines its message names. */
export interface ListImportNumbering {
  /**
   * True (the default): once people were added, the lines left (`refused`) are numbered as the
   * list that holds only them, which is what the text area then shows; false: as in the text
   * given (a dropped file, which nothing rewrites).
   */
  renumber?: boolean;
}

/**
 * Imports a pasted or loaded list. The entries are cut to the room left in the group before the
 * store removes duplicates, so a repeated address uses a place and counts as already there.
 * Every line that gave nobody is given back in `refused`, in its order, and the message names it
 * by its number and says why; a repeated address is named with the person who already has it.
 */
export function importParticipantList(
  store: ParticipantAdding,
  group: Group,
  text: string,
  { renumber = true }: ListImportNumbering = {},
): ListImportResult {
  const parsed = parseParticipantList(text, { addressOptional: group.inPerson === true, withLines: true });
  const { participants, rejected } = parsed;
  const lineOf = parsed.lines ?? [];
  const room = Math.max(0, MAX_PARTICIPANTS - group.participants.length);
  const offered = participants.slice(0, room);

  // The people who hold each address before this import, then those the import brings: the
  // store skips an address it already has, first come first kept.
  const holders = new Map<string, string>();
  for (const participant of group.participants) {
    if (participant.email !== "") holders.set(participant.email, displayName(participant));
  }
  const known: { index: number; holder: string; email: string }[] = [];
  offered.forEach((entry, index) => {
    if (entry.email === "") return;
    const holder = holders.get(entry.email);
    if (holder === undefined) holders.set(entry.email, displayName(entry));
    else known.push({ index, holder, email: entry.email });
  });
  const added = offered.length > 0 ? store.addParticipants(group.id, offered) : 0;

  const left: { line: number; text: string; reason: LeftReason }[] = [];
  const sourceLines = text.split("\n");
  const lineText = (line: number): string => trimWhiteSpace(sourceLines[line - 1] ?? "");
  for (const { index } of known) left.push({ line: lineOf[index]!, text: lineText(lineOf[index]!), reason: "known" });
  for (let index = offered.length; index < participants.length; index++) {
    left.push({ line: lineOf[index]!, text: lineText(lineOf[index]!), reason: "room" });
  }
  for (const line of rejected) {
    const reason = line.tooLong === true ? "long" : line.unreadable === true ? "unreadable" : "address";
    left.push({ line: line.line, text: line.text, reason });
  }
  left.sort((a, b) => a.line - b.line);
  // The numbers the message gives: those of the list of lines left, once it replaces the text.
  const shown = renumber && added > 0 ? left.map((_, at) => at + 1) : left.map(({ line }) => line);
  const linesFor = (reason: LeftReason): number[] => shown.filter((_, at) => left[at]!.reason === reason);

  const sentences = [`${added} participant${plural(added)} ajouté${plural(added)}.`];
  if (known.length > 0) {
    const people = known.map(({ holder, email }) => `${email} (${holder})`).join(", ");
    sentences.push(`${known.length} déjà dans le groupe, ${linesText(linesFor("known"))} : ${people}.`);
  }
  const leftOut = participants.length - offered.length;
  if (leftOut > 0) {
    sentences.push(
      `${leftOut} non ajouté${plural(leftOut)}, ${linesText(linesFor("room"))} : un tirage compte au plus ${MAX_PARTICIPANTS} participants.`,
    );
  }
  const withoutAddress = linesFor("address");
  if (withoutAddress.length > 0) sentences.push(`Lignes sans adresse valide : ${withoutAddress.join(", ")}.`);
  const tooLong = linesFor("long");
  if (tooLong.length > 0) {
    sentences.push(
      `Lignes trop longues : ${tooLong.join(", ")} (${MAX_NAME_LENGTH} caractères au plus par prénom ou nom, ${MAX_EMAIL_LENGTH} par adresse).`,
    );
  }
  const unreadable = linesFor("unreadable");
  if (unreadable.length > 0) {
    sentences.push(`Lignes avec des caractères illisibles : ${unreadable.join(", ")}.`);
  }
  return { added, refused: left.map((line) => line.text), message: sentences.join(" ") };
}

// The five bytes that Windows-1252 leaves undefined. A decoder gives them as control characters,
// which the names then lose without a word: they stand instead for text that could not be read.
const UNDEFINED_IN_WINDOWS_1252 = /[\u0081\u008d\u008f\u0090\u009d]/g;

/**
 * Decodes the whole content of a list file. A file that starts with a UTF-16 byte order mark (a
 * spreadsheet's « Texte Unicode ») is read as UTF-16 of that order. A file that is valid UTF-8 is
 * read as UTF-8, a leading byte order mark dropped. Any other file is read as Windows-1252, the
 * encoding French spreadsheets save their CSV files in by default, so that accented names come out
 * as typed; its few undefined bytes become U+FFFD, which the import refuses by line. The caller
 * refuses a file above MAX_IMPORT_BYTES, with FILE_TOO_LARGE_MESSAGE, before reading it.
 */
export function decodeListFile(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  // Halves of characters and a last odd byte come out as U+FFFD, refused by line as well.
  if (view[0] === 0xff && view[1] === 0xfe) return new TextDecoder("utf-16le").decode(view);
  if (view[0] === 0xfe && view[1] === 0xff) return new TextDecoder("utf-16be").decode(view);
  try {
    return new TextDecoder("utf-8", { fatal: true }).decode(view);
  } catch {
    return new TextDecoder("windows-1252").decode(view).replace(UNDEFINED_IN_WINDOWS_1252, "\ufffd");
  }
}
