// SPDX-License-Identifier: MIT
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { buildConstraints, type DrawRules } from "./rules.ts";
import type { Constraints } from "./engine.ts";
import {
  decideShare,
  ESTIMATE_MAX_MS,
  exactReceiverCounts,
  exactReceiverOdds,
  MAX_EXACT_ODDS,
  guessOdds,
  isGuessable,
  sampledReceiverOdds,
  startGuessEstimate,
} from "./privacy.ts";
import { seeded } from "../test-support/seeded.ts";
import { guessableTrapExclusions, slowTrapExclusions } from "../test-support/trap-groups.ts";

const names = (n: number) => Array.from({ length: n }, (_, i) => String.fromCharCode(65 + i));
const none: DrawRules = { exclusions: [], households: [], avoided: [], noMutual: false, singleLoop: false };
const rules = (more: Partial<DrawRules>): DrawRules => ({ ...none, ...more });

describe("the probability of guessing a receiver, on groups whose probabilities are known", () => {
  it.each<[string, number, DrawRules, number]>([
    // Two circles of three, each as likely: every giver has two receivers at one chance in two.
    ["three without rules", 3, none, 1 / 2],
    // A may draw C or D, and C and D play the same part: one chance in two each.
    ["four with A–B excluded", 4, rules({ exclusions: [{ a: "A", b: "B" }] }), 1 / 2],
    // Nine assignments, and by symmetry every giver draws each other one a third of the time.
    ["four without rules", 4, none, 1 / 3],
    // A and D must draw each other: a forced pair.
    [
      "four with A–B and A–C excluded",
      4,
      rules({
        exclusions: [
          { a: "A", b: "B" },
          { a: "A", b: "C" },
        ],
      }),
      1,
    ],
    // Households {A,B} and {C,D} under a single circle: A→C→B→D→A or A→D→B→C→A, as likely.
    [
      "two households of two in one circle",
      4,
      rules({ households: [{ members: ["A", "B"] }, { members: ["C", "D"] }], singleLoop: true }),
      1 / 2,
    ],
    // Four circles of four through everyone, each giver with three receivers by symmetry.
    ["four with no mutual pairs", 4, rules({ noMutual: true }), 1 / 3],
    // Two couples, {A,B} and {C,D}: A draws C or D, and so on, one chance in two each. Sums of
    // shares in floating point made it 0.49999999999999994, and no warning.
    ["two couples of four", 4, rules({ households: [{ members: ["A", "B"] }, { members: ["C", "D"] }] }), 1 / 2],
  ])("%s: highest %f", (_, n, drawRules, highest) => {
    const odds = guessOdds(buildConstraints(names(n), drawRules));
    expect(odds.exact).toBe(true);
    expect(odds.highest).toBe(highest);
    expect(isGuessable(odds)).toBe(highest >= 0.5);
  });

  it("gives nothing to guess when no assignment exists", () => {
    expect(guessOdds(buildConstraints(names(3), rules({ exclusions: [{ a: "A", b: "B" }] })))).toEqual({
      highest: 0,
      exact: true,
      guessable: false,
    });
  });

  it("estimates a larger group slice by slice, and warns of a pair the rules force", () => {
    // Among ten, A may only draw B: the estimate sees it with every draw.
    const ids = names(10);
    const exclusions = ids.slice(2).map((b) => ({ a: "A", b }));
    let clock = 0;
    const estimate = startGuessEstimate(buildConstraints(ids, rules({ exclusions })), seeded(1), {
      now: () => clock++,
    });
    let slices = 1;
    while (!estimate.step(100)) slices++;
    expect(slices).toBeGreaterThan(1);
    expect(estimate.result).toMatchObject({ highest: 1, exact: false, guessable: true });
  });

  it.each([8, Infinity])("keeps within its processor time when each draw is slow, in slices of %s ms", (slice) => {
    // The clock moves with the work: each random number costs 0.3 ms, some 60 ms a draw of 15,
    // as long as a draw that spends the search's whole budget.
    let clock = 0;
    const inner = seeded(1);
    const random = () => {
      clock += 0.3;
      return inner();
    };
    const estimate = startGuessEstimate(buildConstraints(names(15), none), random, { now: () => clock });
    while (!estimate.step(slice));
    expect(clock).toBeLessThanOrEqual(ESTIMATE_MAX_MS);
    expect(estimate.result?.exact).toBe(false);
  });
});

