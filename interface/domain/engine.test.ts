// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { admits, drawUnder, honours, searchAssignment, searchUnder } from "./engine.ts";
import { buildConstraints } from "./rules.ts";
import { seeded } from "../test-support/seeded.ts";
import { guessableTrapExclusions, slowTrapExclusions } from "../test-support/trap-groups.ts";
import {
  admitsAssignment,
  type Assignment,
  type ForbiddenTest,
  findAssignment,
  hasForcedPair,
  makeForbidden,
  MAX_SEARCH_STEPS,
  secureRandom,
  shuffled,
  verifyAssignment,
} from "./index.ts";

const ZERO = () => 0;
const TOP = () => (2 ** 32 - 1) / 2 ** 32;
const ABC = ["A", "B", "C"];
const ABCD = ["A", "B", "C", "D"];

function exclusions(...pairs: string[]) {
  return pairs.map((pair, i) => ({ id: `x${i}`, a: pair[0]!, b: pair[1]! }));
}

/** A random source that fails the test if it is ever called. */
function unusedRandom(): number {
  throw new Error("the random source was read");
}

describe("secureRandom", () => {
  it("gives multiples of 2^-32 in [0, 1), also across refills of its pool", () => {
    const values = Array.from({ length: 10000 }, () => secureRandom());
    const outside = values.filter((v) => !(v >= 0 && v < 1 && Number.isInteger(v * 2 ** 32)));
    expect(outside).toEqual([]);
    expect(new Set(values).size).toBeGreaterThan(9990);
  });
});

describe("shuffled", () => {
  it.each([
    [ZERO, ABC, ["B", "C", "A"]],
    [ZERO, ABCD, ["B", "C", "D", "A"]],
    [TOP, ABCD, ABCD],
    [ZERO, ["A"], ["A"]],
    [ZERO, [], []],
  ])("%#: %j → %j", (random, list, expected) => {
    const before = [...list];
    expect(shuffled(list, random)).toEqual(expected);
    expect(list).toEqual(before);
  });
});

describe("makeForbidden", () => {
  const forbidden = makeForbidden(exclusions("AB"), { A: "C", D: "Z", constructor: "A" });
  it.each([
    ["A", "A", true], // nobody draws themselves
    ["A", "B", true], // an exclusion forbids both directions
    ["B", "A", true],
    ["A", "C", true], // previous pair, its direction only
    ["C", "A", false],
    ["B", "C", false],
    ["D", "A", false], // previous receiver who has left forbids nothing else
    ["constructor", "A", true],
    ["toString", "A", false],
  ])("%s → %s forbidden: %s", (giver, receiver, expected) => {
    expect(forbidden(giver, receiver)).toBe(expected);
  });

  it("without previous pairs forbids only self and exclusions", () => {
    const test = makeForbidden(exclusions("AB"), null);
    expect([test("A", "C"), test("C", "A"), test("B", "A"), test("C", "C")]).toEqual([false, false, true, true]);
  });
});

// Solvable, but a giver with two candidates that takes the wrong one (p0 → p2) leaves twelve
// givers a whole derangement to explore before the last giver (p1) finds nothing: the search then
// needs far more than the budget.
const TRAP_IDS = Array.from({ length: 15 }, (_, i) => `p${i}`);
const trapForbidden: ForbiddenTest = (giver, receiver) => {
  const g = Number(giver.slice(1));
  const r = Number(receiver.slice(1));
  if (g === r) return true;
  if (g === 0) return r !== 1 && r !== 2;
  if (g === 2) return r !== 0 && r !== 1;
  return r < 2;
};

