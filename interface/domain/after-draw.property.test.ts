// SPDX-License-Identifier: MIT
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import {
  ARRIVAL_CHANGES,
  arrivalRotations,
  departureSearch,
  keepsRules,
  MAX_REPAIR_STEPS,
  repairAfterArrival,
  repairAfterDeparture,
  runInSlices,
  smallestRepair,
  type AllowedTest,
  type DrawStructure,
} from "./after-draw.ts";
import { shuffled, type Assignment } from "./engine.ts";
import { seeded } from "../test-support/seeded.ts";

/**
 * Tries every permutation of the ids: whether any keeps the rules (and `accepts`, given the
 * assignment and its number of changes) and, among those that do, the fewest givers of `previous`
 * whose receiver differs. Pairs the rules forbid are cut at once, everything else is checked on
 * the whole permutation.
 */
function bruteForce(
  ids: string[],
  allowed: AllowedTest,
  structure: DrawStructure,
  previous: Assignment,
  accepts: (assignment: Assignment, changes: number) => boolean = () => true,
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
      const assignment = Object.fromEntries(ids.map((giver, g) => [giver, ids[receiverOf[g]!]!]));
      if (whole() && accepts(assignment, changes)) fewest = Math.min(fewest, changes);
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

/**
 * The arrival's rule as a person would check it on a result: the newcomer never gives to the one
 * their giver had, and at least three givers of the previous draw changed.
 */
function keepsPrivacy(previous: Assignment, newcomer: string) {
  return (assignment: Assignment, changes: number): boolean => {
    const giver = Object.keys(assignment).find((id) => assignment[id] === newcomer)!;
    return changes >= ARRIVAL_CHANGES && previous[giver] !== assignment[newcomer];
  };
}

/**
 * The pairs a changed giver could name after an arrival. What they know is whom they had and whom
 * they have now; the worlds are every previous draw the rules allowed, each with every result the
 * arrival may give. A giver can name a pair of someone else when every world that matches what
 * they know holds it. Each leak as "giver: a → b".
 */
function nameablePairs(worlds: [Assignment, Assignment][], newcomer: string): string[] {
  // Per view (a changed giver, whom they had, whom they have), the pairs all its worlds share.
  const shared = new Map<string, Map<string, string>>();
  for (const [previous, outcome] of worlds) {
    for (const [me, now] of Object.entries(outcome)) {
      if (me === newcomer || previous[me] === now) continue;
      const view = `${me}|${previous[me]}|${now}`;
      const pairs = shared.get(view);
      if (pairs === undefined) {
        shared.set(view, new Map(Object.entries(outcome).filter(([giver]) => giver !== me)));
        continue;
      }
      for (const [giver, receiver] of pairs) if (outcome[giver] !== receiver) pairs.delete(giver);
    }
  }
  const leaks = new Set<string>();
  for (const [view, pairs] of shared) {
    for (const [giver, receiver] of pairs) leaks.add(`${view.split("|")[0]}: ${giver} → ${receiver}`);
  }
  return [...leaks];
}

/** Every assignment of `ids` that keeps the rules. */
function everyDraw(ids: string[], allowed: AllowedTest, structure: DrawStructure): Assignment[] {
  const draws: Assignment[] = [];
  const permute = (rest: string[], giverAt: number, current: Assignment): void => {
    if (giverAt === ids.length) {
      if (keepsRules(ids, current, allowed, structure)) draws.push({ ...current });
      return;
    }
    for (const receiver of rest) {
      if (!allowed(ids[giverAt]!, receiver)) continue;
      current[ids[giverAt]!] = receiver;
      permute(
        rest.filter((r) => r !== receiver),
        giverAt + 1,
        current,
      );
    }
    delete current[ids[giverAt]!];
  };
  permute(ids, 0, {});
  return draws;
}

describe("a repair after an arrival", () => {
  it("keeps every rule and the arrival's privacy, changing the fewest givers, whenever such a draw exists", () => {
    fc.assert(
      fc.property(drawnGroup({ min: 2, max: 7 }), ({ group, newcomer, allowed, structure, pairs, seed }) => {
        const ids = [...group, newcomer];
        const repair = repairAfterArrival(ids, pairs!, newcomer, allowed, structure, seeded(seed));
        const privacy = keepsPrivacy(pairs!, newcomer);
        const { exists, fewest } = bruteForce(ids, allowed, structure, pairs!, privacy);
        if (!exists) {
          expect(repair).toBeNull();
          return;
        }
        expect(repair).not.toBeNull();
        expect(keepsRules(ids, repair!.assignment, allowed, structure)).toBe(true);
        expect(privacy(repair!.assignment, repair!.changed.length)).toBe(true);
        expect(repair!.changed.length).toBe(fewest);
        expect(repair!.changed.length).toBe(changes(pairs!, repair!.assignment));
        if (arrivalRotations(ids, pairs!, newcomer, allowed, structure).length > 0) {
          // A rotation: G gives to the newcomer, who takes X's former receiver; X takes Y's, Y G's.
          expect(repair!.changed).toHaveLength(3);
          const giver = repair!.changed.find((id) => repair!.assignment[id] === newcomer)!;
          const x = repair!.changed.find((id) => pairs![id] === repair!.assignment[newcomer])!;
          const y = repair!.changed.find((id) => id !== giver && id !== x)!;
          expect([repair!.assignment[x], repair!.assignment[y]]).toEqual([pairs![y], pairs![giver]]);
        }
      }),
      { numRuns: 200 },
    );
  }, 60_000);

  it("leaves no changed giver able to name someone else's receiver", () => {
    const group = ["p0", "p1", "p2", "p3", "p4"];
    const ids = [...group, "n"];
    const all: AllowedTest = (g, r) => g !== r;
    const cases: [string, AllowedTest, DrawStructure][] = [
      ["no rule", all, {}],
      ["one single loop", all, { singleLoop: true }],
      ["no two drawing each other", all, { noMutualPairs: true }],
      ["a couple", (g, r) => g !== r && !(g === "n" && r === "p3") && !(g === "p3" && r === "n"), {}],
    ];
    type Repairs = (previous: Assignment, allowed: AllowedTest, structure: DrawStructure) => Assignment[];
    const worldsOf = (allowed: AllowedTest, structure: DrawStructure, repairs: Repairs) =>
      everyDraw(group, allowed, structure).flatMap((previous) =>
        repairs(previous, allowed, structure).map((outcome): [Assignment, Assignment] => [previous, outcome]),
      );
    const rotated: Repairs = (previous, allowed, structure) =>
      arrivalRotations(ids, previous, "n", allowed, structure).map(([g, x, y]) => ({
        ...previous,
        [g]: "n",
        n: previous[x]!,
        [x]: previous[y]!,
        [y]: previous[g]!,
      }));
    for (const [name, allowed, structure] of cases) {
      expect(nameablePairs(worldsOf(allowed, structure, rotated), "n"), name).toEqual([]);
    }
    // The newcomer spliced after one giver, or rotated through two, gave a pair away.
    const keeping = (allowed: AllowedTest, structure: DrawStructure) => (outcome: Assignment) =>
      keepsRules(ids, outcome, allowed, structure);
    const spliced: Repairs = (previous, allowed, structure) =>
      group.map((g) => ({ ...previous, [g]: "n", n: previous[g]! })).filter(keeping(allowed, structure));
    const throughTwo: Repairs = (previous, allowed, structure) =>
      group
        .flatMap((g) =>
          group.filter((x) => x !== g).map((x) => ({ ...previous, [g]: "n", n: previous[x]!, [x]: previous[g]! })),
        )
        .filter(keeping(allowed, structure));
    const newcomersReceiver = (leak: string) => leak.includes(": n → ");
    expect(nameablePairs(worldsOf(all, {}, spliced), "n").some(newcomersReceiver)).toBe(true);
    expect(nameablePairs(worldsOf(all, {}, throughTwo), "n").some(newcomersReceiver)).toBe(true);
  });

  it("chooses each rotation with equal chances", () => {
    // Five givers in one loop; the newcomer may not be given by p0 nor give to p3.
    const group = ["p0", "p1", "p2", "p3", "p4"];
    const pairs = { p0: "p1", p1: "p2", p2: "p3", p3: "p4", p4: "p0" };
    const allowed: AllowedTest = (g, r) => g !== r && !(g === "p0" && r === "n") && !(g === "n" && r === "p3");
    const rotations = arrivalRotations([...group, "n"], pairs, "n", allowed, { singleLoop: true });
    expect(rotations.length).toBeGreaterThan(3);
    const counts = new Map(rotations.map((rotation) => [rotation.join(), 0]));
    const random = seeded(20261224);
    const runs = 400 * rotations.length;
    for (let i = 0; i < runs; i++) {
      const repair = repairAfterArrival([...group, "n"], pairs, "n", allowed, { singleLoop: true }, random)!;
      const giver = repair.changed.find((id) => repair.assignment[id] === "n")!;
      const x = repair.changed.find((id) => pairs[id as keyof typeof pairs] === repair.assignment["n"])!;
      const y = repair.changed.find((id) => id !== giver && id !== x)!;
      const key = [giver, x, y].join();
      counts.set(key, counts.get(key)! + 1);
    }
    const expected = runs / rotations.length;
    const chiSquared = [...counts.values()].reduce((sum, count) => sum + (count - expected) ** 2 / expected, 0);
    // Far above the 0.999 quantile of the chi-squared law with rotations − 1 degrees of freedom
    // only when the choice is not uniform (that quantile is below 2.5 × the degrees for ≥ 4).
    expect(chiSquared).toBeLessThan(2.5 * (rotations.length - 1) + 12);
    expect([...counts.values()].every((count) => count > 0)).toBe(true);
  });
});

describe("a repair search in slices", () => {
  it("pauses all along a search that finds nothing, and finds what the whole search finds", async () => {
    // Fifteen people in one loop, who may draw only someone of their own parity once p0 leaves:
    // every giver has receivers, but no single loop goes through both halves, and the search
    // runs to its bound.
    const ids = Array.from({ length: 15 }, (_, i) => `p${i}`);
    const pairs = Object.fromEntries(ids.map((id, i) => [id, ids[(i + 1) % ids.length]!]));
    const parity = (id: string) => Number(id.slice(1)) % 2;
    const allowed: AllowedTest = (g, r) => g !== r && parity(g) === parity(r);
    const whole = repairAfterDeparture(ids, pairs, "p0", allowed, { singleLoop: true }, seeded(5));
    let pauses = 0;
    const sliced = await runInSlices(
      departureSearch(ids, pairs, "p0", allowed, { singleLoop: true }, seeded(5)),
      0,
      async () => {
        pauses++;
      },
    );
    expect(whole).toBeNull();
    expect(sliced).toBeNull();
    // With no time to spare per slice it pauses at every point the search offers: one every few
    // dozen nodes of the bound.
    expect(pauses).toBeGreaterThan(MAX_REPAIR_STEPS / 100);
    // A search that finds a repair finds the same one in slices.
    const open: AllowedTest = (g, r) => g !== r;
    expect(
      await runInSlices(departureSearch(ids, pairs, "p3", open, { noMutualPairs: true }, seeded(9)), 0, async () => {}),
    ).toEqual(repairAfterDeparture(ids, pairs, "p3", open, { noMutualPairs: true }, seeded(9)));
  });
});

describe("smallestRepair", () => {
  it("counts nobody new as a change and needs no change when the previous draw still holds", () => {
    const allowed: AllowedTest = (g, r) => g !== r;
    expect(smallestRepair(["a", "b", "c"], { a: "b", b: "c", c: "a" }, allowed)?.changed).toEqual([]);
  });
});
