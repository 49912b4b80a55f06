// SPDX-License-Identifier: MIT
// Entry rules for participants: the address check, name normalisation and the parser of pasted
// or loaded participant lists. Everything here runs in time proportional to the text: lists
// come from arbitrary files, so no pattern may backtrack over long runs of characters.
import type { Participant, ParticipantEntry } from "../store/types.ts";
import { ADDRESS_EXCLUDED, INVISIBLE, KEPT_IN_NAMES, WHITE_SPACE, type CodeRange } from "../contract/contract.ts";
import { MAX_EMAIL_LENGTH, MAX_NAME_LENGTH } from "./limits.ts";

/** One line of a list that gives no participant. */
export interface RejectedLine {
  /** 1-based number of the line, blank lines counted. */
  line: number;
  /** The line, trimmed. */
  text: string;
  /** True when the line has an address but a name or the address is over its limit. */
  tooLong?: boolean;
  /**
   * True when the line has an address but holds U+FFFD, the mark of text that could not be read,
   * or half of a character (a lone surrogate), which no e-mail or file can carry.
   */
  unreadable?: boolean;
}

/** What `parseParticipantList` finds in a list, in the order of its lines. */
export interface ParticipantListResult {
  participants: ParticipantEntry[];
  rejected: RejectedLine[];
  /** With `withLines`: the 1-based line number of each participant, in the same order. */
  lines?: number[];
}

/** A character class body (for a pattern with the u flag) holding the ranges. */
function characterClass(ranges: readonly CodeRange[]): string {
  const code = (value: number) => `\\u{${value.toString(16)}}`;
  return ranges.map(([first, last]) => (first === last ? code(first) : `${code(first)}-${code(last)}`)).join("");
}

// The contract's white space, the characters it excludes from addresses and the joiners names
// keep, as flags per UTF-16 code unit (all of them are in the BMP): the parser asks about every
// character of a list.
const WHITE_SPACE_FLAG = 1;
const EXCLUDED_FLAG = 2;
const KEPT_IN_NAMES_FLAG = 4;
const CHARACTER_FLAGS = new Uint8Array(0x10000);
for (const [ranges, flag] of [
  [WHITE_SPACE, WHITE_SPACE_FLAG],
  [ADDRESS_EXCLUDED, EXCLUDED_FLAG],
  [KEPT_IN_NAMES, KEPT_IN_NAMES_FLAG],
] as const) {
  for (const [first, last] of ranges) {
    for (let code = first; code <= last; code++) CHARACTER_FLAGS[code]! |= flag;
  }
}