/** A group of 3 to `most` with random exclusions, households, a past draw and structural options. */
const smallGroupOf = (most: number) =>
  fc
    .record({
      n: fc.integer({ min: 3, max: most }),
      density: fc.double({ min: 0, max: 0.5, noNaN: true }),
      households: fc.boolean(),
      past: fc.boolean(),
      noMutual: fc.boolean(),
      singleLoop: fc.boolean(),
      seed: fc.integer(),
    })
    .map(({ n, density, households, past, noMutual, singleLoop, seed }) => {
      const random = seeded(seed);
      const ids = names(n);
      const exclusions = ids.flatMap((a, i) => ids.slice(i + 1).flatMap((b) => (random() < density ? [{ a, b }] : [])));
      const order = ids.slice().sort(() => random() - 0.5);
      return buildConstraints(ids, {
        exclusions,
        households: households ? [{ members: ids.slice(0, 2) }] : [],
        avoided: past ? [Object.fromEntries(ids.map((giver, i) => [giver, order[i]!]))] : [],
        noMutual,
        singleLoop,
      });
    });
const smallGroup = smallGroupOf(7);

describe("the estimate against exact enumeration", () => {
  it("matches the exact probabilities of every giver and receiver, groups up to 7", () => {
    fc.assert(
      fc.property(smallGroup, fc.integer(), (constraints, seed) => {
        const exact = exactReceiverOdds(constraints);
        const sampled = sampledReceiverOdds(constraints, seeded(seed), 4000);
        expect(sampled === null).toBe(exact === null);
        if (exact === null || sampled === null) return;
        // 4,000 draws: a standard error under 0.008, so 0.05 is more than six of them.
        for (let i = 0; i < exact.length; i++) expect(Math.abs(sampled[i]! - exact[i]!)).toBeLessThan(0.05);
      }),
      { numRuns: 40 },
    );
  }, 120_000);
});

/**
 * The draw's probabilities worked out another way, in integers: every order of the givers is
 * taken (shuffled, then sorted by the length of their lists, ties kept in shuffled order), and for
 * each, every way the search can go: each giver's receiver uniform among those that some
 * assignment honouring every rule, listed beforehand by trying every permutation, gives it after
 * the pairs placed so far. Counts out of n!·lcm(1..n−1)^n.
 */
function bruteForceCounts(constraints: Constraints): { counts: bigint[]; total: bigint } | null {
  const { ids, allowed, noMutual, singleLoop } = constraints;
  const n = ids.length;
  const valid: number[][] = [];
  const permute = (prefix: number[]) => {
    if (prefix.length === n) {
      const honours =
        prefix.every((r, g) => r !== g && allowed[g * n + r] === 1) &&
        !(noMutual && prefix.some((r, g) => prefix[r] === g)) &&
        !(
          singleLoop &&
          new Set(Array.from({ length: n }, (_, i) => prefix.slice(0, i).reduce((at) => prefix[at]!, 0))).size < n
        );
      if (honours) valid.push(prefix.slice());
      return;
    }
    for (let r = 0; r < n; r++) if (!prefix.includes(r)) permute([...prefix, r]);
  };
  permute([]);
  if (valid.length === 0) return null;
  const lengths = ids.map((_, g) => ids.filter((__, r) => r !== g && allowed[g * n + r] === 1).length);
  let lcm = 1n;
  const gcd = (a: bigint, b: bigint): bigint => (b === 0n ? a : gcd(b, a % b));
  for (let i = 2n; i < BigInt(n); i++) lcm = (lcm * i) / gcd(lcm, i);
  const perOrder = lcm ** BigInt(n);
  const counts = new Array<bigint>(n * n).fill(0n);
  let orders = 0n;
  const walk = (order: number[], k: number, left: number[][], ways: bigint) => {
    if (k === n) return;
    const giver = order[k]!;
    const receivers = [...new Set(left.map((assignment) => assignment[giver]!))];
    for (const r of receivers) {
      const share = ways / BigInt(receivers.length);
      counts[giver * n + r]! += share;
      walk(
        order,
        k + 1,
        left.filter((assignment) => assignment[giver] === r),
        share,
      );
    }
  };
  const orderings = (prefix: number[]) => {
    if (prefix.length === n) {
      orders++;
      const order = prefix.slice().sort((x, y) => lengths[x]! - lengths[y]!);
      walk(order, 0, valid, perOrder);
      return;
    }
    for (let g = 0; g < n; g++) if (!prefix.includes(g)) orderings([...prefix, g]);
  };
  orderings([]);
  return { counts, total: orders * perOrder };
}

describe("the exact probabilities against brute force", () => {
  it("are the same fractions, and warn exactly when one reaches 1/2, groups up to 6", () => {
    let atOneHalf = 0;
    fc.assert(
      fc.property(smallGroupOf(MAX_EXACT_ODDS), (constraints) => {
        const exact = exactReceiverCounts(constraints);
        const brute = bruteForceCounts(constraints);
        expect(exact === null).toBe(brute === null);
        if (exact === null || brute === null) return;
        // a/b = c/d exactly, as integers.
        expect(exact.counts.map((count) => count * brute.total)).toEqual(
          brute.counts.map((count) => count * exact.total),
        );
        const highest = brute.counts.reduce((a, b) => (b > a ? b : a), 0n);
        if (2n * highest === brute.total) atOneHalf++;
        expect(isGuessable(guessOdds(constraints))).toBe(2n * highest >= brute.total);
      }),
      { numRuns: 300 },
    );
    // The edge the comparison must get right is met, not only groups far from it.
    expect(atOneHalf).toBeGreaterThan(10);
  }, 120_000);
});

