// SPDX-License-Identifier: MIT
// The draw engine: a randomised backtracking search for an assignment (giver → receiver) under
// the group's forbidden pairings, bounded by a step budget, and its independent verification.
// The search runs on the interface thread, so its inner loop works on small integer arrays
// allocated once per search, and the cryptographic generator is read in blocks.
import type { Exclusion, Pairs } from "../store/types.ts";

/** Giver participant id → receiver participant id. */
export type Assignment = Record<string, string>;

/** True when that giver may not draw that receiver. */
export type ForbiddenTest = (giver: string, receiver: string) => boolean;

/** A number in [0, 1). */
export type RandomSource = () => number;

/** Most runs of the placing procedure one search may make. */
export const MAX_SEARCH_STEPS = 200000;

// getRandomValues is a system call in most engines; reading 4096 values at a time makes it rare.
// Each call of secureRandom still consumes exactly one fresh uniform 32-bit value.
const POOL_SIZE = 4096;
const pool = new Uint32Array(POOL_SIZE);
let poolNext = POOL_SIZE;

/** One unsigned 32-bit value of the cryptographic generator divided by 2^32: in [0, 1). */
export function secureRandom(): number {
  if (poolNext === POOL_SIZE) {
    crypto.getRandomValues(pool);
    poolNext = 0;
  }
  return pool[poolNext++]! / 4294967296;
}

/** A new list with the elements of `list` in random order (Fisher–Yates from the end). */
export function shuffled<T>(list: readonly T[], random: RandomSource = secureRandom): T[] {
  const copy = list.slice();
  for (let i = copy.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    const held = copy[i]!;
    copy[i] = copy[j]!;
    copy[j] = held;
  }
  return copy;
}

/**
 * The forbidden test of a draw: nobody draws themselves, no exclusion is drawn in either
 * direction, and, when previous pairs are given, nobody draws their previous receiver again
 * (only that direction is forbidden).
 */
export function makeForbidden(
  exclusions: readonly Pick<Exclusion, "a" | "b">[],
  previous?: Pairs | null,
): ForbiddenTest {
  const excluded = new Map<string, Set<string>>();
  const exclude = (giver: string, receiver: string) => {
    let receivers = excluded.get(giver);
    if (receivers === undefined) excluded.set(giver, (receivers = new Set()));
    receivers.add(receiver);
  };
  for (const { a, b } of exclusions) {
    exclude(a, b);
    exclude(b, a);
  }
  // A Map of the own members only: a stored id such as "constructor" must not reach Object's
  // prototype, and later changes of the caller's record do not change this test.
  const previousReceiver = previous ? new Map(Object.entries(previous)) : null;
  return (giver, receiver) =>
    giver === receiver ||
    excluded.get(giver)?.has(receiver) === true ||
    (previousReceiver !== null && previousReceiver.get(giver) === receiver);
}

/** For each giver (by index), the indexes it may draw, in the order of ids; null if one is empty. */
function candidateLists(ids: readonly string[], forbidden: ForbiddenTest): Int32Array[] | null {
  const lists: Int32Array[] = [];
  const scratch = new Int32Array(ids.length);
  for (const giver of ids) {
    let count = 0;
    for (let r = 0; r < ids.length; r++) if (!forbidden(giver, ids[r]!)) scratch[count++] = r;
    if (count === 0) return null;
    lists.push(scratch.slice(0, count));
  }
  return lists;
}

/**
 * A complete matching of givers to receivers (augmenting paths), or null when none exists: the
 * receiver of each giver by index. `skipGiver`/`skipReceiver` leave one edge out of the graph, and
 * `fixed` holds receivers already given (−1 where open), whose givers and receivers are left out.
 */
