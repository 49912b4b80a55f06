// SPDX-License-Identifier: MIT
// Groups of fifteen whose exclusions lead a search that does not look ahead into choices that can
// only fail, deep down: it then spends its whole step budget, tens of milliseconds a draw. Shared
// by the tests of the draw and of the privacy warning, and by the benchmark. Participants are
// given by index (0–14); each group is its list of exclusions, every pair not allowed.

/** Pairs of indexes (a < b) of everyone not in `allowed`. */
function exclusionsBesides(allowed: readonly [number, number][]): [number, number][] {
  const kept = new Set(allowed.map(([a, b]) => `${Math.min(a, b)},${Math.max(a, b)}`));
  const exclusions: [number, number][] = [];
  for (let a = 0; a < 15; a++) for (let b = a + 1; b < 15; b++) if (!kept.has(`${a},${b}`)) exclusions.push([a, b]);
  return exclusions;
}

const L = [0, 1, 2];
const R = [3, 4, 5];
const REST = [6, 7, 8, 9, 10, 11, 12, 13, 14];

/**
 * The pairs of the trap: 0, 1 and 2 may draw only 3, 4 and 5, who may draw them and four of the
 * nine others each (so that only 3, 4 and 5 can draw 0, 1 and 2); the nine others may draw one
 * another. A giver among 3, 4, 5 that takes one of the nine leaves one of 0, 1, 2 to nobody,
 * which a search without look-ahead finds only after every arrangement of the others.
 */
function trapPairs(): [number, number][] {
  const pairs: [number, number][] = [];
  for (const a of L) for (const b of R) pairs.push([a, b]);
  R.forEach((a, i) => REST.forEach((b, j) => (j - 3 * i + 9) % 9 < 4 && pairs.push([a, b])));
  for (const a of REST) for (const b of REST) if (a < b) pairs.push([a, b]);
  return pairs;
}

/**
 * The trap with 51 exclusions (6, 9 and 12 also exclude one another). The highest probability of
 * guessing a receiver is about 0.35 (0, 1, 2 each draw 3, 4 or 5; 20,000 draws: 0.339), far from
 * one chance in two; a search without look-ahead spent its whole budget in most draws, so that an
 * estimate held to its time made a dozen draws and warned nearly every time.
 */
export function slowTrapExclusions(): [number, number][] {
  const triangle = new Set(["6,9", "9,12", "6,12"]);
  return exclusionsBesides(trapPairs().filter(([a, b]) => !triangle.has(`${a},${b}`)));
}

/**
 * The trap with 63 exclusions, and two givers with two receivers each: 6 may draw only 7 or 8,
 * 9 only 8 or 10. Placed first in random order, whichever comes second finds 8 taken half the
 * time, so 6 draws 7 (and 9 draws 10) with a probability of 1/2·1/2 + 1/2 = 5/8 (20,000 draws:
 * 0.623): a receiver to warn of.
 */
export function guessableTrapExclusions(): [number, number][] {
  const gadget = new Set([6, 9]);
  const pairs = trapPairs().filter(([a, b]) => !gadget.has(a) && !gadget.has(b));
  pairs.push([6, 7], [6, 8], [8, 9], [9, 10]);
  return exclusionsBesides(pairs);
}