/**
 * A clock that moves with the work: each random value read costs `costMs`. About 20 ns a value
 * matches this machine's draws (a search that spends its 200,000 steps reads some 1.6 million
 * values in about 30 ms), and it keeps the tests of the estimate's time independent of the
 * machine's load.
 */
function workClock(seed: number, costMs = 0.00002) {
  const inner = seeded(seed);
  const clock = { now: 0, random: () => ((clock.now += costMs), inner()) };
  return clock;
}

const byIndex = (pairs: [number, number][], ids: readonly string[]) =>
  pairs.map(([a, b]) => ({ a: ids[a]!, b: ids[b]! }));

describe("the warning on groups whose draw a search without look-ahead finds slow", () => {
  const ids = names(15);
  // In 30 runs each: never warned at about 0.35, always at 5/8; each within the estimate's time
  // (the clock moves with the random values read), in slices of 8 ms that never run past 16 ms.
  it.each<[string, [number, number][], boolean, boolean]>([
    ["51 exclusions, highest about 0.35", slowTrapExclusions(), false, false],
    ["51 exclusions and no mutual pairs, highest about 0.35", slowTrapExclusions(), true, false],
    ["63 exclusions, highest 5/8", guessableTrapExclusions(), false, true],
  ])(
    "%s",
    (_, exclusions, noMutual, warned) => {
      const constraints = buildConstraints(ids, rules({ exclusions: byIndex(exclusions, ids), noMutual }));
      for (let run = 0; run < 30; run++) {
        const clock = workClock(run);
        const estimate = startGuessEstimate(constraints, clock.random, { now: () => clock.now });
        let longest = 0;
        for (let done = false; !done;) {
          const began = clock.now;
          done = estimate.step(8);
          longest = Math.max(longest, clock.now - began);
        }
        expect(estimate.result).toMatchObject({ exact: false, guessable: warned, confident: true });
        expect(longest).toBeLessThanOrEqual(16);
        expect(clock.now).toBeLessThanOrEqual(ESTIMATE_MAX_MS);
      }
    },
    120_000,
  );

  it("keeps the trap groups as described: 51 and 63 exclusions", () => {
    expect([slowTrapExclusions().length, guessableTrapExclusions().length]).toEqual([51, 63]);
  });
});

describe("the estimate's answer at the edges of what it must tell apart", () => {
  // Groups of seven whose highest probability, known exactly, lies just outside (0.45, 0.55):
  // estimated (as larger groups are) from 100 seeded runs, always warned above, never below.
  it.each<[string, string, boolean, number]>([
    ["0.5503", "AE BC BG CE DG EF EG", false, 0.55],
    ["0.5756, no mutual pairs", "AC AD AG BE CD CG EF EG", true, 0.55],
    ["0.4441", "BF CG EF EG FG", false, 0.45],
    ["0.4479, no mutual pairs", "AC BE BG CD CF DG", true, 0.45],
  ])(
    "highest %s",
    (_, excluded, noMutual, edge) => {
      const exclusions = excluded.split(" ").map(([a, b]) => ({ a: a!, b: b! }));
      const constraints = buildConstraints(names(7), rules({ exclusions, noMutual }));
      const exact = exactReceiverOdds(constraints)!;
      const highest = Math.max(...exact);
      const above = edge > 0.5;
      expect(above ? highest >= edge : highest <= edge).toBe(true);
      for (let run = 0; run < 100; run++) {
        const odds = guessOdds(constraints, seeded(run), { exactUpTo: 0, maxMs: Infinity });
        expect(odds.guessable).toBe(above);
      }
    },
    120_000,
  );
});

describe("decideShare", () => {
  // Wilson bounds at 1/2: warned only when the lower bound reaches it, silent only when the upper
  // bound stays below it, undecided in between.
  it.each<[number, number, "warn" | "silent" | null]>([
    [125, 125, "warn"],
    [87, 125, null],
    [88, 125, "warn"],
    [44, 125, "silent"],
    [45, 125, null],
    [2100, 4000, null],
    [2200, 4000, "warn"],
    [1890, 4000, "silent"],
    [1950, 4000, null],
    [3, 13, null],
    [0, 0, null],
  ])("%i of %i: %s", (count, draws, answer) => {
    expect(decideShare(count, draws)).toBe(answer);
  });
});