describe("findAssignment", () => {
  it.each<[string, string, string[], ForbiddenTest, () => number, Assignment | null]>([
    ["three, no exclusion", "top", ABC, makeForbidden([]), TOP, { A: "B", B: "C", C: "A" }],
    ["four, no exclusion", "top", ABCD, makeForbidden([]), TOP, { A: "B", B: "A", C: "D", D: "C" }],
    ["four, no exclusion", "zero", ABCD, makeForbidden([]), ZERO, { B: "C", C: "B", D: "A", A: "D" }],
    ["three, A–B excluded", "zero", ABC, makeForbidden(exclusions("AB")), ZERO, null],
    ["three, A–B excluded", "top", ABC, makeForbidden(exclusions("AB")), TOP, null],
    [
      "A–B and A–C excluded",
      "zero",
      ABCD,
      makeForbidden(exclusions("AB", "AC")),
      ZERO,
      { A: "D", D: "A", B: "C", C: "B" },
    ],
    [
      "A–B and A–C excluded",
      "top",
      ABCD,
      makeForbidden(exclusions("AB", "AC")),
      TOP,
      { A: "D", D: "A", B: "C", C: "B" },
    ],
    ["A–B, A–C excluded, previous A → D", "top", ABCD, makeForbidden(exclusions("AB", "AC"), { A: "D" }), TOP, null],
    ["previous D → A only", "top", ABCD, makeForbidden(exclusions("AB", "AC"), { D: "A" }), TOP, null],
    [
      "previous A → B, B → C, C → A",
      "top",
      ABC,
      makeForbidden([], { A: "B", B: "C", C: "A" }),
      TOP,
      { A: "C", B: "A", C: "B" },
    ],
    [
      "trap of the budget, right choice first",
      "top",
      TRAP_IDS,
      trapForbidden,
      TOP,
      Object.fromEntries([
        ["p0", "p1"],
        ["p2", "p0"],
        ["p1", "p14"],
        ...Array.from({ length: 12 }, (_, i) => [`p${i + 3}`, `p${i + 2}`]),
      ]),
    ],
  ])("%s, random %s", (_, __, ids, forbidden, random, expected) => {
    const assignment = findAssignment(ids, forbidden, random);
    expect(assignment).toEqual(expected);
    if (assignment !== null) expect(verifyAssignment(ids, assignment, forbidden)).toBe(true);
  });

  it.each([
    ["no id", []],
    ["one id", ["A"]],
    ["a participant excluded with everyone else", ABCD],
    ["two givers competing for one receiver", ABC],
  ])("gives none without reading the random source: %s", (name, ids) => {
    const forbidden =
      name === "a participant excluded with everyone else"
        ? makeForbidden(exclusions("AB", "AC", "AD"))
        : makeForbidden(exclusions("AB"));
    expect(findAssignment(ids, forbidden, unusedRandom)).toBeNull();
  });

  // The wrong first choice spends the whole budget; the assignment then comes from a draw that
  // cannot fail, still at random: sources that differ give different assignments.
  it.each([
    ["always 0", ZERO],
    ["always the top value", TOP],
    ["the cryptographic source", secureRandom],
  ])("finds an assignment of the budget's trap with %s", (_, random) => {
    const assignment = findAssignment(TRAP_IDS, trapForbidden, random);
    expect(assignment).not.toBeNull();
    expect(verifyAssignment(TRAP_IDS, assignment!, trapForbidden)).toBe(true);
  });

  it("draws the budget's trap at random once the search has given up", () => {
    // A source giving 0 as long as the search reads it makes the search give up; the values read
    // after it are all the randomness left for the assignment.
    let searchReads = 0;
    expect(searchAssignment(TRAP_IDS, trapForbidden, () => (searchReads++, 0))).toBeNull();
    const drawn = new Set<string>();
    for (let run = 0; run < 4; run++) {
      let reads = 0;
      const source = () => (reads++ < searchReads ? 0 : secureRandom());
      const assignment = findAssignment(TRAP_IDS, trapForbidden, source);
      expect(verifyAssignment(TRAP_IDS, assignment!, trapForbidden)).toBe(true);
      drawn.add(JSON.stringify(assignment));
    }
    expect(drawn.size).toBeGreaterThan(1);
  }, 120_000);

  it("uses the cryptographic source when none is given", () => {
    const forbidden = makeForbidden(exclusions("AB"));
    const assignment = findAssignment(ABCD, forbidden);
    expect(assignment).not.toBeNull();
    expect(verifyAssignment(ABCD, assignment!, forbidden)).toBe(true);
  });

  it("gives every id as an own member, whatever its text", () => {
    const ids = ["__proto__", "constructor", "toString"];
    const assignment = findAssignment(ids, makeForbidden([]), TOP)!;
    expect(Object.keys(assignment)).toEqual(ids);
    expect(verifyAssignment(ids, assignment, makeForbidden([]))).toBe(true);
  });
});

