// SPDX-License-Identifier: MIT
// The parser and the name normalisation read characters by index for speed. This test holds
// them to a plain, regular-expression reading of the same rules, on texts built from the
// characters that matter to the format.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { normalizeName, parseParticipantList, type ParticipantListResult } from "./index.ts";

const WS = "\\t-\\r \\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000\\ufeff";
const TRIM = new RegExp(`^[${WS}]+|[${WS}]+$`, "g");
const RUNS = new RegExp(`[${WS}]+`, "g");
const ADDRESS_RUN_AFTER = new RegExp(`[^${WS}@<>()\\[\\]",;:]*`, "y");
const ADDRESS_RUN_BEFORE = new RegExp(`[^${WS}@<>()\\[\\]",;:]+$`);

const trim = (text: string) => text.replace(TRIM, "");
// Controls and format characters that are not white space: invisible, or turning the direction;
// and halves of characters (lone surrogates).
const INVISIBLE = new RegExp(`(?![${WS}])[\\p{Cc}\\p{Cf}\\p{Cs}]`, "gu");
const withoutInvisible = (text: string) => text.replace(INVISIBLE, "");
const length = (text: string) => [...text].length;

function plainNormalizeName(text: string): string {
  return trim(withoutInvisible(text))
    .replace(RUNS, " ")
    .toLowerCase()
    .replace(/(?<=^|[ '-])\p{L}/gu, (letter) => letter.toUpperCase());
}

function plainAddress(line: string): [number, number] | null {
  for (let at = line.indexOf("@"); at !== -1; at = line.indexOf("@", at + 1)) {
    const before = ADDRESS_RUN_BEFORE.exec(line.slice(0, at));
    ADDRESS_RUN_AFTER.lastIndex = at + 1;
    const after = ADDRESS_RUN_AFTER.exec(line)![0];
    const domain = /^(.+)\.[A-Za-z]{2}/s.exec(after); // greedy: the last such full stop
    if (before === null || domain === null) continue;
    const letters = /^[A-Za-z]+/.exec(after.slice(domain[1]!.length + 1))![0];
    return [at - before[0].length, at + 1 + domain[1]!.length + 1 + letters.length];
  }
  return null;
}

function plainParse(text: string): ParticipantListResult {
  const result: ParticipantListResult = { participants: [], rejected: [] };
  text.split("\n").forEach((raw, index) => {
    const line = trim(raw);
    if (line === "") return;
    const found = plainAddress(line);
    if (found === null) {
      if (!/email|e-mail|courriel/.test(line.toLowerCase())) result.rejected.push({ line: index + 1, text: line });
      return;
    }
    if (/[\ufffd\p{Cs}]/u.test(line))
      return void result.rejected.push({ line: index + 1, text: line, unreadable: true });
    const email = line.slice(found[0], found[1]).toLowerCase();
    if (withoutInvisible(email) !== email) return void result.rejected.push({ line: index + 1, text: line });
    const rest = (line.slice(0, found[0]) + " " + line.slice(found[1])).replace(/["<>]/g, " ");
    const fields = rest
      .split(/[;,\t|]+/)
      .map((field) => trim(withoutInvisible(trim(field))))
      .filter((field) => field !== "");
    let names: string[];
    if (fields.length >= 2) names = [fields[0]!, fields.slice(1).join(" ")];
    else if (fields.length === 1) {
      const words = fields[0]!.split(RUNS);
      names = [words[0]!, words.slice(1).join(" ")];
    } else {
      const pieces = email
        .slice(0, email.indexOf("@"))
        .split(/[._-]+/)
        .filter((piece) => /\p{L}/u.test(piece));
      names = pieces.length === 0 ? [email, ""] : [pieces[0]!, pieces.slice(1).join(" ")];
    }
    const entry = { firstName: plainNormalizeName(names[0]!), lastName: plainNormalizeName(names[1]!), email };
    if (length(entry.firstName) > 40 || length(entry.lastName) > 40 || length(email) > 120) {
      result.rejected.push({ line: index + 1, text: line, tooLong: true });
    } else {
      result.participants.push(entry);
    }
  });
  return result;
}

const unit = fc.oneof(
  { weight: 4, arbitrary: fc.constantFrom("@", ".", "a", "B", "fr", "é", "ß", " ", ";", ",", "|", "\t", "\n") },
  fc.constantFrom("\r", "\u00a0", "\u2003", '"', "<", ">", "(", ")", "'", "-", "_", "1", "\ud800", "İ", "Σ", "ǆ"),
  fc.constantFrom("\u0000", "\ufeff", "Email", "courriel", "x@y.fr", "\ud83c\udf84", "ŉ"),
  fc.constantFrom("\u200b", "\u202e", "\u2067", "\u00ad", "\u0085", "Marie-Christine-Alexandra-"),
  fc.string({ unit: "binary", minLength: 1, maxLength: 1 }),
);

describe("the parser against a plain reading of the rules", () => {
  it("gives the same participants and rejected lines", () => {
    fc.assert(
      fc.property(fc.string({ unit, maxLength: 120 }), (text) => {
        expect(parseParticipantList(text)).toEqual(plainParse(text));
      }),
      { numRuns: 1500 },
    );
  });

  it("normalises names the same way", () => {
    fc.assert(
      fc.property(fc.string({ unit, maxLength: 40 }), (text) => {
        expect(normalizeName(text)).toBe(plainNormalizeName(text));
      }),
      { numRuns: 1500 },
    );
  });
});