const WHITE_SPACE_RUN = new RegExp(`[${characterClass(WHITE_SPACE)}]+`, "gu");
const LETTER = /\p{L}/u;
const NAME_MARKS = /["<>]/g;
const LOCAL_PART_SEPARATORS = /[._-]+/;
const HEADER_WORDS = ["email", "e-mail", "courriel"];
const REPLACEMENT_CHARACTER = "\ufffd";
// With the u flag a well-formed pair is one character outside the surrogate block: only a lone
// half matches.
const LONE_SURROGATE = /\p{Cs}/u;
const LONE_SURROGATES = /\p{Cs}/gu;

const AT_SIGN = 0x40;
const FULL_STOP = 0x2e;

/** True for the white space of the entry rules (tested per UTF-16 code unit: all are in the BMP). */
export function isWhiteSpace(code: number): boolean {
  return ((CHARACTER_FLAGS[code] ?? 0) & WHITE_SPACE_FLAG) !== 0;
}

// Characters that show nothing or change the direction of the text around them: controls and
// format characters (zero-width spaces and joiners, direction marks, embeddings, overrides and
// isolates, the soft hyphen, tags). The white space of the rules among them stays white space.
const INVISIBLE_PATTERN = new RegExp(`[${characterClass(INVISIBLE)}]`, "u");
const INVISIBLE_RUN = new RegExp(`[${characterClass(INVISIBLE)}]+`, "gu");

/**
 * True when the text holds half of a character: a surrogate without its other half, which a text
 * editor cannot show, JSON written by the host cannot carry and an e-mail cannot send.
 */
export function hasLoneSurrogate(text: string): boolean {
  return LONE_SURROGATE.test(text);
}

/** True when the text holds a character that shows nothing or turns the direction of text. */
export function hasInvisibleCharacter(text: string): boolean {
  if (!INVISIBLE_PATTERN.test(text)) return false;
  for (const character of text) {
    if (INVISIBLE_PATTERN.test(character) && !isWhiteSpace(character.charCodeAt(0))) return true;
  }
  return false;
}

/**
 * True when the text can name what the service stores and looks up as it is (a draw, a change, a
 * device): it holds no invisible character at all, not even a control that is white space (a tab,
 * a line end), as the contract's identifiers.
 */
export function isIdentifier(text: string): boolean {
  return !INVISIBLE_PATTERN.test(text);
}

/**
 * The text without its invisible and direction-changing characters, but for its white space and
 * the joiners that names need (the zero-width non-joiner and joiner), and without halves of
 * characters, which show nothing either.
 */
export function removeInvisibleCharacters(text: string): string {
  if (LONE_SURROGATE.test(text)) text = text.replace(LONE_SURROGATES, "");
  if (!INVISIBLE_PATTERN.test(text)) return text;
  return text.replace(INVISIBLE_RUN, (run) =>
    [...run]
      .filter((c) => ((CHARACTER_FLAGS[c.charCodeAt(0)] ?? 0) & (WHITE_SPACE_FLAG | KEPT_IN_NAMES_FLAG)) !== 0)
      .join(""),
  );
}

function isLooseInName(code: number): boolean {
  return ((CHARACTER_FLAGS[code] ?? 0) & (WHITE_SPACE_FLAG | KEPT_IN_NAMES_FLAG)) !== 0;
}

/**
 * A name as the service shows it too: its invisible characters removed (joiners kept), trimmed of
 * white space and of the joiners at either end, which join nothing there.
 */
export function cleanName(text: string): string {
  const kept = removeInvisibleCharacters(text);
  let start = 0;
  let end = kept.length;
  while (start < end && isLooseInName(kept.charCodeAt(start))) start++;
  while (end > start && isLooseInName(kept.charCodeAt(end - 1))) end--;
  return start === 0 && end === kept.length ? kept : kept.slice(start, end);
}

/** Length of a text in characters (Unicode code points), the unit of every limit on entries. */
export function characterCount(text: string): number {
  let count = text.length;
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    // A high surrogate followed by a low one is one character.
    if (code >= 0xd800 && code <= 0xdbff && i + 1 < text.length) {
      const next = text.charCodeAt(i + 1);
      if (next >= 0xdc00 && next <= 0xdfff) {
        count--;
        i++;
      }
    }
  }
  return count;
}

