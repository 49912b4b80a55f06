// SPDX-License-Identifier: MIT
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import type { Group, Pairs } from "../store/types.ts";
import { fallbackAssignment } from "./engine.ts";
import { constraintCheck, draw, type LaunchContext } from "./launch.ts";
import { groupConstraints } from "./rules.ts";
import { seeded } from "../test-support/seeded.ts";
import { anyRandomSource } from "../test-support/random-sources.ts";

/**
 * The rules of a group read straight from its records, independently of the model the draw
 * builds: may giver draw receiver as far as pairs go?
 */
function pairAllowed(group: Group, depth: number): (giver: string, receiver: string) => boolean {
  const past = group.previousPairs === null ? [] : [group.previousPairs, ...(group.earlierPairs ?? [])];
  const avoided = group.options.avoidPrevious ? past.slice(0, depth) : [];
  return (giver, receiver) =>
    giver !== receiver &&
    !group.exclusions.some((x) => (x.a === giver && x.b === receiver) || (x.a === receiver && x.b === giver)) &&
    !(group.households ?? []).some((h) => h.members.includes(giver) && h.members.includes(receiver)) &&
    !avoided.some((pairs) => Object.hasOwn(pairs, giver) && pairs[giver] === receiver);
}

/** Whether the assignment (receiver index of each giver index) honours every rule of the group. */
function honoursAll(group: Group, depth: number, receiverOf: readonly number[]): boolean {
  const ids = group.participants.map((p) => p.id);
  const n = ids.length;
  const allowed = pairAllowed(group, depth);
  if (new Set(receiverOf).size !== n) return false;
  if (receiverOf.some((r, g) => r < 0 || r >= n || !allowed(ids[g]!, ids[r]!))) return false;
  if (group.options.noMutual === true && receiverOf.some((r, g) => receiverOf[r] === g)) return false;
  if (group.options.singleLoop === true) {
    let length = 0;
    let at = 0;
    do {
      at = receiverOf[at]!;
      length++;
    } while (at !== 0);
    if (length !== n) return false;
  }
  return true;
}

/** Up to 8 participants: whether an assignment honouring every rule exists, trying every permutation. */
function existsByBruteForce(group: Group, depth: number): boolean {
  const n = group.participants.length;
  const receiverOf: number[] = [];
  const used = new Array<boolean>(n).fill(false);
  const place = (k: number): boolean => {
    if (k === n) return honoursAll(group, depth, receiverOf);
    for (let r = 0; r < n; r++) {
      if (used[r]) continue;
      used[r] = true;
      receiverOf[k] = r;
      if (place(k + 1)) return true;
      used[r] = false;
    }
    return false;
  };
  return place(0);
}

/**
 * Above 8 participants: the same question by other means. Over sets of participants, `path[s][set]`
 * holds the ends of the paths from s through exactly that set (s its lowest member). A single
 * circle is such a path that closes on 0 through everyone; circles of three or more cover a set
 * when some circle through its lowest member leaves a rest that they cover (every subset tried);
 * without structural rules, a matching: the first |set| givers can take the receivers of a set.
 */
function existsBySets(group: Group, depth: number): boolean {
  const ids = group.participants.map((p) => p.id);
  const n = ids.length;
  const allowed = pairAllowed(group, depth);
  const full = (1 << n) - 1;
  if (group.options.noMutual !== true && group.options.singleLoop !== true) {
    const can = new Uint8Array(1 << n);
    can[0] = 1;
    for (let set = 0; set < full; set++) {
      if (can[set] === 0) continue;
      let giver = 0;
      for (let bits = set; bits !== 0; bits &= bits - 1) giver++;
      for (let r = 0; r < n; r++) if ((set & (1 << r)) === 0 && allowed(ids[giver]!, ids[r]!)) can[set | (1 << r)] = 1;
    }
    return can[full] === 1;
  }
  const lowest = (set: number) => 31 - Math.clz32(set & -set);
  const path = new Int32Array(1 << n);
  for (let s = 0; s < n; s++) path[1 << s] = 1 << s;
  for (let set = 1; set <= full; set++) {
    const s = lowest(set);
    for (let v = 0; v < n; v++) {
      if ((path[set]! & (1 << v)) === 0) continue;
      for (let u = s + 1; u < n; u++)
        if ((set & (1 << u)) === 0 && allowed(ids[v]!, ids[u]!)) path[set | (1 << u)]! |= 1 << u;
    }
  }
  const circle = (set: number, minimum: number) => {
    let size = 0;
    for (let bits = set; bits !== 0; bits &= bits - 1) size++;
    if (size < minimum) return false;
    const s = lowest(set);
    for (let v = 0; v < n; v++) if ((path[set]! & (1 << v)) !== 0 && allowed(ids[v]!, ids[s]!)) return true;
    return false;
  };
  if (group.options.singleLoop === true) return circle(full, group.options.noMutual === true ? 3 : 2);
  const covered = new Uint8Array(1 << n);
  covered[0] = 1;
  for (let set = 1; set <= full; set++) {
    const low = set & -set;
    const rest = set ^ low;
    // Every subset of the rest, joined to the lowest member, as the circle through it.
    for (let sub = rest; ; sub = (sub - 1) & rest) {
      if (covered[rest ^ sub] === 1 && circle(sub | low, 3)) {
        covered[set] = 1;
        break;
      }
      if (sub === 0) break;
    }
  }
  return covered[full] === 1;
}

