// SPDX-License-Identifier: MIT
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  keepsRules,
  repairAfterArrival,
  repairAfterDeparture,
  smallestRepair,
  validSplices,
  type AllowedTest,
  type DrawStructure,
} from "./after-draw.ts";
import { shuffled, type Assignment } from "./engine.ts";
import { seeded } from "../test-support/seeded.ts";

/**
 * Tries every permutation of the ids: whether any keeps the rules and, among those that do, the
 * fewest givers of `previous` whose receiver differs. Pairs the rules forbid are cut at once,
 * everything else is checked on the whole permutation.
 */
function bruteForce(
  ids: string[],
  allowed: AllowedTest,
  structure: DrawStructure,
  previous: Assignment,
): { exists: boolean; fewest: number } {
  const n = ids.length;
  const receiverOf = new Array<number>(n).fill(-1);
  const used = new Array<boolean>(n).fill(false);
  let fewest = Infinity;
  const whole = (): boolean => {
    for (let g = 0; g < n; g++) {
      if (structure.noMutualPairs === true && receiverOf[receiverOf[g]!] === g) return false;
    }
    if (structure.singleLoop === true) {
      let length = 1;
      for (let at = receiverOf[0]!; at !== 0; at = receiverOf[at]!) length++;
      if (length !== n) return false;
    }
    return true;
  };
  const place = (k: number, changes: number): void => {
    if (k === n) {
      if (whole()) fewest = Math.min(fewest, changes);
      return;
    }
    for (let r = 0; r < n; r++) {
      if (used[r] || r === k || !allowed(ids[k]!, ids[r]!)) continue;
      used[r] = true;
      receiverOf[k] = r;
      const before = previous[ids[k]!];
      place(k + 1, changes + (before !== undefined && before !== ids[r] ? 1 : 0));
      used[r] = false;
    }
  };
  if (n >= 2) place(0, 0);
  return { exists: fewest !== Infinity, fewest };
}

function changes(previous: Assignment, next: Assignment): number {
  return Object.keys(previous).filter((giver) => Object.hasOwn(next, giver) && next[giver] !== previous[giver]).length;
}

/**
 * A drawn group of `size` people (ids p0…) with random forbidden pairs and a random shape, and one
 * of its valid assignments: the draw as it stands before someone leaves or joins.
 */
const drawnGroup = (size: { min: number; max: number }) =>
  fc
    .integer(size)
    .chain((n) =>
      fc.record({
        n: fc.constant(n),
        forbidden: fc.array(fc.tuple(fc.nat(n), fc.nat(n)), { maxLength: 2 * n }),
        noMutualPairs: fc.boolean(),
        singleLoop: fc.boolean(),
        pick: fc.nat(),
        seed: fc.integer(),
      }),
    )
    .map(({ n, forbidden, noMutualPairs, singleLoop, pick, seed }) => {
      // One id beyond the group, for the newcomer: its pairs are drawn with the others.
      const ids = Array.from({ length: n + 1 }, (_, i) => `p${i}`);
      const banned = new Set(forbidden.map(([g, r]) => `${ids[g]}>${ids[r]}`));
      const allowed: AllowedTest = (giver, receiver) => giver !== receiver && !banned.has(`${giver}>${receiver}`);
      const structure: DrawStructure = { noMutualPairs, singleLoop };
      const group = ids.slice(0, n);
      // The draw: random permutations until one keeps the rules (rare rules give none).
      const random = seeded(seed ^ 0x5eed);
      let pairs: Assignment | null = null;
      for (let attempt = 0; attempt < 400 && pairs === null; attempt++) {
        const receivers = shuffled(group, random);
        const candidate = Object.fromEntries(group.map((giver, i) => [giver, receivers[i]!]));
        if (keepsRules(group, candidate, allowed, structure)) pairs = candidate;
      }
      return { group, newcomer: ids[n]!, allowed, structure, pairs, pick, seed };
    })
    .filter((drawnCase) => drawnCase.pairs !== null);