/** True for a character that may appear in an address: anything but white space and @<>()[]",;: */
export function isAddressCharacter(code: number): boolean {
  return ((CHARACTER_FLAGS[code] ?? 0) & (WHITE_SPACE_FLAG | EXCLUDED_FLAG)) === 0;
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
  // Looks like another address while being a different one, or cannot be sent at all.
  if (hasInvisibleCharacter(address) || hasLoneSurrogate(address)) return false;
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

/** Replaces every run of white space by one space; gives the text itself when it has none. */
function collapseWhiteSpace(text: string): string {
  for (let i = 0; i < text.length; i++) {
    const code = text.charCodeAt(i);
    if (isWhiteSpace(code) && (code !== 0x20 || (i + 1 < text.length && isWhiteSpace(text.charCodeAt(i + 1))))) {
      return text.replace(WHITE_SPACE_RUN, " ");
    }
  }
  return text;
}

/**
 * Removes invisible and direction-changing characters, trims, collapses white space to single
 * spaces, lower-cases, then upper-cases each letter that starts the name or follows a space, an
 * apostrophe or a hyphen-minus (full Unicode case mappings: "ß" at a word start becomes "SS").
 */
export function normalizeName(text: string): string {
  // A direction override in a name would turn the text after it, in every e-mail and screen.
  const lower = collapseWhiteSpace(cleanName(text)).toLowerCase();
  // Built by pieces rather than with a replace callback: names are parsed by the ten thousand.
  let result = "";
  let copied = 0;
  for (let i = 0; i < lower.length; i++) {
    if (i > 0) {
      const before = lower.charCodeAt(i - 1);
      if (before !== 0x20 && before !== 0x27 && before !== 0x2d) continue;
    }
    const code = lower.codePointAt(i)!;
    let upper: string;
    if (code >= 0x61 && code <= 0x7a) {
      upper = String.fromCharCode(code - 0x20);
    } else {
      if (code < 0x80) continue; // no other ASCII character is a letter once lower-cased
      const letter = String.fromCodePoint(code);
      if (!LETTER.test(letter)) continue;
      upper = letter.toUpperCase();
    }
    result += lower.slice(copied, i) + upper;
    copied = i + (code > 0xffff ? 2 : 1);
  }
  return copied === 0 ? lower : result + lower.slice(copied);
}

/**
 * A group's name as typed or imported: without invisible and direction-changing characters, as
 * participant names are, and trimmed; its case and inner spaces are the user's.
 */
export function normalizeGroupName(text: string): string {
  return trimWhiteSpace(removeInvisibleCharacters(text));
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
  // A plain loop rather than indexOf: a line may hold hundreds of thousands of at signs, and a
  // call per at sign would cost more than reading the characters.
  for (let at = 1; at < length; at++) {
    if (line.charCodeAt(at) !== AT_SIGN || !isAddressCharacter(line.charCodeAt(at - 1))) continue;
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
      // beyond, so the run is not read again.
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

/** Where a line without address has its address: nowhere, so that all of it gives the names. */
const NO_ADDRESS: [number, number] = [-1, -1];

/**
 * The fields of a line once its address is taken out: the text around the address (which counts
 * as one space) cut at runs of ; , tab and |, each piece trimmed, with " < > read as spaces, and
 * the empty ones dropped. The line is read in place, around the address, rather than rebuilt.
 */
function fieldsOf(line: string, start: number, end: number): string[] {
  const fields: string[] = [];
  let from = 0;
  for (let i = 0; i <= line.length; i++) {
    if (i === start) {
      i = end - 1; // the address holds no separator that counts (its bars are address characters)
      continue;
    }
    const code = i < line.length ? line.charCodeAt(i) : 0x3b;
    if (code !== 0x3b && code !== 0x2c && code !== 0x09 && code !== 0x7c) continue;
    let field: string;
    if (from <= start && i >= end) {
      // The field runs across the address: the text on either side, joined by its space.
      const left = trimmedInName(line, from, start);
      const right = trimmedInName(line, end, i);
      if (left === "" || right === "") field = left + right;
      else field = left + " " + right;
    } else {
      field = trimmedInName(line, from, i);
    }
    if (field !== "") fields.push(hasNameMarks(field) ? field.replace(NAME_MARKS, " ") : field);
    from = i + 1;
  }
  return fields;
}

/** line[from, to) without the white space and " < > at its ends. */
function trimmedInName(line: string, from: number, to: number): string {
  while (from < to && isSpaceInName(line.charCodeAt(from))) from++;
  while (to > from && isSpaceInName(line.charCodeAt(to - 1))) to--;
  return from === to ? "" : line.slice(from, to);
}

function isSpaceInName(code: number): boolean {
  return code === 0x22 || code === 0x3c || code === 0x3e || isWhiteSpace(code);
}

function hasNameMarks(text: string): boolean {
  return text.includes('"') || text.includes("<") || text.includes(">");
}

/** The first and last name, before normalisation (which trims and collapses white space). */
function namesOf(fields: string[], email: string): [string, string] {
  if (fields.length >= 2) return [fields[0]!, fields.slice(1).join(" ")];
  if (fields.length === 1) {
    // The field is trimmed: its first word ends at its first white space, and the rest, once
    // collapsed by normalizeName, is the other words joined by single spaces.
    const field = fields[0]!;
    let space = 0;
    while (space < field.length && !isWhiteSpace(field.charCodeAt(space))) space++;
    return [field.slice(0, space), field.slice(space)];
  }
  const localPart = email.slice(0, email.indexOf("@"));
  const pieces = localPart.split(LOCAL_PART_SEPARATORS).filter((piece) => LETTER.test(piece));
  if (pieces.length === 0) return [email, ""];
  return [pieces[0]!, pieces.slice(1).join(" ")];
}

/** True when a name or the address of an entry is longer than the entry limits allow. */
export function exceedsLimits(entry: ParticipantEntry): boolean {
  return (
    characterCount(entry.firstName) > MAX_NAME_LENGTH ||
    characterCount(entry.lastName) > MAX_NAME_LENGTH ||
    characterCount(entry.email) > MAX_EMAIL_LENGTH
  );
}

function isHeader(line: string): boolean {
  const lower = line.toLowerCase();
  return HEADER_WORDS.some((word) => lower.includes(word));
}

/**
 * Reads a pasted or loaded participant list, one person per line: the first address of each line
 * is the e-mail, the rest of the line gives the names. Lines without an address are rejected by
 * number, except header lines naming an e-mail column. Never throws, whatever the text.
 *
 * With `addressOptional` (a group drawn on this computer), a line without an at sign gives a
 * participant without address, named by its fields; a line with an at sign but no valid address
 * is still rejected, as a mistyped address.
 */
export function parseParticipantList(
  text: string,
  { addressOptional = false, withLines = false }: { addressOptional?: boolean; withLines?: boolean } = {},
): ParticipantListResult {
  const participants: ParticipantEntry[] = [];
  const rejected: RejectedLine[] = [];
  const lines: number[] = [];
  // Most lists hold no half character: one test of the whole text spares each line the work.
  const halves = LONE_SURROGATE.test(text);
  let number = 0;
  let lineStart = 0;
  while (lineStart <= text.length) {
    let lineEnd = text.indexOf("\n", lineStart);
    if (lineEnd === -1) lineEnd = text.length;
    number++;
    // A carriage return directly before the line feed belongs to it; trimming removes it, as it
    // is white space, and a carriage return elsewhere stays inside the line.
    let from = lineStart;
    let to = lineEnd;
    lineStart = lineEnd + 1;
    while (from < to && isWhiteSpace(text.charCodeAt(from))) from++;
    while (to > from && isWhiteSpace(text.charCodeAt(to - 1))) to--;
    if (from === to) continue;
    const line = text.slice(from, to);

    const found = findAddress(line) ?? (addressOptional && !line.includes("@") ? NO_ADDRESS : null);
    if (found === null) {
      if (!isHeader(line)) rejected.push({ line: number, text: line });
      continue;
    }
    if (found === NO_ADDRESS && isHeader(line)) continue;
    // A replacement character stands for text that was lost on the way (a file or a paste in
    // another encoding): a name holding one would go out garbled in the e-mails.
    if (line.includes(REPLACEMENT_CHARACTER) || (halves && LONE_SURROGATE.test(line))) {
      rejected.push({ line: number, text: line, unreadable: true });
      continue;
    }
    const [start, end] = found;
    const email = found === NO_ADDRESS ? "" : line.slice(start, end).toLowerCase();
    // Most lines hold no invisible character: one test of the line spares the rest the work.
    const hidden = INVISIBLE_PATTERN.test(line);
    if (hidden && hasInvisibleCharacter(email)) {
      rejected.push({ line: number, text: line });
      continue;
    }
    let fields = fieldsOf(line, start, end);
    if (hidden) {
      // Fields made only of invisible characters are no fields: the names come from the others.
      fields = fields.map((field) => trimWhiteSpace(removeInvisibleCharacters(field))).filter((field) => field !== "");
    }
    const [firstName, lastName] = namesOf(fields, email);
    const entry = { firstName: normalizeName(firstName), lastName: normalizeName(lastName), email };
    // Without address the names are all there is: a line of separators only names nobody.
    if (email === "" && entry.firstName === "") {
      rejected.push({ line: number, text: line });
      continue;
    }
    if (exceedsLimits(entry)) {
      rejected.push({ line: number, text: line, tooLong: true });
      continue;
    }
    participants.push(entry);
    if (withLines) lines.push(number);
  }
  return withLines ? { participants, rejected, lines } : { participants, rejected };
}
