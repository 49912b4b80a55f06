// SPDX-License-Identifier: MIT
// How well someone who knows a group's rules, and how the program draws, could guess who draws
// whom: the highest probability, over every giver and receiver, that the draw gives that giver
// that receiver. Small groups get it exactly, by following every way the search can go; larger
// ones by drawing many times with the draw itself, in slices that the caller spreads out so
// that the interface never waits for it.
import { repeatedDrawer, secureRandom, type Constraints, type PendingDraw, type RandomSource } from "./engine.ts";

/** From this probability of guessing some giver's receiver on, the organizer is warned. */
export const GUESS_THRESHOLD = 0.5;

/** Up to this many participants the probabilities are computed exactly. */
export const MAX_EXACT_ODDS = 6;

/**
 * The numbers of draws at which an estimate looks whether it can answer with confidence (each a
 * power of two times the first): most groups are answered at the first look, and only a highest
 * probability near 1/2 takes them all.
 */
export const ESTIMATE_LOOKS = [125, 250, 500, 1000, 2000, 4000] as const;

/** Most draws made for an estimate: its last look. */
export const ESTIMATE_DRAWS = ESTIMATE_LOOKS[ESTIMATE_LOOKS.length - 1]!;

/**
 * From this many draws on, the largest share compared with 1/2 as is answers as a group's own
 * probability would, outside (0.45, 0.55): a probability of 0.55 or more gives a share under 1/2
 * with a chance under e^-10 (Hoeffding), and so does one of 0.45 or less a share of 1/2 or more,
 * for each giver and receiver; at most two receivers of a giver can be that likely, so over the 30
 * such pairs of 15 givers a wrong answer stays under 0.2 %.
 */
export const SURE_SHARE_DRAWS = 2000;

/**
 * How far the largest share must stand above 1/2 for a warning, in standard errors (the z of
 * the Wilson score interval whose lower bound must reach 1/2). A warning says that some giver
 * and receiver have a probability of 1/2 or more: a false one may come from any of the 210 pairs
 * of 15, at any of the 7 looks (the six counts, and one more when the time runs out), so each is
 * held to 0.5 % / 1,470 (z = 4.5). With `SILENCE_Z`, a wrong answer under 1 % in all.
 */
export const WARN_Z = 4.5;

/**
 * How far the largest share must stand below 1/2 for silence (the z of the interval whose upper
 * bound must stay below 1/2). Silence says that no probability reaches 1/2: a false one needs the
 * likeliest pair's own share to fall that low, one pair at 7 looks, 0.5 % / 7 each (z = 3.19).
 */
export const SILENCE_Z = 3.19;

/**
 * Most processor time an estimate takes, in milliseconds, over all its slices. Draws are cheap
 * (the search looks ahead), so the estimate nearly always answers well within it; if not, it
 * answers with the draws made by then (see `decideShare`).
 */
export const ESTIMATE_MAX_MS = 200;

/** Work given to a draw between two looks at the clock (steps of the search or sets of a table). */
const WORK_CHUNK = 256;

/** The least common multiple of 1..k. */
function lcmUpTo(k: number): bigint {
  const gcd = (a: bigint, b: bigint): bigint => (b === 0n ? a : gcd(b, a % b));
  let lcm = 1n;
  for (let i = 2n; i <= BigInt(k); i++) lcm = (lcm * i) / gcd(lcm, i);
  return lcm;
}

/**
 * The exact number of ways, out of `total`, in which the draw gives each giver each receiver
 * (`counts[giver·n + receiver]`, by index), or null when no assignment exists: the probabilities
 * as fractions over one denominator, so that they compare with 1/2 exactly. The search takes
 * givers fewest candidates first, in random order among equals, and gives each, in random order,
 * the candidates whose choice still leaves a complete assignment before any other: so the giver
 * placed next is uniform among the unplaced ones with fewest candidates, and its receiver uniform
 * among those that leave an assignment honouring every rule. Every state of that walk is followed
 * with its probability. Each placing divides by the number of givers (at most n) and of receivers
 * (at most n − 1), so `total` is (lcm(1..n)·lcm(1..n−1))^n and every division is exact. The work
 * grows with the number of partial assignments: meant for small groups.
 */
