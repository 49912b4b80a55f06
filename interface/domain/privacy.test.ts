// SPDX-License-Identifier: MIT
import fc from "fast-check";
import { describe, expect, it } from "vitest";
import { buildConstraints, type DrawRules } from "./rules.ts";
import {
  ESTIMATE_MAX_MS,
  exactReceiverOdds,
  guessOdds,
  isGuessable,
  sampledReceiverOdds,
  startGuessEstimate,
} from "./privacy.ts";
import { seeded } from "../test-support/seeded.ts";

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
  ])("%s: highest %f", (_, n, drawRules, highest) => {
    const odds = guessOdds(buildConstraints(names(n), drawRules));
    expect(odds.exact).toBe(true);
    expect(odds.highest).toBeCloseTo(highest, 12);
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

/** A group of 3 to 7 with random exclusions, households, a past draw and structural options. */
const smallGroup = fc
  .record({
    n: fc.integer({ min: 3, max: 7 }),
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
