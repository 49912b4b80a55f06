// SPDX-License-Identifier: MIT
// How well someone who knows a group's rules, and how the program draws, could guess who draws
// whom: the highest probability, over every giver and receiver, that the draw gives that giver
// that receiver. Small groups get it exactly, by following every way the search can go; larger
// ones by drawing many times with the draw itself, in slices that the caller spreads out so
// that the interface never waits for it.
import { repeatedDrawer, secureRandom, type Constraints, type RandomSource } from "./engine.ts";

/** From this probability of guessing some giver's receiver on, the organizer is warned. */
export const GUESS_THRESHOLD = 0.5;

/** Up to this many participants the probabilities are computed exactly. */
export const MAX_EXACT_ODDS = 6;

/**
 * Draws made for an estimate. With 2,000 draws, a probability of 0.55 or more is estimated below
 * 0.5 with a chance under e^-10 (Hoeffding), and so is one of 0.45 or less above it, for each
 * giver and receiver; at most two receivers of a giver can be that likely, so over the 30 such
 * pairs of 15 givers a wrong answer stays under 0.2 % (99 % confidence and more).
 */
export const ESTIMATE_DRAWS = 2000;

/**
 * Most processor time an estimate takes, in milliseconds, over all its slices. Draws that spend
 * the search's whole budget make some rare groups far slower to estimate: the estimate then ends
 * with the draws made by then (fewer, so less sure).
 */
export const ESTIMATE_MAX_MS = 200;

/**
 * The exact probability that the draw gives each giver each receiver (`odds[giver·n + receiver]`,
 * by index), or null when no assignment exists. The search takes givers fewest candidates first,
 * in random order among equals, and gives each, in random order, the candidates whose choice
 * still leaves a complete assignment before any other: so the giver placed next is uniform among
 * the unplaced ones with fewest candidates, and its receiver uniform among those that leave an
 * assignment honouring every rule. Every state of that walk is followed with its probability.
 * The work grows with the number of partial assignments: meant for small groups.
 */
export function exactReceiverOdds(constraints: Constraints): Float64Array | null {
  const { ids, allowed, noMutual, singleLoop } = constraints;
  const n = ids.length;
  if (n < 2) return null;
  const listLength = ids.map((_, g) => {
    let count = 0;
    for (let r = 0; r < n; r++) if (r !== g && allowed[g * n + r] === 1) count++;
    return count;
  });

  /** Whether receiver r may go to giver g after the pairs of receiverOf (−1 where open). */
  const fits = (receiverOf: Int8Array, g: number, r: number, placed: number): boolean => {
    if (r === g || allowed[g * n + r] !== 1) return false;
    for (let other = 0; other < n; other++) if (receiverOf[other] === r) return false;
    if (noMutual && receiverOf[r] === g) return false;
    if (singleLoop && placed + 1 < n) {
      // Following the pairs from r comes back to g: the pair would close a circle too early.
      let at = r;
      while (receiverOf[at]! >= 0) at = receiverOf[at]!;
      if (at === g) return false;
    }
    return true;
  };
  const completes = new Map<string, boolean>();
  const canComplete = (receiverOf: Int8Array, placed: number): boolean => {
    if (placed === n) return true;
    const key = receiverOf.join(",");
    const known = completes.get(key);
    if (known !== undefined) return known;
    const g = receiverOf.indexOf(-1);
    let found = false;
    for (let r = 0; r < n && !found; r++) {
      if (!fits(receiverOf, g, r, placed)) continue;
      receiverOf[g] = r;
      found = canComplete(receiverOf, placed + 1);
      receiverOf[g] = -1;
    }
    completes.set(key, found);
    return found;
  };

  const start = new Int8Array(n).fill(-1);
  if (!canComplete(start, 0)) return null;
  const odds = new Float64Array(n * n);
  let level = new Map<string, { receiverOf: Int8Array; probability: number }>([
    [start.join(","), { receiverOf: start, probability: 1 }],
  ]);
  for (let placed = 0; placed < n; placed++) {
    const next = new Map<string, { receiverOf: Int8Array; probability: number }>();
    for (const { receiverOf, probability } of level.values()) {
      let fewest = Infinity;
      for (let g = 0; g < n; g++) if (receiverOf[g] === -1) fewest = Math.min(fewest, listLength[g]!);
      const givers = ids.flatMap((_, g) => (receiverOf[g] === -1 && listLength[g] === fewest ? [g] : []));
      for (const g of givers) {
        const viable: number[] = [];
        for (let r = 0; r < n; r++) {
          if (!fits(receiverOf, g, r, placed)) continue;
          receiverOf[g] = r;
          if (canComplete(receiverOf, placed + 1)) viable.push(r);
          receiverOf[g] = -1;
        }
        const share = probability / givers.length / viable.length;
        for (const r of viable) {
          odds[g * n + r]! += share;
          const child = receiverOf.slice();
          child[g] = r;
          const key = child.join(",");
          const seen = next.get(key);
          if (seen === undefined) next.set(key, { receiverOf: child, probability: share });
          else seen.probability += share;
        }
      }
    }
    level = next;
  }
  return odds;
}

