// SPDX-License-Identifier: MIT
// The group file reader fed random and mutated files for a bounded time: whatever the bytes, it
// answers without an exception, and a group it accepts follows every entry rule and comes back
// the same through its own export. A few seconds in the test command; HOTTELUNE_FUZZ_SECONDS asks
// for longer.
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Group } from "../store/index.ts";
import { characterCount, hasInvisibleCharacter, isValidEmail } from "./entry.ts";
import { groupFileText, readGroupFile, readGroupFileBytes, type GroupFileReading } from "./group-file.ts";
import { MAX_EMAIL_LENGTH, MAX_GROUP_NAME_LENGTH, MAX_NAME_LENGTH, MAX_PARTICIPANTS } from "./limits.ts";

const FUZZ_MS = Math.max(Number(process.env["HOTTELUNE_FUZZ_SECONDS"] ?? 0) * 1000, 0) || 1500;
/** Runs until the time is up (fast-check stops at its limit without failing). */
const BOUNDED = { numRuns: Number.MAX_SAFE_INTEGER, interruptAfterTimeLimit: FUZZ_MS };

const GROUP: Group = {
  id: "g1",
  name: "Noël des Martin",
  createdAt: 1,
  participants: [
    { id: "p1", firstName: "Marie", lastName: "Martin", email: "marie@example.com" },
    { id: "p2", firstName: "Paul", lastName: "", email: "paul@example.com" },
    { id: "p3", firstName: "Léa", lastName: "Dupont-Roy", email: "lea@example.com" },
  ],
  exclusions: [{ id: "x1", a: "p1", b: "p2" }],
  options: { budget: "20 €", eventDate: "2026-12-24", message: "À bientôt !", avoidPrevious: false },
  draw: null,
  previousPairs: null,
};
const VALID = new TextEncoder().encode(groupFileText(GROUP));

/** What every accepted group must satisfy; and its export reads back to the same group. */
function expectWellFormed(reading: GroupFileReading): void {
  if (!reading.ok) {
    expect(typeof reading.message).toBe("string");
    return;
  }
  const { name, participants, exclusions } = reading.group;
  expect(name.length).toBeGreaterThan(0);
  expect(name.length).toBeLessThanOrEqual(MAX_GROUP_NAME_LENGTH);
  expect(hasInvisibleCharacter(name)).toBe(false);
  expect(participants.length).toBeLessThanOrEqual(MAX_PARTICIPANTS);
  const addresses = new Set(participants.map((participant) => participant.email));
  expect(addresses.size).toBe(participants.length);
  for (const { firstName, lastName, email } of participants) {
    expect(firstName).not.toBe("");
    expect(hasInvisibleCharacter(firstName + lastName)).toBe(false);
    expect(characterCount(firstName)).toBeLessThanOrEqual(MAX_NAME_LENGTH);
    expect(characterCount(lastName)).toBeLessThanOrEqual(MAX_NAME_LENGTH);
    expect(isValidEmail(email)).toBe(true);
    expect(characterCount(email)).toBeLessThanOrEqual(MAX_EMAIL_LENGTH);
  }
  for (const [a, b] of exclusions) {
    expect(addresses.has(a) && addresses.has(b) && a !== b).toBe(true);
  }
  // Exported as a group of the store holds it, the file reads back to the very same content.
  const ids = new Map(participants.map((participant, index) => [participant.email, `p${index}`]));
  const again = readGroupFile(
    groupFileText({
      ...GROUP,
      name,
      participants: participants.map((participant) => ({ id: ids.get(participant.email)!, ...participant })),
      exclusions: exclusions.map(([a, b], index) => ({ id: `x${index}`, a: ids.get(a)!, b: ids.get(b)! })),
      options: reading.group.options,
    }),
  );
  expect(again).toEqual(reading);
}

/** One change to a file's bytes. */
const mutation = fc.oneof(
  fc.record({ kind: fc.constant("set" as const), at: fc.nat(), byte: fc.integer({ min: 0, max: 255 }) }),
  fc.record({ kind: fc.constant("insert" as const), at: fc.nat(), bytes: fc.uint8Array({ maxLength: 8 }) }),
  fc.record({ kind: fc.constant("delete" as const), at: fc.nat(), length: fc.integer({ min: 1, max: 16 }) }),
  fc.record({
    kind: fc.constant("piece" as const),
    at: fc.nat(),
    piece: fc.constantFrom('"', "\\", "{", "}", "[", "]", ",", "\\u202e", "\\u0000", "\\ud800", "1e999", "null", "20"),
  }),
);

type Mutation = typeof mutation extends fc.Arbitrary<infer M> ? M : never;

function mutate(bytes: Uint8Array, changes: Mutation[]): Uint8Array {
  const out = Array.from(bytes);
  for (const change of changes) {
    const at = out.length === 0 ? 0 : change.at % (out.length + 1);
    if (change.kind === "set") out[at] = change.byte;
    else if (change.kind === "insert") out.splice(at, 0, ...change.bytes);
    else if (change.kind === "delete") out.splice(at, change.length);
    else out.splice(at, 0, ...new TextEncoder().encode(change.piece));
  }
  return Uint8Array.from(out);
}

describe("the group file reader, fuzzed", () => {
  it("answers any bytes without an exception", () => {
    fc.assert(
      fc.property(fc.uint8Array({ maxLength: 2048 }), (bytes) => expectWellFormed(readGroupFileBytes(bytes))),
      BOUNDED,
    );
  });

  it("answers any mutation of a valid file, and what it accepts follows the entry rules", () => {
    fc.assert(
      fc.property(fc.array(mutation, { minLength: 1, maxLength: 6 }), (changes) =>
        expectWellFormed(readGroupFileBytes(mutate(VALID, changes))),
      ),
      BOUNDED,
    );
  });

  it("answers any JSON value in place of each member", () => {
    const valid = JSON.parse(groupFileText(GROUP)) as Record<string, unknown>;
    fc.assert(
      fc.property(fc.constantFrom(...Object.keys(valid)), fc.jsonValue(), (member, value) =>
        expectWellFormed(readGroupFile(JSON.stringify({ ...valid, [member]: value }))),
      ),
      BOUNDED,
    );
  });
});