describe("the step budget", () => {
  it("is 200000 runs of the placing procedure", () => {
    expect(MAX_SEARCH_STEPS).toBe(200000);
  });

  // Three givers without constraints, lists kept in order: A takes B, B takes A, C finds nothing,
  // B takes C instead and C takes A. That is four placing runs.
  it.each([
    [4, { A: "B", B: "C", C: "A" }],
    [3, null],
  ])("with a budget of %i the search gives %j", (budget, expected) => {
    expect(searchAssignment(ABC, makeForbidden([]), TOP, budget)).toEqual(expected);
  });

  it("stops a search that cannot succeed once the budget is spent", () => {
    // Every list non-empty, yet the fourteen givers p0..p13 share the thirteen receivers p0..p12:
    // no assignment, found only after every way of placing p0..p12. Counting the random values
    // read shows the search stopped after the budget.
    const ids = Array.from({ length: 15 }, (_, i) => `p${i}`);
    const forbidden: ForbiddenTest = (g, r) => g === r || (g !== "p14" && Number(r.slice(1)) > 12);
    let reads = 0;
    const counting = () => (reads++, secureRandom());
    expect(searchAssignment(ids, forbidden, counting)).toBeNull();
    // At most 14 values for the search order and 13 per placing run.
    expect(reads).toBeLessThanOrEqual(14 + 13 * MAX_SEARCH_STEPS);
    expect(reads).toBeGreaterThan(MAX_SEARCH_STEPS);
  });
});

describe("admitsAssignment and hasForcedPair", () => {
  it.each<[string, string[], ForbiddenTest, boolean, boolean]>([
    ["three, no exclusion: two circles to choose from", ABC, makeForbidden([]), true, false],
    ["three, A–B excluded", ABC, makeForbidden(exclusions("AB")), false, false],
    [
      "three, the previous circle avoided: only the other one left",
      ABC,
      makeForbidden([], { A: "B", B: "C", C: "A" }),
      true,
      true,
    ],
    ["four, no exclusion", ABCD, makeForbidden([]), true, false],
    ["four, A–B excluded", ABCD, makeForbidden(exclusions("AB")), true, false],
    ["four, A–B and C–D excluded", ABCD, makeForbidden(exclusions("AB", "CD")), true, false],
    ["four, A–B and A–C excluded: one assignment", ABCD, makeForbidden(exclusions("AB", "AC")), true, true],
    ["four, A–B, A–C excluded, previous A → D", ABCD, makeForbidden(exclusions("AB", "AC"), { A: "D" }), false, false],
    [
      "four, previous A → B and A → C: A may draw only D",
      ABCD,
      makeForbidden(exclusions("AB"), { A: "C" }),
      true,
      true,
    ],
    ["one id", ["A"], makeForbidden([]), false, false],
    ["two ids drawing each other", ["A", "B"], makeForbidden([]), true, true],
    ["the budget's trap: p1 may draw only p0", TRAP_IDS, trapForbidden, true, true],
  ])("%s", (_, ids, forbidden, admits, forced) => {
    expect(admitsAssignment(ids, forbidden)).toBe(admits);
    expect(hasForcedPair(ids, forbidden)).toBe(forced);
  });
});

