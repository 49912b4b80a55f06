// SPDX-License-Identifier: MIT
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { searchAssignment } from "./engine.ts";
import { type ForbiddenTest, findAssignment, makeForbidden, shuffled, verifyAssignment } from "./index.ts";
import { seeded } from "../test-support/seeded.ts";

/** Whether some permutation of ids gives everyone a receiver they may draw: tries them all. */
function assignmentExists(ids: string[], forbidden: ForbiddenTest): boolean {
  const used = new Array<boolean>(ids.length).fill(false);
  const place = (k: number): boolean => {
    if (k === ids.length) return true;
    for (let r = 0; r < ids.length; r++) {
      if (used[r] || forbidden(ids[k]!, ids[r]!)) continue;
      used[r] = true;
      if (place(k + 1)) return true;
      used[r] = false;
    }
    return false;
  };
  return ids.length >= 2 && place(0);
}

/** A group of up to 8 participants with random exclusions and random previous pairs. */
const drawCase = fc
  .integer({ min: 0, max: 8 })
  .chain((n) =>
    fc.record({
      ids: fc.constant(Array.from({ length: n }, (_, i) => `id-${i}`)),
      exclusions: fc.array(fc.tuple(fc.nat(Math.max(n - 1, 0)), fc.nat(Math.max(n - 1, 0))), { maxLength: 12 }),
      previous: fc.array(fc.option(fc.nat(Math.max(n - 1, 0))), { minLength: n, maxLength: n }),
      usePrevious: fc.boolean(),
      seed: fc.integer(),
    }),
  )
  .map(({ ids, exclusions, previous, usePrevious, seed }) => {
    const pairs = exclusions.map(([a, b], i) => ({ id: `x${i}`, a: ids[a] ?? "", b: ids[b] ?? "" }));
    const previousPairs: Record<string, string> = {};
    previous.forEach((receiver, giver) => {
      if (receiver !== null) previousPairs[ids[giver]!] = ids[receiver]!;
    });
    return { ids, forbidden: makeForbidden(pairs, usePrevious ? previousPairs : null), seed };
  });

describe("findAssignment on random groups", () => {
  it("gives a verified assignment exactly when one exists", () => {
    fc.assert(
      fc.property(drawCase, ({ ids, forbidden, seed }) => {
        const assignment = findAssignment(ids, forbidden, seeded(seed));
        expect(assignment !== null).toBe(assignmentExists(ids, forbidden));
        if (assignment !== null) {
          expect(verifyAssignment(ids, assignment, forbidden)).toBe(true);
          expect(Object.keys(assignment).sort()).toEqual([...ids].sort());
          expect(new Set(Object.values(assignment)).size).toBe(ids.length);
        }
      }),
      { numRuns: 300 },
    );
  });

  it("answers as the search alone would, for the same random source", () => {
    // Up to 8 givers the search always ends within its budget, so it proves impossibility itself.
    fc.assert(
      fc.property(drawCase, ({ ids, forbidden, seed }) => {
        expect(findAssignment(ids, forbidden, seeded(seed))).toEqual(searchAssignment(ids, forbidden, seeded(seed)));
      }),
      { numRuns: 300 },
    );
  });
});

describe("shuffled", () => {
  it("gives a permutation of the list and leaves the list alone", () => {
    fc.assert(
      fc.property(fc.array(fc.integer()), fc.integer(), (list, seed) => {
        const before = [...list];
        const result = shuffled(list, seeded(seed));
        expect(list).toEqual(before);
        expect([...result].sort()).toEqual([...list].sort());
      }),
    );
  });
});
