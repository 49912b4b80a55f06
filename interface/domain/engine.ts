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

/** Rules on the shape of the whole assignment, beyond which pairs are allowed. */
export interface Structure {
  /** Never two participants who draw each other. */
  noMutual: boolean;
  /** Following who gives to whom visits everyone before coming back: one single circle. */
  singleLoop: boolean;
}

const NO_STRUCTURE: Structure = { noMutual: false, singleLoop: false };

/**
 * Everything a draw must honour, as one model: which giver may draw which receiver (by index in
 * `ids`) and the structural rules. Built from a group by `groupConstraints` (rules.ts); the draw,
 * its checks and the privacy estimate all read it, and so does any change of a draw already made.
 */
export interface Constraints extends Structure {
  /** Participant ids, in the group's order. */
  readonly ids: readonly string[];
  /** `allowed[giver * ids.length + receiver]` is 1 when that giver may draw that receiver. */
  readonly allowed: Uint8Array;
}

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
  structure: Structure = NO_STRUCTURE,
): Assignment | null {
  const n = ids.length;
  const { noMutual, singleLoop } = structure;
  const shaped = noMutual || singleLoop;
  // What the placed pairs already form, for the structural rules: the receiver of each giver
  // (−1 while open), and the placed pairs as paths: the end of the path starting at each start,
  // the start of the path ending at each end. Each placing joins two paths, undone when released.
  const receiverOfGiver = new Int32Array(n).fill(-1);
  const pathEnd = Int32Array.from({ length: n }, (_, i) => i);
  const pathStart = Int32Array.from({ length: n }, (_, i) => i);
  const joinedStart = new Int32Array(n);
  const joinedEnd = new Int32Array(n);
  // True when giving `receiver` to `giver` as the (placed + 1)th pair breaks a structural rule.
  const breaks = (giver: number, receiver: number, placed: number): boolean => {
    if (noMutual && receiverOfGiver[receiver] === giver) return true;
    // The pair closes a circle when the receiver starts the path the giver ends; only the last
    // pair may close one when a single circle is asked for.
    return singleLoop && placed + 1 < n && pathStart[giver] === receiver;
  };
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
      const giver = order[k]!;
      let c = cursor[k]!;
      while (c < here.length && (taken[here[c]!] === 1 || (shaped && breaks(giver, here[c]!, k)))) c++;
      if (c < here.length) {
        const receiver = here[c]!;
        cursor[k] = c + 1;
        taken[receiver] = 1;
        receiverAt[k] = receiver;
        if (shaped) {
          receiverOfGiver[giver] = receiver;
          const start = pathStart[giver]!;
          const end = pathEnd[receiver]!;
          joinedStart[k] = start;
          joinedEnd[k] = end;
          pathEnd[start] = end;
          pathStart[end] = start;
        }
        k++;
        continue placing;
      }
      // No candidate left at this position: give the previous giver's receiver back and let it
      // try its next one.
      if (k === 0) return null;
      k--;
      taken[receiverAt[k]!] = 0;
      if (shaped) {
        const released = order[k]!;
        receiverOfGiver[released] = -1;
        pathEnd[joinedStart[k]!] = released;
        pathStart[joinedEnd[k]!] = receiverAt[k]!;
      }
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

// ---------------------------------------------------------------------------------------------
// The model of constraints: exact existence checks, the draw and its verification.

/** The constraints given by a forbidden test, with the structural rules given. */
export function constraintsOf(
  ids: readonly string[],
  forbidden: ForbiddenTest,
  structure: Structure = NO_STRUCTURE,
): Constraints {
  const n = ids.length;
  const allowed = new Uint8Array(n * n);
  for (let g = 0; g < n; g++) for (let r = 0; r < n; r++) allowed[g * n + r] = forbidden(ids[g]!, ids[r]!) ? 0 : 1;
  return { ids, allowed, noMutual: structure.noMutual, singleLoop: structure.singleLoop };
}

/** The forbidden test of the constraints' pairs (the structural rules are not pair rules). */
export function forbiddenOf(constraints: Constraints): ForbiddenTest {
  const { ids, allowed } = constraints;
  const n = ids.length;
  const at = new Map(ids.map((id, i) => [id, i]));
  return (giver, receiver) => {
    const g = at.get(giver);
    const r = at.get(receiver);
    return g === undefined || r === undefined || g === r || allowed[g * n + r] !== 1;
  };
}

function listsOf(constraints: Constraints): Int32Array[] | null {
  const { ids, allowed } = constraints;
  const n = ids.length;
  const lists: Int32Array[] = [];
  const scratch = new Int32Array(n);
  for (let g = 0; g < n; g++) {
    let count = 0;
    for (let r = 0; r < n; r++) if (r !== g && allowed[g * n + r] === 1) scratch[count++] = r;
    if (count === 0) return null;
    lists.push(scratch.slice(0, count));
  }
  return lists;
}

const isShaped = (constraints: Structure) => constraints.noMutual || constraints.singleLoop;

/**
 * Up to this many participants the structural rules are decided exactly, over sets of
 * participants (2^n states); a draw holds at most 15.
 */
const MAX_EXACT_STRUCTURE = 16;

function randomBit(mask: number, random: RandomSource): number {
  let count = 0;
  for (let bits = mask; bits !== 0; bits &= bits - 1) count++;
  let pick = Math.floor(random() * count);
  for (let bits = mask; ; bits &= bits - 1) {
    if (pick-- === 0) return 31 - Math.clz32(bits & -bits);
  }
}

/** Successor and predecessor masks of the allowed pairs, by index. */
function masksOf(lists: readonly Int32Array[]): { succ: Int32Array; pred: Int32Array } {
  const n = lists.length;
  const succ = new Int32Array(n);
  const pred = new Int32Array(n);
  for (let g = 0; g < n; g++)
    for (const r of lists[g]!) {
      succ[g]! |= 1 << r;
      pred[r]! |= 1 << g;
    }
  return { succ, pred };
}

/**
 * A single circle through everyone (a Hamiltonian cycle), or null when none exists: the ends of
 * the paths from participant 0 through each set, set by set, then one circle walked back from
 * the full set with random choices among the ends that lead there.
 */
function singleCircle(lists: readonly Int32Array[], random: RandomSource | null): Int32Array | null {
  const n = lists.length;
  const { succ, pred } = masksOf(lists);
  const full = (1 << n) - 1;
  const ends = new Int32Array(1 << n);
  ends[1] = 1;
  for (let set = 1; set <= full; set += 2) {
    const here = ends[set]!;
    if (here === 0) continue;
    let next = 0;
    for (let bits = here; bits !== 0; bits &= bits - 1) next |= succ[31 - Math.clz32(bits & -bits)]!;
    next &= ~set;
    for (let bits = next; bits !== 0; bits &= bits - 1) {
      const u = 31 - Math.clz32(bits & -bits);
      if ((pred[u]! & here) !== 0) ends[set | (1 << u)]! |= 1 << u;
    }
  }
  const closing = ends[full]! & pred[0]! & ~1;
  if (closing === 0) return null;
  const receiverOf = new Int32Array(n).fill(-1);
  if (random === null) return receiverOf;
  let at = randomBit(closing, random);
  receiverOf[at] = 0;
  for (let set = full; at !== 0;) {
    const before = set ^ (1 << at);
    const previous = randomBit(ends[before]! & pred[at]!, random);
    receiverOf[previous] = at;
    set = before;
    at = previous;
  }
  return receiverOf;
}

/**
 * Circles of three or more covering everyone (no one drawing the one who draws them), or null
 * when there are none. Circles are built one after the other, each from the lowest participant
 * not yet in one: `closed[set]` when the set is covered by circles; `two`/`more[set·n + s]` the
 * ends of the open path from s through the rest of the set (two participants, or more). With a
 * random source one assignment is walked back from the full set.
 */
function circlesOfThree(lists: readonly Int32Array[], random: RandomSource | null): Int32Array | null {
  const n = lists.length;
  const { succ, pred } = masksOf(lists);
  const full = (1 << n) - 1;
  const closed = new Uint8Array(1 << n);
  const two = new Int32Array((1 << n) * n);
  const more = new Int32Array((1 << n) * n);
  closed[0] = 1;
  for (let set = 0; set <= full; set++) {
    const row = set * n;
    if (closed[set] === 0) {
      for (let s = 0; s < n; s++) {
        if ((more[row + s]! & pred[s]!) !== 0) {
          closed[set] = 1;
          break;
        }
      }
    }
    if (closed[set] === 1 && set !== full) {
      const s = 31 - Math.clz32(~set & (set + 1));
      for (let bits = succ[s]! & ~set; bits !== 0; bits &= bits - 1) {
        const v = 31 - Math.clz32(bits & -bits);
        two[(set | (1 << s) | (1 << v)) * n + s]! |= 1 << v;
      }
    }
    for (let s = 0; s < n; s++) {
      const open = two[row + s]! | more[row + s]!;
      if (open === 0) continue;
      let next = 0;
      for (let bits = open; bits !== 0; bits &= bits - 1) next |= succ[31 - Math.clz32(bits & -bits)]!;
      for (let bits = next & ~set; bits !== 0; bits &= bits - 1) {
        const u = 31 - Math.clz32(bits & -bits);
        if ((pred[u]! & open) !== 0) more[(set | (1 << u)) * n + s]! |= 1 << u;
      }
    }
  }
  if (closed[full] === 0) return null;
  const receiverOf = new Int32Array(n).fill(-1);
  if (random === null) return receiverOf;
  for (let set = full; set !== 0;) {
    // The circle closed last: a start s and an end that may draw s.
    const starts: number[] = [];
    for (let s = 0; s < n; s++) if ((more[set * n + s]! & pred[s]!) !== 0) starts.push(s);
    const s = starts[Math.floor(random() * starts.length)]!;
    let at = randomBit(more[set * n + s]! & pred[s]!, random);
    receiverOf[at] = s;
    let path = set;
    for (;;) {
      const before = path ^ (1 << at);
      const longer = more[before * n + s]! & pred[at]!;
      const shortest = two[before * n + s]! & pred[at]!;
      const previous = randomBit(longer | shortest, random);
      receiverOf[previous] = at;
      if ((longer & (1 << previous)) !== 0) {
        path = before;
        at = previous;
        continue;
      }
      // The path was s → previous → …: the circle is complete.
      receiverOf[s] = previous;
      set = before ^ (1 << previous) ^ (1 << s);
      break;
    }
  }
  return receiverOf;
}

/**
 * An assignment under the structural rules found without search, or null when none exists; with
 * a null random source only whether one exists (a non-null answer then holds no assignment).
 */
function shapedAssignment(
  lists: readonly Int32Array[],
  structure: Structure,
  random: RandomSource | null,
): Int32Array | null {
  const n = lists.length;
  if (structure.singleLoop) return structure.noMutual && n === 2 ? null : singleCircle(lists, random);
  return circlesOfThree(lists, random);
}

/** True when the constraints admit an assignment: an exact check. */
export function admits(constraints: Constraints): boolean {
  const n = constraints.ids.length;
  if (n < 2) return false;
  const lists = listsOf(constraints);
  if (lists === null || completeMatching(lists) === null) return false;
  if (!isShaped(constraints) || n > MAX_EXACT_STRUCTURE) return true;
  return shapedAssignment(lists, constraints, null) !== null;
}

/**
 * Draws an assignment under the constraints, none exactly when they admit none: the randomised
 * search within its budget, the structural rules checked as each pair is placed; when the search
 * gives up on constraints that admit an assignment, one drawn by a method that cannot fail.
 */
export function drawUnder(constraints: Constraints, random: RandomSource = secureRandom): Assignment | null {
  const { ids } = constraints;
  if (ids.length < 2) return null;
  const lists = listsOf(constraints);
  if (lists === null || completeMatching(lists) === null) return null;
  const shaped = isShaped(constraints);
  const exact = shaped && ids.length <= MAX_EXACT_STRUCTURE;
  if (exact && shapedAssignment(lists, constraints, null) === null) return null;
  return searchThenFallBack(constraints, lists, random);
}

/** The search, then the fallback, on constraints already known to admit an assignment. */
function searchThenFallBack(
  constraints: Constraints,
  lists: readonly Int32Array[],
  random: RandomSource,
): Assignment | null {
  const { ids } = constraints;
  const found = search(ids, lists, random, MAX_SEARCH_STEPS, constraints);
  return found ?? drawnWithoutSearch(constraints, lists, random);
}

function drawnWithoutSearch(
  constraints: Constraints,
  lists: readonly Int32Array[],
  random: RandomSource,
): Assignment | null {
  const shaped = isShaped(constraints);
  if (shaped && constraints.ids.length > MAX_EXACT_STRUCTURE) return null;
  const drawn = shaped ? shapedAssignment(lists, constraints, random) : matchingAssignment(lists, random);
  return drawn === null ? null : toAssignment(constraints.ids, drawn);
}

/**
 * The draw that follows a search out of steps, alone: an assignment drawn without search, none
 * exactly when the constraints admit none. Lets tests check it on every kind of group.
 */
export function fallbackAssignment(constraints: Constraints, random: RandomSource = secureRandom): Assignment | null {
  if (constraints.ids.length < 2) return null;
  const lists = listsOf(constraints);
  if (lists === null || completeMatching(lists) === null) return null;
  return drawnWithoutSearch(constraints, lists, random);
}

/**
 * A drawer for many draws under the same constraints, for estimating how they fall: the checks
 * that do not depend on the random source are made once. Null when no assignment exists.
 */
export function repeatedDrawer(constraints: Constraints): ((random: RandomSource) => Assignment | null) | null {
  if (!admits(constraints)) return null;
  const lists = listsOf(constraints)!;
  return (random) => searchThenFallBack(constraints, lists, random);
}

/**
 * The search alone under the constraints, with a chosen budget: lets the benchmark time a full
 * budget with the structural rules.
 */
export function searchUnder(
  constraints: Constraints,
  random: RandomSource = secureRandom,
  maxSteps: number = MAX_SEARCH_STEPS,
): Assignment | null {
  if (constraints.ids.length < 2) return null;
  const lists = listsOf(constraints);
  return lists === null ? null : search(constraints.ids, lists, random, maxSteps, constraints);
}

/**
 * True when the assignment honours every constraint: `verifyAssignment` of the pairs, then no
 * two participants drawing each other and a single circle, when asked.
 */
export function honours(constraints: Constraints, assignment: Assignment): boolean {
  const { ids } = constraints;
  if (!verifyAssignment(ids, assignment, forbiddenOf(constraints))) return false;
  if (constraints.noMutual && ids.some((giver) => assignment[assignment[giver]!] === giver)) return false;
  if (constraints.singleLoop && ids.length > 0) {
    let length = 0;
    let at = ids[0]!;
    do {
      at = assignment[at]!;
      length++;
    } while (at !== ids[0] && length <= ids.length);
    if (length !== ids.length) return false;
  }
  return true;
}

/**
 * True when the constraints admit assignments and all of them give some giver the same receiver.
 * Exact for the pair rules; under structural rules it answers false, and the privacy estimate
 * (privacy.ts), which sees every guessable receiver, speaks for them.
 */
export function forcesPair(constraints: Constraints): boolean {
  if (isShaped(constraints)) return false;
  return hasForcedPair(constraints.ids, forbiddenOf(constraints));
}
