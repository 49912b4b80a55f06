// SPDX-License-Identifier: MIT
// Entry rules for participants: the address check, name normalisation and the parser of pasted
// or loaded participant lists. Everything here runs in time proportional to the text: lists
// come from arbitrary files, so no pattern may backtrack over long runs of characters.
import type { Participant, ParticipantEntry } from "../store/types.ts";

/** One line of a list that holds no usable address. */
export interface RejectedLine {
  /** 1-based number of the line, blank lines counted. */
  line: number;
  /** The line, trimmed. */
  text: string;
}

/** What `parseParticipantList` finds in a list, in the order of its lines. */
export interface ParticipantListResult {
  participants: ParticipantEntry[];
  rejected: RejectedLine[];
}

// The white space of the entry rules, as a character class body. It is spelled out rather than
// taken from `\s` so that it cannot drift with the engine's Unicode version.
const WHITE_SPACE_CLASS = "\\t-\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const WHITE_SPACE_RUN = new RegExp(`[${WHITE_SPACE_CLASS}]+`, "g");
const LETTER = /\p{L}/u;
// A letter that starts the name or follows a space, an apostrophe or a hyphen-minus.
const WORD_START = /(?<=^|[ '-])\p{L}/gu;
const FIELD_SEPARATORS = /[;,\t|]+/;
const NAME_MARKS = /["<>]/g;
const LOCAL_PART_SEPARATORS = /[._-]+/;
const HEADER_WORDS = ["email", "e-mail", "courriel"];

const FULL_STOP = 0x2e;

/** True for the white space of the entry rules (tested per UTF-16 code unit: all are in the BMP). */
export function isWhiteSpace(code: number): boolean {
  if (code <= 0x20) return code === 0x20 || (code >= 0x09 && code <= 0x0d);
  if (code < 0xa0) return false;
  return (
    code === 0xa0 ||
    code === 0x1680 ||
    (code >= 0x2000 && code <= 0x200a) ||
    code === 0x2028 ||
    code === 0x2029 ||
    code === 0x202f ||
    code === 0x205f ||
    code === 0x3000 ||
    code === 0xfeff
  );
}

/** True for a character that may appear in an address: anything but white space and @<>()[]",;: */
export function isAddressCharacter(code: number): boolean {
  switch (code) {
    case 0x40: // @
    case 0x3c: // <
    case 0x3e: // >
    case 0x28: // (
    case 0x29: // )
    case 0x5b: // [
    case 0x5d: // ]
    case 0x22: // "
    case 0x2c: // ,
    case 0x3b: // ;
    case 0x3a: // :
      return false;
    default:
      return !isWhiteSpace(code);
  }
}

function isAsciiLetter(code: number): boolean {
  return (code >= 0x41 && code <= 0x5a) || (code >= 0x61 && code <= 0x7a);
}

/** Removes the white space of the entry rules at both ends of a text. */
export function trimWhiteSpace(text: string): string {
  let start = 0;
  let end = text.length;
  while (start < end && isWhiteSpace(text.charCodeAt(start))) start++;
  while (end > start && isWhiteSpace(text.charCodeAt(end - 1))) end--;
  return start === 0 && end === text.length ? text : text.slice(start, end);
}

/**
 * True when the trimmed text is an address: address characters, one at sign, address characters
 * up to a last full stop with at least one of them before it, then only ASCII letters, two or more.
 */
export function isValidEmail(text: string): boolean {
  const address = trimWhiteSpace(text);
  const at = address.indexOf("@");
  if (at < 1) return false;
  let lastDot = -1;
  for (let i = 0; i < address.length; i++) {
    const code = address.charCodeAt(i);
    if (i === at) continue;
    if (!isAddressCharacter(code)) return false; // also refuses a second at sign
    if (code === FULL_STOP && i > at) lastDot = i;
  }
  if (lastDot < at + 2 || address.length - lastDot - 1 < 2) return false;
  for (let i = lastDot + 1; i < address.length; i++) {
    if (!isAsciiLetter(address.charCodeAt(i))) return false;
  }
  return true;
}

/**
 * Trims, collapses white space to single spaces, lower-cases, then upper-cases each letter that
 * starts the name or follows a space, an apostrophe or a hyphen-minus (full Unicode case
 * mappings: "ß" at a word start becomes "SS").
 */
export function normalizeName(text: string): string {
  return trimWhiteSpace(text)
    .replace(WHITE_SPACE_RUN, " ")
    .toLowerCase()
    .replace(WORD_START, (letter) => letter.toUpperCase());
}

/** The name screens show for a participant: first name, a space, last name, trimmed. */
export function displayName(participant: Pick<Participant, "firstName" | "lastName">): string {
  return trimWhiteSpace(`${participant.firstName} ${participant.lastName}`);
}

/**
 * Finds the address of a list line: the first at sign preceded by an address character and
 * followed by address characters, a full stop and two ASCII letters. Gives [start, end) or null.
 *
 * Each at sign looks only at the run of address characters after it, and that run stops at the
 * next at sign, so the whole search reads every character a bounded number of times.
 */
function findAddress(line: string): [number, number] | null {
  const length = line.length;
  for (let at = line.indexOf("@"); at !== -1; at = line.indexOf("@", at + 1)) {
    if (at === 0 || !isAddressCharacter(line.charCodeAt(at - 1))) continue;
    let lastDot = -1;
    let i = at + 1;
    for (; i < length; i++) {
      const code = line.charCodeAt(i);
      if (!isAddressCharacter(code)) break;
      if (
        code === FULL_STOP &&
        i > at + 1 &&
        i + 2 < length &&
        isAsciiLetter(line.charCodeAt(i + 1)) &&
        isAsciiLetter(line.charCodeAt(i + 2))
      ) {
        lastDot = i;
      }
    }
    if (lastDot === -1) {
      // The run after this at sign holds no other at sign: the next candidate lies at its end or
      // beyond, so the run is never read again.
      at = i - 1;
      continue;
    }
    let end = lastDot + 1;
    while (end < length && isAsciiLetter(line.charCodeAt(end))) end++;
    let start = at - 1;
    while (start > 0 && isAddressCharacter(line.charCodeAt(start - 1))) start--;
    return [start, end];
  }
  return null;
}

function nonEmptyPieces(text: string, separators: RegExp): string[] {
  const pieces: string[] = [];
  for (const piece of text.split(separators)) {
    const trimmed = trimWhiteSpace(piece);
    if (trimmed !== "") pieces.push(trimmed);
  }
  return pieces;
}

function namesOf(fields: string[], email: string): [string, string] {
  if (fields.length >= 2) return [fields[0]!, fields.slice(1).join(" ")];
  if (fields.length === 1) {
    const [first = "", ...rest] = nonEmptyPieces(fields[0]!, WHITE_SPACE_RUN);
    return [first, rest.join(" ")];
  }
  const localPart = email.slice(0, email.indexOf("@"));
  const pieces = localPart.split(LOCAL_PART_SEPARATORS).filter((piece) => LETTER.test(piece));
  if (pieces.length === 0) return [email, ""];
  return [pieces[0]!, pieces.slice(1).join(" ")];
}

function isHeader(line: string): boolean {
  const lower = line.toLowerCase();
  return HEADER_WORDS.some((word) => lower.includes(word));
}

/**
 * Reads a pasted or loaded participant list, one person per line: the first address of each line
 * is the e-mail, the rest of the line gives the names. Lines without an address are rejected by
 * number, except header lines naming an e-mail column. Never throws, whatever the text.
 */
export function parseParticipantList(text: string): ParticipantListResult {
  const participants: ParticipantEntry[] = [];
  const rejected: RejectedLine[] = [];
  let number = 0;
  let lineStart = 0;
  while (lineStart <= text.length) {
    let lineEnd = text.indexOf("\n", lineStart);
    if (lineEnd === -1) lineEnd = text.length;
    number++;
    // A carriage return directly before the line feed belongs to it; trimming removes it, as it
    // is white space, and a carriage return elsewhere stays inside the line.
    const line = trimWhiteSpace(text.slice(lineStart, lineEnd));
    lineStart = lineEnd + 1;
    if (line === "") continue;

    const found = findAddress(line);
    if (found === null) {
      if (!isHeader(line)) rejected.push({ line: number, text: line });
      continue;
    }
    const [start, end] = found;
    const email = line.slice(start, end).toLowerCase();
    const rest = (line.slice(0, start) + " " + line.slice(end)).replace(NAME_MARKS, " ");
    const [firstName, lastName] = namesOf(nonEmptyPieces(rest, FIELD_SEPARATORS), email);
    participants.push({ firstName: normalizeName(firstName), lastName: normalizeName(lastName), email });
  }
  return { participants, rejected };
}