/** Where an estimate stands. */
export interface GuessOdds {
  /** The highest probability of guessing a giver's receiver; 0 when no assignment exists. */
  highest: number;
  /** Whether `highest` is exact rather than estimated. */
  exact: boolean;
}

/** An estimate that goes on slice by slice. */
export interface GuessEstimate {
  /** Works for at most about `sliceMs` milliseconds; true once the answer is known. */
  step(sliceMs: number): boolean;
  /** The answer, once `step` has said true. */
  readonly result: GuessOdds | null;
  /** Estimated only: the share of the draws giving each giver each receiver (by index). */
  readonly shares?: Float64Array | null;
}

/**
 * Starts finding the highest probability of guessing some giver's receiver under the
 * constraints: exact up to `MAX_EXACT_ODDS` participants (in the first slice), otherwise the
 * share of `draws` draws made with the draw itself (`repeatedDrawer`) that give the commonest
 * receiver of some giver.
 */
export function startGuessEstimate(
  constraints: Constraints,
  random: RandomSource = secureRandom,
  draws: number = ESTIMATE_DRAWS,
  now: () => number = () => performance.now(),
  exactUpTo: number = MAX_EXACT_ODDS,
  maxMs: number = ESTIMATE_MAX_MS,
): GuessEstimate {
  const { ids } = constraints;
  const n = ids.length;
  let result: GuessOdds | null = null;
  const highestOf = (odds: ArrayLike<number>, scale: number) => {
    let highest = 0;
    for (let i = 0; i < odds.length; i++) highest = Math.max(highest, odds[i]! / scale);
    return highest;
  };
  if (n <= exactUpTo) {
    return {
      step() {
        const odds = exactReceiverOdds(constraints);
        result = { highest: odds === null ? 0 : highestOf(odds, 1), exact: true };
        return true;
      },
      get result() {
        return result;
      },
    };
  }
  let drawer: ReturnType<typeof repeatedDrawer> | undefined;
  const counts = new Uint32Array(n * n);
  const index = new Map(ids.map((id, i) => [id, i]));
  let made = 0;
  let spent = 0;
  // The longest single draw so far: a draw that spends the search's whole budget costs tens of
  // milliseconds at 15, so the next one is begun only when that much time is left.
  let longest = 0;
  let shares: Float64Array | null = null;
  return {
    step(sliceMs) {
      if (result !== null) return true;
      const began = now();
      const until = began + Math.min(sliceMs, maxMs - spent);
      // Whether any assignment exists is decided once, in the first slice.
      if (drawer === undefined) {
        drawer = repeatedDrawer(constraints);
        if (drawer === null) {
          result = { highest: 0, exact: true };
          return true;
        }
      }
      // A slice makes one draw at least, so that every slice moves the estimate on.
      let last = began;
      do {
        const assignment = drawer!(random)!;
        for (let g = 0; g < n; g++) counts[g * n + index.get(assignment[ids[g]!]!)!]!++;
        made++;
        const at = now();
        longest = Math.max(longest, at - last);
        last = at;
      } while (made < draws && last + longest <= until);
      spent += last - began;
      if (made < draws && spent + longest <= maxMs) return false;
      shares = Float64Array.from(counts, (count) => count / made);
      result = { highest: highestOf(shares, 1), exact: false };
      return true;
    },
    get result() {
      return result;
    },
    get shares() {
      return shares;
    },
  };
}

/** The whole answer at once: for tests and the benchmark. */
export function guessOdds(
  constraints: Constraints,
  random: RandomSource = secureRandom,
  draws = ESTIMATE_DRAWS,
  exactUpTo = MAX_EXACT_ODDS,
): GuessOdds {
  const estimate = startGuessEstimate(constraints, random, draws, () => performance.now(), exactUpTo);
  while (!estimate.step(Infinity));
  return estimate.result!;
}

/** The shares of `draws` draws made with the draw itself, by giver and receiver index; null when none exists. */
export function sampledReceiverOdds(
  constraints: Constraints,
  random: RandomSource,
  draws: number,
): Float64Array | null {
  const estimate = startGuessEstimate(constraints, random, draws, () => performance.now(), 0, Infinity);
  while (!estimate.step(Infinity));
  return estimate.shares ?? null;
}

/** True when the organizer should be warned that a receiver can be guessed. */
export function isGuessable(odds: GuessOdds): boolean {
  return odds.highest >= GUESS_THRESHOLD;
}

/** The warning shown before a draw in which some giver's receiver is likely enough to be guessed. */
export const GUESSABLE_WARNING =
  "Avec ces règles, on pourrait deviner qui une personne va tirer avec une chance sur deux ou plus. Pour garder la surprise, retirez une exclusion ou un foyer, ou ajoutez des participants.";
