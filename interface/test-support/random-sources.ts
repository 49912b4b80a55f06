// SPDX-License-Identifier: MIT
// Random sources for property tests of code that takes its randomness as an argument.
import fc from "fast-check";
import { seeded } from "./seeded.ts";

/**
 * Random sources of every kind: constant ones that always make the same choice (the smallest and
 * the largest value), seeded ones, and short cycles of values, which a search that trusts its
 * random source to vary would loop on.
 */
export const anyRandomSource: fc.Arbitrary<() => number> = fc.oneof(
  fc.constant(() => 0),
  fc.constant(() => (2 ** 32 - 1) / 2 ** 32),
  fc.integer().map((seed) => seeded(seed)),
  fc.array(fc.integer({ min: 0, max: 2 ** 32 - 1 }), { minLength: 1, maxLength: 6 }).map((values) => {
    let i = 0;
    return () => values[i++ % values.length]! / 2 ** 32;
  }),
);