export function exactReceiverCounts(constraints: Constraints): { counts: bigint[]; total: bigint } | null {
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
  const total = (lcmUpTo(n) * lcmUpTo(n - 1)) ** BigInt(n);
  const counts = new Array<bigint>(n * n).fill(0n);
  let level = new Map<string, { receiverOf: Int8Array; ways: bigint }>([
    [start.join(","), { receiverOf: start, ways: total }],
  ]);
  for (let placed = 0; placed < n; placed++) {
    const next = new Map<string, { receiverOf: Int8Array; ways: bigint }>();
    for (const { receiverOf, ways } of level.values()) {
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
        const share = ways / BigInt(givers.length * viable.length);
        for (const r of viable) {
          counts[g * n + r]! += share;
          const child = receiverOf.slice();
          child[g] = r;
          const key = child.join(",");
          const seen = next.get(key);
          if (seen === undefined) next.set(key, { receiverOf: child, ways: share });
          else seen.ways += share;
        }
      }
    }
    level = next;
  }
  return { counts, total };
}

/** `exactReceiverCounts` as probabilities (by index), or null when no assignment exists. */
export function exactReceiverOdds(constraints: Constraints): Float64Array | null {
  const exact = exactReceiverCounts(constraints);
  if (exact === null) return null;
  return Float64Array.from(exact.counts, (count) => ratio(count, exact.total));
}

/** A fraction of two large integers as the nearest number, without losing their precision first. */
function ratio(numerator: bigint, denominator: bigint): number {
  const scale = 2n ** 60n;
  return Number((numerator * scale) / denominator) / Number(scale);
}

/** The Wilson score interval of a share of `count` out of `draws`, with `z` standard errors. */
export function wilsonInterval(count: number, draws: number, z: number): { low: number; high: number } {
  const share = count / draws;
  const z2 = z * z;
  const centre = (share + z2 / (2 * draws)) / (1 + z2 / draws);
  const half = (z / (1 + z2 / draws)) * Math.sqrt((share * (1 - share)) / draws + z2 / (4 * draws * draws));
  return { low: centre - half, high: centre + half };
}

/**
 * What the largest share of the draws made says, with confidence: "warn" when the lower bound of
 * its interval reaches 1/2, "silent" when the upper bound of the interval stays below it, null in
 * between. The largest share stands for every pair: every other share is below it.
 */
export function decideShare(highestCount: number, draws: number): "warn" | "silent" | null {
  if (draws === 0) return null;
  if (wilsonInterval(highestCount, draws, WARN_Z).low >= GUESS_THRESHOLD) return "warn";
  if (wilsonInterval(highestCount, draws, SILENCE_Z).high < GUESS_THRESHOLD) return "silent";
  return null;
}