function completeMatching(
  lists: readonly Int32Array[],
  fixed: Int32Array | null = null,
  skipGiver = -1,
  skipReceiver = -1,
): Int32Array | null {
  const n = lists.length;
  const giverOf = new Int32Array(n).fill(-1);
  const visitedInRound = new Int32Array(n);
  if (fixed !== null) for (let g = 0; g < n; g++) if (fixed[g]! >= 0) giverOf[fixed[g]!] = g;
  const augment = (giver: number, round: number): boolean => {
    for (const receiver of lists[giver]!) {
      if (giver === skipGiver && receiver === skipReceiver) continue;
      if (visitedInRound[receiver] === round) continue;
      visitedInRound[receiver] = round;
      const holder = giverOf[receiver]!;
      // A receiver fixed beforehand cannot be handed on.
      if (holder !== -1 && fixed !== null && fixed[holder]! >= 0) continue;
      if (holder === -1 || augment(holder, round)) {
        giverOf[receiver] = giver;
        return true;
      }
    }
    return false;
  };
  for (let giver = 0; giver < n; giver++) {
    if (fixed !== null && fixed[giver]! >= 0) continue;
    if (!augment(giver, giver + 1)) return null;
  }
  const receiverOf = new Int32Array(n);
  for (let r = 0; r < n; r++) receiverOf[giverOf[r]!] = r;
  return receiverOf;
}

/**
 * An assignment drawn at random by a method that cannot fail when one exists: givers in random
 * order, each taking a random receiver among those that still leave a complete matching for the
 * givers after it. Used when the search gives up within its budget on constraints that admit an
 * assignment.
 */
function matchingAssignment(lists: readonly Int32Array[], random: RandomSource): Int32Array | null {
  const n = lists.length;
  const fixed = new Int32Array(n).fill(-1);
  for (const giver of shuffled(
    Array.from({ length: n }, (_, i) => i),
    random,
  )) {
    let placed = false;
    for (const receiver of shuffled(Array.from(lists[giver]!), random)) {
      if (fixed.includes(receiver)) continue;
      fixed[giver] = receiver;
      if (completeMatching(lists, fixed) !== null) {
        placed = true;
        break;
      }
      fixed[giver] = -1;
    }
    if (!placed) return null;
  }
  return fixed;
}

function toAssignment(ids: readonly string[], receiverOf: Int32Array): Assignment {
  // Built with fromEntries so that every id, whatever its text, becomes an own member.
  return Object.fromEntries(ids.map((giver, g) => [giver, ids[receiverOf[g]!]!]));
}

/**
 * The backtracking search itself, on candidate lists that are all non-empty. The random source is
 * read exactly as the shuffles of the search order and of each candidate list require, so that a
 * fixed source always gives the same assignment.
 */
function search(
  ids: readonly string[],
  lists: readonly Int32Array[],
  random: RandomSource,
  maxSteps: number,
): Assignment | null {
  const n = ids.length;
  const indexes = Array.from({ length: n }, (_, i) => i);
  // Fewest candidates first; Array.prototype.sort is stable, so ties keep their shuffled order.
  const order = shuffled(indexes, random).sort((x, y) => lists[x]!.length - lists[y]!.length);

  const shuffledAt = order.map((giver) => new Int32Array(lists[giver]!.length));
  const cursor = new Int32Array(n);
  const receiverAt = new Int32Array(n);
  const taken = new Uint8Array(n);
  let steps = 0;
  let k = 0;

  placing: for (;;) {
    if (k === n) {
      const receiverOf = new Int32Array(n);
      for (let p = 0; p < n; p++) receiverOf[order[p]!] = receiverAt[p]!;
      return toAssignment(ids, receiverOf);
    }
    // Once past the budget every later placing run fails at once and consumes no random value,
    // so the search can stop here with the same answer.
    if (++steps > maxSteps) return null;

    // The shuffle of `shuffled`, done in place in this position's own buffer.
    const candidates = shuffledAt[k]!;
    const list = lists[order[k]!]!;
    for (let i = 0; i < list.length; i++) candidates[i] = list[i]!;
    for (let i = candidates.length - 1; i > 0; i--) {
      const j = Math.floor(random() * (i + 1));
      const held = candidates[i]!;
      candidates[i] = candidates[j]!;
      candidates[j] = held;
    }
    cursor[k] = 0;

    for (;;) {
      const here = shuffledAt[k]!;
      let c = cursor[k]!;
      while (c < here.length && taken[here[c]!] === 1) c++;
      if (c < here.length) {
        const receiver = here[c]!;
        cursor[k] = c + 1;
        taken[receiver] = 1;
        receiverAt[k] = receiver;
        k++;
        continue placing;
      }
      // No candidate left at this position: give the previous giver's receiver back and let it
      // try its next one.
      if (k === 0) return null;
      k--;
      taken[receiverAt[k]!] = 0;
    }
  }
}