describe("verifyAssignment", () => {
  const forbidden = makeForbidden(exclusions("AB"));
  it.each<[string, Assignment, boolean]>([
    ["a valid assignment", { A: "C", B: "D", C: "B", D: "A" }, true],
    ["an id without receiver", { A: "C", B: "D", C: "B" }, false],
    ["a receiver outside the ids", { A: "C", B: "D", C: "B", D: "E" }, false],
    ["two givers with one receiver", { A: "C", B: "C", C: "D", D: "A" }, false],
    ["a forbidden pair", { A: "B", B: "C", C: "D", D: "A" }, false],
    ["a self pair", { A: "A", B: "C", C: "D", D: "B" }, false],
  ])("%s → %s", (_, assignment, expected) => {
    expect(verifyAssignment(ABCD, assignment, forbidden)).toBe(expected);
  });

  it("does not take inherited members for receivers", () => {
    const ids = ["constructor", "B"];
    expect(verifyAssignment(ids, { B: "constructor" }, makeForbidden([]))).toBe(false);
  });
});

describe("the draw's search looks ahead", () => {
  const ids = Array.from({ length: 15 }, (_, i) => `p${i}`);
  const trapRules = (pairs: [number, number][], noMutual = false, singleLoop = false) =>
    buildConstraints(ids, {
      exclusions: pairs.map(([a, b]) => ({ a: ids[a]!, b: ids[b]! })),
      households: [],
      avoided: [],
      noMutual,
      singleLoop,
    });
  const sources: [string, () => () => number][] = [
    ["always 0", () => ZERO],
    ["always the top value", () => TOP],
    ...Array.from({ length: 20 }, (_, seed): [string, () => () => number] => [`seeded ${seed}`, () => seeded(seed)]),
  ];

  // A search that never takes a choice back reads the values of its order (n − 1) and of one
  // shuffle per giver (its list's length − 1); a search without look-ahead, led into a choice
  // that can only fail, reads millions.
  it.each([
    ["the slow trap", slowTrapExclusions()],
    ["the guessable trap", guessableTrapExclusions()],
  ])("never takes a choice back on %s, whatever the random source", (_, pairs) => {
    const constraints = trapRules(pairs);
    const n = ids.length;
    let expected = n - 1;
    for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) if (constraints.allowed[g * n + r] === 1) expected++;
    expected -= n;
    for (const [, source] of sources) {
      const inner = source();
      let reads = 0;
      const assignment = drawUnder(constraints, () => (reads++, inner()));
      expect(honours(constraints, assignment!)).toBe(true);
      expect(reads).toBe(expected);
    }
  });

  // With the structural rules the matching is no longer the whole story, but the pairs they
  // forbid are left out of it, and for one circle the paths must still all lead to one another:
  // the search finds an assignment within a few steps a giver, or some hundreds for two blocks
  // joined by two pairs (one circle must take one each way), where a search that saw only the
  // matching took thousands and often its whole budget.
  it.each<[string, number, [number, number][], boolean, boolean]>([
    ["the slow trap, no mutual pairs", 60, slowTrapExclusions(), true, false],
    ["the guessable trap, no mutual pairs", 60, guessableTrapExclusions(), true, false],
    [
      "two blocks joined by two pairs, one circle",
      1000,
      Array.from({ length: 15 * 15 }, (_, i): [number, number] => [Math.floor(i / 15), i % 15]).filter(
        ([a, b]) => a < b && a < 7 !== b < 7 && !(a === 0 && b === 7) && !(a === 1 && b === 8),
      ),
      true,
      true,
    ],
  ])("finds an assignment of %s within %i steps", (_, steps, pairs, noMutual, singleLoop) => {
    const constraints = trapRules(pairs, noMutual, singleLoop);
    for (const [, source] of sources) {
      const assignment = searchUnder(constraints, source(), steps);
      expect(assignment).not.toBeNull();
      expect(honours(constraints, assignment!)).toBe(true);
    }
  });

  it("proves within a few steps that the slow trap has no single circle", () => {
    // 0, 1 and 2 may draw only 3, 4 and 5: one circle through them closes on those six.
    const constraints = trapRules(slowTrapExclusions(), false, true);
    expect(admits(constraints)).toBe(false);
    for (const [, source] of sources) expect(drawUnder(constraints, source())).toBeNull();
  });
});