describe("a repair after a departure", () => {
  it("keeps every rule and changes the fewest givers, whenever a repair exists", () => {
    fc.assert(
      fc.property(drawnGroup({ min: 3, max: 9 }), ({ group, allowed, structure, pairs, pick, seed }) => {
        const leaving = group[pick % group.length]!;
        const remaining = group.filter((id) => id !== leaving);
        const repair = repairAfterDeparture(group, pairs!, leaving, allowed, structure, seeded(seed));
        const { exists, fewest } = bruteForce(remaining, allowed, structure, pairs!);
        if (!exists) {
          expect(repair).toBeNull();
          return;
        }
        expect(repair).not.toBeNull();
        expect(keepsRules(remaining, repair!.assignment, allowed, structure)).toBe(true);
        expect(repair!.changed.length).toBe(fewest);
        expect(repair!.changed.length).toBe(changes(pairs!, repair!.assignment));
        expect(repair!.changed.length).toBeGreaterThanOrEqual(1);
      }),
      { numRuns: 200 },
    );
  }, 30_000);

  it("changes only the giver who had the one leaving when the rules let them take over", () => {
    // p0 → p1 → p2 → p3 → p4 → p0; p1 leaves: p0 gives to p2.
    const ids = ["p0", "p1", "p2", "p3", "p4"];
    const pairs = { p0: "p1", p1: "p2", p2: "p3", p3: "p4", p4: "p0" };
    const all: AllowedTest = (g, r) => g !== r;
    const repair = repairAfterDeparture(ids, pairs, "p1", all, { singleLoop: true });
    expect(repair).toEqual({ assignment: { p0: "p2", p2: "p3", p3: "p4", p4: "p0" }, changed: ["p0"] });
    // p0 may not draw p2: p0 takes p4 or p3, and that one's giver takes p2.
    const notP2: AllowedTest = (g, r) => g !== r && !(g === "p0" && r === "p2");
    const wider = repairAfterDeparture(ids, pairs, "p1", notP2, {}, seeded(3));
    expect(wider?.changed).toHaveLength(2);
    expect(wider?.changed).toContain("p0");
    expect(keepsRules(["p0", "p2", "p3", "p4"], wider!.assignment, notP2)).toBe(true);
  });

  it("answers none when the group left admits no draw", () => {
    // Three people left, two of whom may only draw the third.
    const pairs = { a: "b", b: "c", c: "d", d: "a" };
    const allowed: AllowedTest = (g, r) => g !== r && !((g === "a" && r === "b") || (g === "b" && r === "a"));
    expect(repairAfterDeparture(["a", "b", "c", "d"], pairs, "d", allowed)).toBeNull();
  });
});

describe("a splice after an arrival", () => {
  it("keeps every rule and changes the fewest givers, whenever a draw exists", () => {
    fc.assert(
      fc.property(drawnGroup({ min: 2, max: 7 }), ({ group, newcomer, allowed, structure, pairs, seed }) => {
        const ids = [...group, newcomer];
        const repair = repairAfterArrival(ids, pairs!, newcomer, allowed, structure, seeded(seed));
        const { exists, fewest } = bruteForce(ids, allowed, structure, pairs!);
        if (!exists) {
          expect(repair).toBeNull();
          return;
        }
        expect(repair).not.toBeNull();
        expect(keepsRules(ids, repair!.assignment, allowed, structure)).toBe(true);
        expect(repair!.changed.length).toBe(fewest);
        expect(repair!.changed.length).toBe(changes(pairs!, repair!.assignment));
        const splices = validSplices(group, pairs!, newcomer, allowed);
        if (splices.length > 0) {
          // A splice: one giver now gives to the newcomer, who gives to that giver's receiver.
          const [giver] = repair!.changed;
          expect(repair!.changed).toHaveLength(1);
          expect(splices).toContain(giver);
          expect(repair!.assignment[giver!]).toBe(newcomer);
          expect(repair!.assignment[newcomer]).toBe(pairs![giver!]);
        }
      }),
      { numRuns: 200 },
    );
  }, 30_000);

  it("chooses each valid splice with equal chances", () => {
    // Six givers in one loop; the newcomer may not be given by p0 nor give to p3 (whose giver is
    // p2): four splices are valid.
    const group = ["p0", "p1", "p2", "p3", "p4", "p5"];
    const pairs = { p0: "p1", p1: "p2", p2: "p3", p3: "p4", p4: "p5", p5: "p0" };
    const allowed: AllowedTest = (g, r) => g !== r && !(g === "p0" && r === "n") && !(g === "n" && r === "p3");
    const splices = validSplices(group, pairs, "n", allowed);
    expect(splices).toEqual(["p1", "p3", "p4", "p5"]);
    const counts = new Map(splices.map((giver) => [giver, 0]));
    const random = seeded(20261224);
    const runs = 8000;
    for (let i = 0; i < runs; i++) {
      const repair = repairAfterArrival([...group, "n"], pairs, "n", allowed, { singleLoop: true }, random);
      const giver = repair!.changed[0]!;
      counts.set(giver, counts.get(giver)! + 1);
    }
    const expected = runs / splices.length;
    const chiSquared = [...counts.values()].reduce((sum, count) => sum + (count - expected) ** 2 / expected, 0);
    // The 0.999 quantile of the chi-squared law with 3 degrees of freedom.
    expect(chiSquared).toBeLessThan(16.27);
    expect([...counts.values()].every((count) => count > 0)).toBe(true);
  });
});

describe("smallestRepair", () => {
  it("counts nobody new as a change and needs no change when the previous draw still holds", () => {
    const allowed: AllowedTest = (g, r) => g !== r;
    expect(smallestRepair(["a", "b", "c"], { a: "b", b: "c", c: "a" }, allowed)?.changed).toEqual([]);
  });
});
