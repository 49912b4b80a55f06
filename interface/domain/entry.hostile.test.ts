// SPDX-License-Identifier: MIT
// Lists come from arbitrary files and pastes: whatever the text, the parser answers without an
// exception, and what it gives still follows the format.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  characterCount,
  decodeListFile,
  hasInvisibleCharacter,
  isValidEmail,
  MAX_EMAIL_LENGTH,
  MAX_IMPORT_BYTES,
  MAX_NAME_LENGTH,
  parseParticipantList,
  trimWhiteSpace,
} from "./index.ts";
import { seededBytes } from "../test-support/seeded.ts";

/** What every parse result must satisfy, whatever the text. */
function expectWellFormed(text: string): void {
  const { participants, rejected } = parseParticipantList(text);
  const lines = text.split("\n");
  for (const entry of participants) {
    expect(isValidEmail(entry.email)).toBe(true);
    expect(entry.email).toBe(entry.email.toLowerCase());
    expect(entry.firstName).not.toBe("");
    expect(hasInvisibleCharacter(entry.firstName + entry.lastName)).toBe(false);
    expect(characterCount(entry.firstName)).toBeLessThanOrEqual(MAX_NAME_LENGTH);
    expect(characterCount(entry.lastName)).toBeLessThanOrEqual(MAX_NAME_LENGTH);
    expect(characterCount(entry.email)).toBeLessThanOrEqual(MAX_EMAIL_LENGTH);
  }
  let previous = 0;
  for (const { line, text: rejectedText } of rejected) {
    expect(line).toBeGreaterThan(previous);
    expect(rejectedText).toBe(trimWhiteSpace(lines[line - 1]!));
    expect(rejectedText).not.toBe("");
    previous = line;
  }
  expect(participants.length + rejected.length).toBeLessThanOrEqual(lines.length);
}

describe("parseParticipantList on hostile texts", () => {
  it.each<[string, string, { emails: string[]; rejected: number[] }]>([
    ["100,000 at signs", "@".repeat(100000), { emails: [], rejected: [1] }],
    ["a line of 100,000 address characters", "a".repeat(100000), { emails: [], rejected: [1] }],
    ["100,000 address characters then an at sign", "é".repeat(100000) + "@", { emails: [], rejected: [1] }],
    ["'a@' repeated", "a@".repeat(50000), { emails: [], rejected: [1] }],
    ["'a@b.' repeated", "a@b.".repeat(25000), { emails: [], rejected: [1] }],
    // Found, but over the limits of a name or an address.
    ["'a.b@' repeated before a domain", "a.b@".repeat(25000) + "x.fr", { emails: [], rejected: [1] }],
    ["one long domain", "x@" + "b.cd".repeat(25000), { emails: [], rejected: [1] }],
    ["a long local part", "Ü".repeat(100000) + "@x.fr", { emails: [], rejected: [1] }],
    ["100,000 empty lines", "\n".repeat(100000), { emails: [], rejected: [] }],
    [
      "control characters",
      "\u0000\u0001Marie\u0007 Dupont marie@example.com\u001f\n\u0002\u0003",
      {
        emails: ["marie@example.com"],
        rejected: [2],
      },
    ],
    ["lone surrogates", "\ud800Marie \udc00 m@example.com\n\udfff@\ud800.fr", { emails: [], rejected: [1, 2] }], // half a character can be neither sent nor saved: the line is refused as unreadable
    ["separators only", ";,|\t".repeat(25000) + " a@b.fr", { emails: ["a@b.fr"], rejected: [] }],
  ])("%s", (_, text, expected) => {
    const { participants, rejected } = parseParticipantList(text);
    expect(participants.map((p) => p.email)).toEqual(expected.emails);
    expect(rejected.map((r) => r.line)).toEqual(expected.rejected);
    expectWellFormed(text);
  });

  it("reads 512 KiB of random bytes, which are not UTF-8, as Windows-1252", () => {
    const text = decodeListFile(seededBytes(MAX_IMPORT_BYTES, 7));
    expect(text).toHaveLength(MAX_IMPORT_BYTES);
    expectWellFormed(text);
  });

  it("gives well-formed results for any text", () => {
    // Mostly the characters that matter to the format, so that addresses and fields do occur.
    const unit = fc.oneof(
      fc.constantFrom("@", ".", "a", "Z", "é", "ß", "1", " ", "\u00a0", ";", ",", "|", "\t", "\n", "\r"),
      fc.constantFrom('"', "<", ">", "(", "'", "-", "_", "\ud800", "\udc00", "\u0000", "\ufeff", "e-mail"),
      fc.constantFrom("\u200b", "\u202e", "\u2066", "\u00ad", "\u200d"),
      fc.string({ unit: "binary", minLength: 1, maxLength: 1 }),
    );
    fc.assert(fc.property(fc.string({ unit, maxLength: 200 }), expectWellFormed), { numRuns: 500 });
  });
});