const exists = (group: Group, depth: number) =>
  group.participants.length <= 8 ? existsByBruteForce(group, depth) : existsBySets(group, depth);

/**
 * A group of `min` to `max` participants with random exclusions, households, up to three past
 * draws (some givers since added), a depth, and the structural options.
 */
function ruledGroup(min: number, max: number) {
  return fc
    .record({
      n: fc.integer({ min, max }),
      density: fc.double({ min: 0, max: 0.6, noNaN: true }),
      // Split into blocks that never draw across (so circles stay within a block), or not.
      blocks: fc.integer({ min: 1, max: 4 }),
      householdShare: fc.double({ min: 0, max: 0.8, noNaN: true }),
      past: fc.integer({ min: 0, max: 3 }),
      avoidPrevious: fc.boolean(),
      avoidDepth: fc.integer({ min: 1, max: 3 }),
      noMutual: fc.boolean(),
      singleLoop: fc.boolean(),
      seed: fc.integer(),
    })
    .map(
      ({ n, density, blocks, householdShare, past, avoidPrevious, avoidDepth, noMutual, singleLoop, seed }): Group => {
        const random = seeded(seed);
        const ids = Array.from({ length: n }, (_, i) => `id-${i}`);
        const block = ids.map(() => Math.floor(random() * blocks));
        const exclusions: Group["exclusions"] = [];
        for (let a = 0; a < n; a++)
          for (let b = a + 1; b < n; b++)
            if (block[a] !== block[b] || random() < density)
              exclusions.push({ id: `x${a}-${b}`, a: ids[a]!, b: ids[b]! });
        // Households of two or three among a random share of the participants.
        const housed = ids.filter(() => random() < householdShare).sort(() => random() - 0.5);
        const households: NonNullable<Group["households"]> = [];
        while (housed.length >= 2) {
          const size = housed.length >= 3 && random() < 0.4 ? 3 : 2;
          households.push({
            id: `h${households.length}`,
            name: `Foyer ${households.length}`,
            members: housed.splice(0, size),
          });
        }
        const draws: Pairs[] = [];
        for (let d = 0; d < past; d++) {
          const order = ids.slice().sort(() => random() - 0.5);
          const pairs: Pairs = {};
          ids.forEach((giver, i) => {
            if (random() < 0.85) pairs[giver] = order[i]!;
          });
          draws.push(pairs);
        }
        return {
          id: "group",
          name: "Groupe",
          createdAt: 0,
          participants: ids.map((id) => ({ id, firstName: id, lastName: "", email: `${id}@exemple.fr` })),
          exclusions,
          options: { budget: "", eventDate: "", message: "", avoidPrevious, avoidDepth, noMutual, singleLoop },
          draw: null,
          previousPairs: draws[0] ?? null,
          households,
          earlierPairs: draws.slice(1),
        };
      },
    );
}

function drawn(group: Group, random: () => number) {
  const context: LaunchContext = {
    organizerVerified: true,
    recordDraw: (_, record) => void (group.draw = record),
    newId: () => "draw",
    random,
  };
  return draw(group, context);
}

function check(group: Group, random: () => number) {
  const past = group.previousPairs === null ? 0 : 1 + (group.earlierPairs?.length ?? 0);
  const depth = Math.min(group.options.avoidDepth ?? 1, past);
  const answer = drawn(group, random);
  if (exists(group, depth)) {
    expect(answer).toBeNull();
    const ids = group.participants.map((p) => p.id);
    const receiverOf = ids.map((giver) => ids.indexOf(group.draw!.pairs[giver]!));
    expect(honoursAll(group, depth, receiverOf)).toBe(true);
  } else {
    expect(answer).not.toBeNull();
    expect(group.draw).toBeNull();
    // The panel says it before the draw, with the same words.
    expect(constraintCheck(group)).toBe(answer);
  }
}

describe("draw under every rule, on random groups", () => {
  it("up to 8: stores an assignment honouring every rule exactly when one exists (brute force)", () => {
    fc.assert(fc.property(ruledGroup(3, 8), anyRandomSource, check), { numRuns: 300 });
  }, 600_000);

  it("9 to 15: stores an assignment honouring every rule exactly when one exists (over sets)", () => {
    fc.assert(fc.property(ruledGroup(9, 15), anyRandomSource, check), { numRuns: 60 });
  }, 600_000);
});

describe("the draw without search that follows a search out of steps", () => {
  it("gives an assignment honouring every rule exactly when one exists", () => {
    fc.assert(
      fc.property(fc.oneof(ruledGroup(3, 8), ruledGroup(9, 15)), fc.integer(), (group, seed) => {
        const past = group.previousPairs === null ? 0 : 1 + (group.earlierPairs?.length ?? 0);
        const depth = group.options.avoidPrevious ? Math.min(group.options.avoidDepth ?? 1, past) : 0;
        const assignment = fallbackAssignment(groupConstraints(group), seeded(seed));
        expect(assignment !== null).toBe(exists(group, depth));
        if (assignment !== null) {
          const ids = group.participants.map((p) => p.id);
          expect(
            honoursAll(
              group,
              depth,
              ids.map((giver) => ids.indexOf(assignment[giver]!)),
            ),
          ).toBe(true);
        }
      }),
      { numRuns: 150 },
    );
  }, 600_000);
});
