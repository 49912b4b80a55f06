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

/**
 * Most runs of the placing procedure one search without look-ahead may make (`findAssignment`,
 * `searchAssignment`); the draw's search has its own, `LOOKAHEAD_SEARCH_STEPS`.
 */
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

/**
 * Puts the elements of `list` in random order where they stand (Fisher–Yates from the end), and
 * gives `list` back. Every shuffle of the draws goes through here, so that they read the random
 * source in one way.
 */
export function shuffleInPlace<L extends { length: number; [index: number]: unknown }>(
  list: L,
  random: RandomSource = secureRandom,
): L {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    const held = list[i];
    list[i] = list[j];
    list[j] = held;
  }
  return list;
}

/** A new list with the elements of `list` in random order. */
export function shuffled<T>(list: readonly T[], random: RandomSource = secureRandom): T[] {
  return shuffleInPlace(list.slice(), random);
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

const NO_LISTS: readonly Int32Array[] = [];
// Made once for the lists of many draws.
const giversOfLists = new WeakMap<readonly Int32Array[], readonly Int32Array[]>();

/** For each receiver (by index), the givers whose lists hold it. */
function receiversToGivers(lists: readonly Int32Array[]): readonly Int32Array[] {
  const known = giversOfLists.get(lists);
  if (known !== undefined) return known;
  const givers: number[][] = lists.map(() => []);
  lists.forEach((list, giver) => list.forEach((receiver) => givers[receiver]!.push(giver)));
  const made = givers.map((list) => Int32Array.from(list));
  giversOfLists.set(lists, made);
  return made;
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
 * Where a search stands after `run`: the receiver of each giver by index once found; "none" once
 * every way has been tried (no assignment exists); "spent" once past its budget; "paused" when
 * the steps allowed to this run are used up and it can go on.
 */
export type SearchState = Int32Array | "none" | "spent" | "paused";

/** A search that goes on in pieces of a given number of steps. */
interface SearchRun {
  run(steps: number): SearchState;
}

/**
 * The backtracking search itself, on candidate lists that are all non-empty. The random source is
 * read exactly as the shuffles of the search order and of each candidate list require, so that a
 * fixed source always gives the same assignment.
 *
 * With `matching` (a complete matching of the lists: the receiver of each giver) the search looks
 * ahead: a candidate is tried only when the givers still open can all be given receivers after
 * it, which the matching, rerouted along one alternating path, tells at the cost of one walk of
 * the lists. Without structural rules such a search never takes a choice back, so that a choice
 * that can only fail is never explored (that is what spends the budget of a search without it);
 * each receiver is still the first of the shuffled list that leads to an assignment.
 */
function startSearch(
  lists: readonly Int32Array[],
  random: RandomSource,
  maxSteps: number,
  structure: Structure = NO_STRUCTURE,
  matching: Int32Array | null = null,
): SearchRun {
  const n = lists.length;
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

  // The look-ahead's complete matching: placed givers hold their receivers, and a giver released
  // keeps its receiver in it, which is still a matching of the whole lists.
  const mate = matching === null ? null : matching.slice();
  const holder = new Int32Array(n);
  if (mate !== null) for (let g = 0; g < n; g++) holder[mate[g]!] = g;
  const seen = new Int32Array(n);
  let walk = 0;
  // An alternating path from the open giver h to the receiver `free`, through receivers not
  // taken and pairs the structural rules allow once `placed` pairs are placed; the matching is
  // rerouted along it when there is one.
  const reroute = (h: number, free: number, placed: number): boolean => {
    for (const x of lists[h]!) {
      if (taken[x] === 1 || seen[x] === walk || (shaped && breaks(h, x, placed))) continue;
      seen[x] = walk;
      if (x === free || reroute(holder[x]!, free, placed)) {
        mate![h] = x;
        holder[x] = h;
        return true;
      }
    }
    return false;
  };
  // With the (placed)th pair just placed, giver → receiver: whether the open givers can still all
  // be given receivers. The matching is made to hold that pair, then to leave out the one pair of
  // an open giver that the new pair forbids: the mutual pair receiver → giver, or the pair that
  // would close the joined path early. On success the matching holds only pairs allowed now; on
  // failure it still holds only pairs allowed before the new pair.
  const keepsMatching = (giver: number, receiver: number, placed: number): boolean => {
    if (mate![giver] !== receiver) {
      walk++;
      if (!reroute(holder[receiver]!, mate![giver]!, placed)) return false;
      mate![giver] = receiver;
      holder[receiver] = giver;
    }
    if (noMutual && receiverOfGiver[receiver] === -1 && mate![receiver] === giver) {
      walk++;
      if (!reroute(receiver, giver, placed)) return false;
    }
    if (singleLoop && placed < n) {
      const start = joinedStart[placed - 1]!;
      const end = joinedEnd[placed - 1]!;
      if (mate![end] === start && breaks(end, start, placed)) {
        walk++;
        if (!reroute(end, start, placed)) return false;
      }
      return pathsConnected(placed);
    }
    return true;
  };
  // One circle through everyone needs every path of placed pairs to lead to every other: each
  // path, known by its end (an open giver), leads to those whose start its end may draw. True
  // when, from one path, every path is reached both following and against those links.
  const predecessors = singleLoop && matching !== null ? receiversToGivers(lists) : NO_LISTS;
  const reached = new Int32Array(n);
  const stack = new Int32Array(n);
  let reach = 0;
  const pathsConnected = (placed: number): boolean => {
    const open = n - placed;
    if (open <= 1) return true;
    let root = 0;
    while (receiverOfGiver[root] !== -1) root++;
    for (const forward of [true, false]) {
      reach++;
      reached[root] = reach;
      stack[0] = root;
      let size = 1;
      let count = 1;
      while (size > 0) {
        const end = stack[--size]!;
        const start = pathStart[end]!;
        const next = forward ? lists[end]! : predecessors[start]!;
        for (const other of next) {
          // Forward: a receiver the end may draw, the start of another path. Against: a giver
          // that may draw this path's start, the end of another path.
          const linked = forward ? (taken[other] === 1 || other === start ? -1 : pathEnd[other]!) : other;
          if (linked < 0 || reached[linked] === reach) continue;
          if (!forward && (receiverOfGiver[linked] !== -1 || linked === end)) continue;
          reached[linked] = reach;
          stack[size++] = linked;
          count++;
        }
      }
      if (count < open) return false;
    }
    return true;
  };
  // Places the (k + 1)th pair, and takes it back.
  const place = (at: number, giver: number, receiver: number) => {
    taken[receiver] = 1;
    receiverAt[at] = receiver;
    if (shaped) {
      receiverOfGiver[giver] = receiver;
      const start = pathStart[giver]!;
      const end = pathEnd[receiver]!;
      joinedStart[at] = start;
      joinedEnd[at] = end;
      pathEnd[start] = end;
      pathStart[end] = start;
    }
  };
  const release = (at: number) => {
    taken[receiverAt[at]!] = 0;
    if (shaped) {
      const released = order[at]!;
      receiverOfGiver[released] = -1;
      pathEnd[joinedStart[at]!] = released;
      pathStart[joinedEnd[at]!] = receiverAt[at]!;
    }
  };

  let steps = 0;
  let k = 0;
  let state: SearchState = "paused";

  const run = (allowed: number): SearchState => {
    if (state !== "paused") return state;
    const pauseAt = steps + allowed;
    placing: for (;;) {
      if (k === n) {
        const receiverOf = new Int32Array(n);
        for (let p = 0; p < n; p++) receiverOf[order[p]!] = receiverAt[p]!;
        return (state = receiverOf);
      }
      if (steps >= pauseAt) return "paused";
      // Once past the budget every later placing run fails at once and consumes no random value,
      // so the search can stop here with the same answer.
      if (++steps > maxSteps) return (state = "spent");

      // The shuffle of `shuffled`, done in place in this position's own buffer.
      const candidates = shuffledAt[k]!;
      const list = lists[order[k]!]!;
      for (let i = 0; i < list.length; i++) candidates[i] = list[i]!;
      shuffleInPlace(candidates, random);
      cursor[k] = 0;

      for (;;) {
        const here = shuffledAt[k]!;
        const giver = order[k]!;
        let c = cursor[k]!;
        while (c < here.length) {
          const receiver = here[c++]!;
          if (taken[receiver] === 1 || (shaped && breaks(giver, receiver, k))) continue;
          place(k, giver, receiver);
          if (mate === null || keepsMatching(giver, receiver, k + 1)) {
            cursor[k] = c;
            k++;
            continue placing;
          }
          release(k);
        }
        // No candidate left at this position: give the previous giver's receiver back and let it
        // try its next one.
        if (k === 0) return (state = "none");
        k--;
        release(k);
      }
    }
  };
  return { run };
}

/** The search without look-ahead, run to its end: the assignment, or null when it found none. */
function search(
  ids: readonly string[],
  lists: readonly Int32Array[],
  random: RandomSource,
  maxSteps: number,
  structure: Structure = NO_STRUCTURE,
): Assignment | null {
  const found = startSearch(lists, random, maxSteps, structure).run(Infinity);
  return found instanceof Int32Array ? toAssignment(ids, found) : null;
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
 * A table over sets of participants that is filled set by set, in pieces, and then gives
 * assignments drawn from it.
 */
interface SetTable {
  /** Fills up to `sets` more sets of the table; true once it is complete. */
  advance(sets: number): boolean;
  /**
   * Once complete: an assignment drawn with the random source, or null when none exists; with a
   * null source only whether one exists (a non-null answer then holds no assignment).
   */
  draw(random: RandomSource | null): Int32Array | null;
}

/**
 * A single circle through everyone (a Hamiltonian cycle): the ends of the paths from participant
 * 0 through each set, set by set, then one circle walked back from the full set with random
 * choices among the ends that lead there.
 */
function singleCircleTable(lists: readonly Int32Array[]): SetTable {
  const n = lists.length;
  const { succ, pred } = masksOf(lists);
  const full = (1 << n) - 1;
  const ends = new Int32Array(1 << n);
  ends[1] = 1;
  let set = 1;
  return {
    advance(sets) {
      for (let done = 0; set <= full && done < sets; set += 2, done++) {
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
      return set > full;
    },
    draw(random) {
      const closing = ends[full]! & pred[0]! & ~1;
      if (closing === 0) return null;
      const receiverOf = new Int32Array(n).fill(-1);
      if (random === null) return receiverOf;
      let at = randomBit(closing, random);
      receiverOf[at] = 0;
      for (let rest = full; at !== 0;) {
        const before = rest ^ (1 << at);
        const previous = randomBit(ends[before]! & pred[at]!, random);
        receiverOf[previous] = at;
        rest = before;
        at = previous;
      }
      return receiverOf;
    },
  };
}

/**
 * Circles of three or more covering everyone (no one drawing the one who draws them). Circles
 * are built one after the other, each from the lowest participant not yet in one: `closed[set]`
 * when the set is covered by circles; `two`/`more[set·n + s]` the ends of the open path from s
 * through the rest of the set (two participants, or more). One assignment is walked back from
 * the full set.
 */
function circlesOfThreeTable(lists: readonly Int32Array[]): SetTable {
  const n = lists.length;
  const { succ, pred } = masksOf(lists);
  const full = (1 << n) - 1;
  const closed = new Uint8Array(1 << n);
  const two = new Int32Array((1 << n) * n);
  const more = new Int32Array((1 << n) * n);
  closed[0] = 1;
  let set = 0;
  return {
    advance(sets) {
      for (let done = 0; set <= full && done < sets; set++, done++) {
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
      return set > full;
    },
    draw(random) {
      if (closed[full] === 0) return null;
      const receiverOf = new Int32Array(n).fill(-1);
      if (random === null) return receiverOf;
      for (let rest = full; rest !== 0;) {
        // The circle closed last: a start s and an end that may draw s.
        const starts: number[] = [];
        for (let s = 0; s < n; s++) if ((more[rest * n + s]! & pred[s]!) !== 0) starts.push(s);
        const s = starts[Math.floor(random() * starts.length)]!;
        let at = randomBit(more[rest * n + s]! & pred[s]!, random);
        receiverOf[at] = s;
        let path = rest;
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
          rest = before ^ (1 << previous) ^ (1 << s);
          break;
        }
      }
      return receiverOf;
    },
  };
}

/** The table of the assignments under the structural rules (asked for at least one). */
function shapedTable(lists: readonly Int32Array[], structure: Structure): SetTable {
  if (structure.singleLoop && structure.noMutual && lists.length === 2) {
    return { advance: () => true, draw: () => null };
  }
  return structure.singleLoop ? singleCircleTable(lists) : circlesOfThreeTable(lists);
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
  const table = shapedTable(lists, structure);
  table.advance(Infinity);
  return table.draw(random);
}

/**
 * Steps the exact check gives the search that looks ahead before it builds the table over sets
 * instead (some milliseconds for no mutual pairs among fifteen): the search nearly always finds
 * an assignment, or proves there is none, within a few steps a giver.
 */
const ADMITS_SEARCH_STEPS = 2000;

/** True when the constraints admit an assignment: an exact check. */
export function admits(constraints: Constraints): boolean {
  const n = constraints.ids.length;
  if (n < 2) return false;
  const lists = listsOf(constraints);
  const matching = lists === null ? null : completeMatching(lists);
  if (lists === null || matching === null) return false;
  if (!isShaped(constraints) || n > MAX_EXACT_STRUCTURE) return true;
  const searched = startSearch(lists, secureRandom, ADMITS_SEARCH_STEPS, constraints, matching).run(Infinity);
  if (searched !== "spent") return searched !== "none";
  return shapedAssignment(lists, constraints, null) !== null;
}

/**
 * Most steps of the search that looks ahead. Without structural rules it never takes a choice
 * back; with them a rare group can still lead it astray, and a step costs more than one of the
 * search without look-ahead: a smaller budget keeps such a draw, table included, within tens of
 * milliseconds.
 */
export const LOOKAHEAD_SEARCH_STEPS = 5000;

/** A draw that goes on in pieces, so that many draws can be spread out without blocking. */
export interface PendingDraw {
  /**
   * Goes on for at most `work` units (steps of the search, or sets of the table drawn from once
   * the search has given up): the assignment, null when none exists, undefined while unfinished.
   */
  advance(work: number): Assignment | null | undefined;
}

/**
 * A drawer for many draws under the same constraints: the checks that do not depend on the
 * random source are made once, and so is the table of the draw without search, the first time a
 * search gives up. Null when no complete matching exists (and so no assignment).
 *
 * Each draw is the search that looks ahead, within its budget, the structural rules checked as
 * each pair is placed; when it gives up, an assignment drawn by a method that cannot fail. None
 * exactly when the constraints admit none: the search answers none only once it has tried every
 * way, and the draw without search only when its table holds none.
 */
export function repeatedDrawer(constraints: Constraints): ((random: RandomSource) => PendingDraw) | null {
  const { ids } = constraints;
  const n = ids.length;
  if (n < 2) return null;
  const lists = listsOf(constraints);
  const matching = lists === null ? null : completeMatching(lists);
  if (lists === null || matching === null) return null;
  const shaped = isShaped(constraints);
  let table: SetTable | null = null;
  let tableComplete = false;
  return (random) => {
    const search = startSearch(lists, random, LOOKAHEAD_SEARCH_STEPS, constraints, matching);
    let searching = true;
    return {
      advance(work) {
        if (searching) {
          const state = search.run(work);
          if (state === "paused") return undefined;
          if (state instanceof Int32Array) return toAssignment(ids, state);
          if (state === "none") return null;
          searching = false;
        }
        if (!shaped) {
          const drawn = matchingAssignment(lists, random);
          return drawn === null ? null : toAssignment(ids, drawn);
        }
        if (n > MAX_EXACT_STRUCTURE) return null;
        table ??= shapedTable(lists, constraints);
        if (!tableComplete && !(tableComplete = table.advance(work))) return undefined;
        const drawn = table.draw(random);
        return drawn === null ? null : toAssignment(ids, drawn);
      },
    };
  };
}

/** Draws an assignment under the constraints at once (`repeatedDrawer`), none exactly when they admit none. */
export function drawUnder(constraints: Constraints, random: RandomSource = secureRandom): Assignment | null {
  const drawer = repeatedDrawer(constraints);
  return drawer === null ? null : drawer(random).advance(Infinity)!;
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
 * The search of the draw alone (it looks ahead) under the constraints, with a chosen budget:
 * lets the benchmark time a full budget with the structural rules. Null when it finds none.
 */
export function searchUnder(
  constraints: Constraints,
  random: RandomSource = secureRandom,
  maxSteps: number = LOOKAHEAD_SEARCH_STEPS,
): Assignment | null {
  if (constraints.ids.length < 2) return null;
  const lists = listsOf(constraints);
  const matching = lists === null ? null : completeMatching(lists);
  if (lists === null || matching === null) return null;
  const found = startSearch(lists, random, maxSteps, constraints, matching).run(Infinity);
  return found instanceof Int32Array ? toAssignment(constraints.ids, found) : null;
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
