// SPDX-License-Identifier: MIT
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Group, Pairs } from "../store/types.ts";
import { hasForcedPair, makeForbidden, verifyAssignment, type ForbiddenTest } from "./engine.ts";
import { constraintCheck, draw, type LaunchContext } from "./launch.ts";
import { seeded } from "../test-support/seeded.ts";
import { anyRandomSource } from "../test-support/random-sources.ts";

/**
 * Whether an assignment exists, by dynamic programming over sets of receivers: `can[set]` says
 * whether the first |set| givers can be given exactly the receivers of that set.
 */
function assignmentExists(ids: readonly string[], forbidden: ForbiddenTest): boolean {
  const n = ids.length;
  if (n < 2) return false;
  const can = new Uint8Array(1 << n);
  can[0] = 1;
  for (let set = 0; set < 1 << n; set++) {
    if (can[set] === 0) continue;
    let giver = 0;
    for (let bits = set; bits !== 0; bits &= bits - 1) giver++;
    if (giver === n) continue;
    for (let r = 0; r < n; r++) {
      if ((set & (1 << r)) === 0 && !forbidden(ids[giver]!, ids[r]!)) can[set | (1 << r)] = 1;
    }
  }
  return can[(1 << n) - 1] === 1;
}

/** Every assignment of a small group, by trying every permutation. */
function allAssignments(ids: readonly string[], forbidden: ForbiddenTest): string[][] {
  const found: string[][] = [];
  const chosen: string[] = [];
  const used = new Set<string>();
  const place = (k: number) => {
    if (k === ids.length) return void found.push([...chosen]);
    for (const receiver of ids) {
      if (used.has(receiver) || forbidden(ids[k]!, receiver)) continue;
      used.add(receiver);
      chosen.push(receiver);
      place(k + 1);
      chosen.pop();
      used.delete(receiver);
    }
  };
  if (ids.length >= 2) place(0);
  return found;
}

/**
 * A group of `min` to `max` participants with a random share of its pairs excluded, previous
 * pairs from a random earlier permutation (some givers since added), avoided or not.
 */
function groupCase(min: number, max: number) {
  return fc
    .record({
      n: fc.integer({ min, max }),
      density: fc.double({ min: 0, max: 0.8, noNaN: true }),
      seed: fc.integer(),
      withPrevious: fc.boolean(),
      avoidPrevious: fc.boolean(),
    })
    .map(({ n, density, seed, withPrevious, avoidPrevious }): Group => {
      const random = seeded(seed);
      const ids = Array.from({ length: n }, (_, i) => `id-${i}`);
      const exclusions: Group["exclusions"] = [];
      for (let a = 0; a < n; a++)
        for (let b = a + 1; b < n; b++)
          if (random() < density) exclusions.push({ id: `x${a}-${b}`, a: ids[a]!, b: ids[b]! });
      let previousPairs: Pairs | null = null;
      if (withPrevious) {
        previousPairs = {};
        const order = ids.slice().sort(() => random() - 0.5);
        ids.forEach((giver, i) => {
          if (random() < 0.85) previousPairs![giver] = order[i]!;
        });
      }
      return {
        id: "group",
        name: "Groupe",
        createdAt: 0,
        participants: ids.map((id) => ({ id, firstName: id, lastName: "", email: `${id}@exemple.fr` })),
        exclusions,
        options: { budget: "", eventDate: "", message: "", avoidPrevious },
        draw: null,
        previousPairs,
      };
    });
}

/**
 * A group shaped like the search's trap, under random names and order: one participant may draw
 * only a second, who may draw only the first or a third; a search that gives the third to the
 * second must explore the others' arrangements far beyond its budget. A few random exclusions
 * and previous pairs are added, which may make it impossible.
 */
function trapCase() {
  return fc
    .record({
      n: fc.integer({ min: 12, max: 15 }),
      seed: fc.integer(),
      extra: fc.integer({ min: 0, max: 3 }),
      avoidPrevious: fc.boolean(),
    })
    .map(({ n, seed, extra, avoidPrevious }): Group => {
      const random = seeded(seed);
      const ids = Array.from({ length: n }, (_, i) => `id-${i}`).sort(() => random() - 0.5);
      const [first, second] = ids as [string, string];
      const exclusions: Group["exclusions"] = [];
      ids.forEach((id, i) => {
        if (i >= 2) exclusions.push({ id: `f${i}`, a: first, b: id });
        if (i >= 3) exclusions.push({ id: `s${i}`, a: second, b: id });
      });
      const others = ids.slice(2);
      const previousPairs: Pairs = {};
      for (let k = 0; k < extra; k++) {
        const a = others[Math.floor(random() * others.length)]!;
        const b = others[Math.floor(random() * others.length)]!;
        if (a !== b) exclusions.push({ id: `e${k}`, a, b });
        previousPairs[others[Math.floor(random() * others.length)]!] = others[Math.floor(random() * others.length)]!;
      }
      return {
        id: "group",
        name: "Groupe",
        createdAt: 0,
        participants: ids.map((id) => ({ id, firstName: id, lastName: "", email: `${id}@exemple.fr` })),
        exclusions,
        options: { budget: "", eventDate: "", message: "", avoidPrevious },
        draw: null,
        previousPairs,
      };
    });
}

function forbiddenOf(group: Group, withPrevious = true): ForbiddenTest {
  return makeForbidden(group.exclusions, withPrevious && group.options.avoidPrevious ? group.previousPairs : null);
}

describe("draw on random groups of up to 15", () => {
  it("stores a verified assignment exactly when one exists, whatever the random source", () => {
    fc.assert(
      fc.property(fc.oneof(groupCase(3, 15), trapCase()), anyRandomSource, (group, random) => {
        const ids = group.participants.map((p) => p.id);
        const context: LaunchContext = {
          organizerVerified: true,
          recordDraw: (_, record) => void (group.draw = record),
          newId: () => "draw",
          random,
        };
        const answer = draw(group, context);
        if (assignmentExists(ids, forbiddenOf(group))) {
          expect(answer).toBeNull();
          expect(verifyAssignment(ids, group.draw!.pairs, forbiddenOf(group))).toBe(true);
        } else {
          expect(group.draw).toBeNull();
          const withoutPrevious = assignmentExists(ids, forbiddenOf(group, false));
          expect(answer).toBe(
            group.options.avoidPrevious && group.previousPairs !== null && withoutPrevious
              ? "IMPOSSIBLE_WITH_PREVIOUS"
              : "IMPOSSIBLE",
          );
          // The panel says it before the draw, with the same words.
          expect(constraintCheck(group)).toBe(answer);
        }
      }),
      { numRuns: 120 },
    );
  }, 600_000);
});

describe("hasForcedPair on random groups of up to 7", () => {
  it("is true exactly when some giver has the same receiver in every assignment", () => {
    fc.assert(
      fc.property(groupCase(2, 7), (group) => {
        const ids = group.participants.map((p) => p.id);
        const assignments = allAssignments(ids, forbiddenOf(group));
        const forced =
          assignments.length > 0 && ids.some((_, g) => assignments.every((a) => a[g] === assignments[0]![g]));
        expect(hasForcedPair(ids, forbiddenOf(group))).toBe(forced);
      }),
      { numRuns: 400 },
    );
  });
});