/**
 * Finds an assignment in which every id gives to exactly one other id and receives from exactly
 * one, with no forbidden pair; none exactly when the constraints admit none. A search that runs
 * out of steps on constraints that admit an assignment is followed by a draw that cannot fail.
 */
export function findAssignment(
  ids: readonly string[],
  forbidden: ForbiddenTest,
  random: RandomSource = secureRandom,
): Assignment | null {
  if (ids.length < 2) return null;
  const lists = candidateLists(ids, forbidden);
  if (lists === null) return null;
  // The search could only fail here, after up to the whole budget: answer at once instead.
  if (completeMatching(lists) === null) return null;
  const found = search(ids, lists, random, MAX_SEARCH_STEPS);
  if (found !== null) return found;
  const drawn = matchingAssignment(lists, random);
  return drawn === null ? null : toAssignment(ids, drawn);
}

/** True when the constraints admit an assignment (an exact check: a complete matching exists). */
export function admitsAssignment(ids: readonly string[], forbidden: ForbiddenTest): boolean {
  if (ids.length < 2) return false;
  const lists = candidateLists(ids, forbidden);
  return lists !== null && completeMatching(lists) !== null;
}

/**
 * True when the constraints admit assignments and in all of them some giver draws the same
 * receiver: that pair is forced, so whoever knows the constraints knows it. A pair is forced
 * exactly when leaving it out of the graph leaves no complete matching; only the pairs of one
 * matching found can be, so this takes at most one matching per giver.
 */
export function hasForcedPair(ids: readonly string[], forbidden: ForbiddenTest): boolean {
  if (ids.length < 2) return false;
  const lists = candidateLists(ids, forbidden);
  if (lists === null) return false;
  const matching = completeMatching(lists);
  if (matching === null) return false;
  for (let giver = 0; giver < ids.length; giver++) {
    if (completeMatching(lists, null, giver, matching[giver]!) === null) return true;
  }
  return false;
}

/**
 * The search without the early answer for constraints that admit no assignment, and with a
 * chosen budget: lets tests check the search's own answers and the benchmark time a full budget.
 */
export function searchAssignment(
  ids: readonly string[],
  forbidden: ForbiddenTest,
  random: RandomSource = secureRandom,
  maxSteps: number = MAX_SEARCH_STEPS,
): Assignment | null {
  if (ids.length < 2) return null;
  const lists = candidateLists(ids, forbidden);
  if (lists === null) return null;
  return search(ids, lists, random, maxSteps);
}

/**
 * True when every id has a receiver among the ids, no two ids share a receiver and no pair is
 * forbidden.
 */
export function verifyAssignment(ids: readonly string[], assignment: Assignment, forbidden: ForbiddenTest): boolean {
  const known = new Set(ids);
  const receivers = new Set<string>();
  for (const giver of ids) {
    if (!Object.hasOwn(assignment, giver)) return false;
    const receiver: unknown = assignment[giver];
    if (typeof receiver !== "string" || !known.has(receiver)) return false;
    if (forbidden(giver, receiver)) return false;
    receivers.add(receiver);
  }
  return receivers.size === ids.length;
}