/** Where an estimate stands. */
export interface GuessOdds {
  /** The highest probability of guessing a giver's receiver (or, estimated, the largest share); 0 when no assignment exists. */
  highest: number;
  /** Whether `highest` is exact rather than estimated. */
  exact: boolean;
  /** Whether the organizer is warned. */
  guessable: boolean;
  /** Estimated only: how many draws were made. */
  draws?: number;
  /**
   * Estimated only: false when the draws did not settle the answer with confidence within the
   * estimate's time and were too few for their largest share to tell either: the panel then
   * stays silent, since nothing shows a receiver likely enough to warn of.
   */
  confident?: boolean;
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

/** Options of an estimate; the defaults are the panel's. */
export interface EstimateOptions {
  /** Most draws; fewer when a look answers with confidence first (`ESTIMATE_LOOKS`). */
  draws?: number;
  /** Whether the looks may stop the draws before `draws`. */
  stopEarly?: boolean;
  now?: () => number;
  exactUpTo?: number;
  maxMs?: number;
}

/**
 * Starts finding whether some giver's receiver can be guessed with a probability of 1/2 or more
 * under the constraints: exact up to `MAX_EXACT_ODDS` participants (in the first slice),
 * otherwise estimated from draws made with the draw itself (`repeatedDrawer`), each made in
 * pieces so that no slice waits for a long one, looking at `ESTIMATE_LOOKS` whether the largest
 * share answers with confidence (`decideShare`).
 *
 * When the draws end undecided: after `SURE_SHARE_DRAWS` draws or more, the largest share is
 * compared with 1/2 as is; with fewer (the time ran out first), no warning (`confident` false).
 */
export function startGuessEstimate(
  constraints: Constraints,
  random: RandomSource = secureRandom,
  options: EstimateOptions = {},
): GuessEstimate {
  const {
    draws = ESTIMATE_DRAWS,
    stopEarly = true,
    now = () => performance.now(),
    exactUpTo = MAX_EXACT_ODDS,
    maxMs = ESTIMATE_MAX_MS,
  } = options;
  const { ids } = constraints;
  const n = ids.length;
  let result: GuessOdds | null = null;
  if (n <= exactUpTo) {
    return {
      step() {
        const exact = exactReceiverCounts(constraints);
        if (exact === null) {
          result = { highest: 0, exact: true, guessable: false };
          return true;
        }
        const highest = exact.counts.reduce((a, b) => (b > a ? b : a), 0n);
        result = { highest: ratio(highest, exact.total), exact: true, guessable: 2n * highest >= exact.total };
        return true;
      },
      get result() {
        return result;
      },
    };
  }
  let drawer: ReturnType<typeof repeatedDrawer> | undefined;
  let pending: PendingDraw | null = null;
  const counts = new Uint32Array(n * n);
  const index = new Map(ids.map((id, i) => [id, i]));
  let made = 0;
  let highestCount = 0;
  let spent = 0;
  let look = 0;
  // The longest piece of work so far, between two readings of the clock.
  let longest = 0;
  let shares: Float64Array | null = null;
  const finish = (guessable: boolean, confident: boolean) => {
    shares = Float64Array.from(counts, (count) => (made === 0 ? 0 : count / made));
    result = { highest: made === 0 ? 0 : highestCount / made, exact: false, guessable, draws: made, confident };
    return true;
  };
  return {
    step(sliceMs) {
      if (result !== null) return true;
      const began = now();
      const until = began + Math.min(sliceMs, maxMs - spent);
      // A complete matching is looked for once, in the first slice: without one, no assignment.
      if (drawer === undefined) {
        drawer = repeatedDrawer(constraints);
        if (drawer === null) {
          result = { highest: 0, exact: true, guessable: false };
          return true;
        }
      }
      let at = began;
      // A slice works one piece at least, so that every slice moves the estimate on, and begins
      // another only when the longest piece so far still fits in it.
      do {
        pending ??= drawer!(random);
        const assignment = pending.advance(WORK_CHUNK);
        const before = at;
        at = now();
        longest = Math.max(longest, at - before);
        if (assignment === undefined) continue;
        pending = null;
        if (assignment === null) {
          // The search tried every way, or the table of the draw without search holds nothing.
          result = { highest: 0, exact: true, guessable: false };
          return true;
        }
        for (let g = 0; g < n; g++) {
          const cell = g * n + index.get(assignment[ids[g]!]!)!;
          highestCount = Math.max(highestCount, ++counts[cell]!);
        }
        made++;
        if (stopEarly && look < ESTIMATE_LOOKS.length && made === ESTIMATE_LOOKS[look]) {
          look++;
          const answer = decideShare(highestCount, made);
          if (answer !== null) return finish(answer === "warn", true);
        }
      } while (made < draws && at + longest <= until);
      spent += at - began;
      if (made < draws && spent + longest <= maxMs) return false;
      if (!stopEarly) return finish(highestCount / made >= GUESS_THRESHOLD, true);
      const answer = decideShare(highestCount, made);
      if (answer !== null) return finish(answer === "warn", true);
      if (made >= SURE_SHARE_DRAWS) return finish(highestCount / made >= GUESS_THRESHOLD, true);
      return finish(false, false);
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
  options: EstimateOptions = {},
): GuessOdds {
  const estimate = startGuessEstimate(constraints, random, options);
  while (!estimate.step(Infinity));
  return estimate.result!;
}

/** The shares of `draws` draws made with the draw itself, by giver and receiver index; null when none exists. */
export function sampledReceiverOdds(
  constraints: Constraints,
  random: RandomSource,
  draws: number,
): Float64Array | null {
  const estimate = startGuessEstimate(constraints, random, { draws, stopEarly: false, exactUpTo: 0, maxMs: Infinity });
  while (!estimate.step(Infinity));
  return estimate.shares ?? null;
}

/** True when the organizer should be warned that a receiver can be guessed. */
export function isGuessable(odds: GuessOdds): boolean {
  return odds.guessable;
}

/** The warning shown before a draw in which some giver's receiver is likely enough to be guessed. */
export const GUESSABLE_WARNING =
  "Avec ces règles, on pourrait deviner qui une personne va tirer avec une chance sur deux ou plus. Pour garder la surprise, retirez une exclusion ou un foyer, ou ajoutez des participants.";
