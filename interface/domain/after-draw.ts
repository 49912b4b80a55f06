// SPDX-License-Identifier: MIT
// Changing a drawn group without drawing it again: someone leaves, and the fewest givers possible
// get a new receiver; someone joins, and three givers get a new receiver, so that none of them can
// work out whom anyone else now gives to (see `repairAfterArrival`). Both keep every rule of the
// group: the pairs it allows, and the shape its draws must have (no two people drawing each other,
// one single loop through everyone). The searches that may run long give the interface back now
// and then: they are generators, run whole or in slices.
import { secureRandom, shuffleInPlace, type Assignment, type RandomSource } from "./engine.ts";

/** True when that giver may draw that receiver under the group's rules (never oneself). */
export type AllowedTest = (giver: string, receiver: string) => boolean;

/** The shape every assignment of the group must have, beyond the pairs it allows. */
export interface DrawStructure {
  /** No two participants draw each other. */
  noMutualPairs?: boolean;
  /** The assignment is one single loop through every participant. */
  singleLoop?: boolean;
}

/** An assignment changed after the draw, and the givers already drawn whose receiver changed. */
export interface Repair {
  assignment: Assignment;
  /** Givers of the previous assignment, still in the group, whose receiver is not the same. */
  changed: string[];
}

/**
 * The rule an arrival's repair keeps so that no giver told of a change can name another pair: the
 * newcomer never takes over the receiver their own giver had, and at least `minChanges` givers of
 * the previous draw change.
 */
export interface ArrivalRule {
  newcomer: string;
  minChanges: number;
}

/**
 * Work that hands control back between slices: each `yield` is a point where it may pause. The
 * value it returns is its answer.
 */
export type Sliced<T> = Generator<void, T, void>;

/** Runs sliced work to its end at once. */
export function runWhole<T>(work: Sliced<T>): T {
  for (;;) {
    const next = work.next();
    if (next.done === true) return next.value;
  }
}

/** Longest stretch of sliced work between two tasks, in milliseconds: half a frame. */
export const SLICE_MS = 8;

/**
 * Runs sliced work in stretches of at most about `sliceMs`, each in its own task, so that the
 * interface draws and answers between two of them.
 */
export async function runInSlices<T>(
  work: Sliced<T>,
  sliceMs: number = SLICE_MS,
  pause: () => Promise<void> = nextTask,
): Promise<T> {
  let started = performance.now();
  for (;;) {
    const next = work.next();
    if (next.done === true) return next.value;
    if (performance.now() - started >= sliceMs) {
      await pause();
      started = performance.now();
    }
  }
}

function nextTask(): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, 0));
}

/** Nodes of a repair search between two points where it may pause. */
const NODES_PER_PAUSE = 64;

/**
 * Most nodes one repair search may visit. The search is exact within it; the bound is far above
 * what the largest group needs and keeps a pathological group from holding the interface.
 */
export const MAX_REPAIR_STEPS = 400000;

/** True when the assignment covers the ids, is a permutation, and keeps every rule. */
export function keepsRules(
  ids: readonly string[],
  assignment: Assignment,
  allowed: AllowedTest,
  structure: DrawStructure = {},
): boolean {
  const known = new Set(ids);
  const receivers = new Set<string>();
  for (const giver of ids) {
    if (!Object.hasOwn(assignment, giver)) return false;
    const receiver = assignment[giver]!;
    if (!known.has(receiver) || receiver === giver || !allowed(giver, receiver)) return false;
    if (structure.noMutualPairs === true && assignment[receiver] === giver) return false;
    receivers.add(receiver);
  }
  if (receivers.size !== ids.length) return false;
  if (structure.singleLoop === true && ids.length > 0) {
    let steps = 1;
    for (let at = assignment[ids[0]!]!; at !== ids[0]; at = assignment[at]!) steps++;
    if (steps !== ids.length) return false;
  }
  return true;
}

/**
 * The assignment of `ids` that keeps every rule and changes the receivers of the fewest givers of
 * `previous` (a giver absent from `previous`, a newcomer, is not counted), or null when no
 * assignment keeps the rules. Exact: the number of changes tried grows from the least that the
 * previous assignment forces, and every assignment with that many changes is searched before one
 * more is allowed. Among the repairs of that size the one given is found in a random order. With
 * an arrival's rule, only the assignments that keep it count, and the fewest changes among them.
 */
export function smallestRepair(
  ids: readonly string[],
  previous: Readonly<Assignment>,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
  rule?: ArrivalRule,
): Repair | null {
  return runWhole(repairSearch(ids, previous, allowed, structure, random, rule));
}

/** `smallestRepair` as sliced work: it pauses every few dozen nodes of its search. */
export function* repairSearch(
  ids: readonly string[],
  previous: Readonly<Assignment>,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
  rule?: ArrivalRule,
): Sliced<Repair | null> {
  const n = ids.length;
  if (n < 2) return null;
  const index = new Map(ids.map((id, i) => [id, i]));
  // The receiver each giver keeps at no cost (−1: none, it must change or is new), and the one
  // each giver had, allowed or not (−1: a newcomer, or a receiver who left).
  const kept = new Int32Array(n).fill(-1);
  const before = new Int32Array(n).fill(-1);
  const counted = new Uint8Array(n);
  const lists: number[][] = [];
  for (let g = 0; g < n; g++) {
    const giver = ids[g]!;
    const list: number[] = [];
    for (let r = 0; r < n; r++) if (r !== g && allowed(giver, ids[r]!)) list.push(r);
    if (list.length === 0) return null;
    lists.push(list);
    if (Object.hasOwn(previous, giver)) {
      counted[g] = 1;
      const had = index.get(previous[giver]!);
      if (had !== undefined) before[g] = had;
      if (had !== undefined && list.includes(had)) kept[g] = had;
    }
  }
  const newcomer = rule === undefined ? -1 : (index.get(rule.newcomer) ?? -1);
  const minChanges = rule?.minChanges ?? 0;

  // Givers with the fewest choices first, ties in random order.
  const order = shuffleInPlace(
    Array.from({ length: n }, (_, i) => i),
    random,
  ).sort((x, y) => lists[x]!.length - lists[y]!.length);
  // How many counted givers stand at position k or later: the most changes still possible.
  const countedFrom = new Int32Array(n + 1);
  for (let p = n - 1; p >= 0; p--) countedFrom[p] = countedFrom[p + 1]! + counted[order[p]!]!;
  const receiverOf = new Int32Array(n).fill(-1);
  const giverOf = new Int32Array(n).fill(-1);
  let steps = 0;

  // Whether the givers from position k on can still all be given a free receiver (a matching).
  const matchable = (k: number): boolean => {
    const holder = Int32Array.from(giverOf);
    const seen = new Int32Array(n);
    let round = 0;
    const augment = (g: number): boolean => {
      for (const r of lists[g]!) {
        if (seen[r] === round) continue;
        seen[r] = round;
        const h = holder[r]!;
        if (h === -1 || (receiverOf[h] === -1 && augment(h))) {
          holder[r] = g;
          return true;
        }
      }
      return false;
    };
    for (let p = k; p < n; p++) {
      round++;
      if (!augment(order[p]!)) return false;
    }
    return true;
  };

  // Whether giving r to g keeps the shape: no mutual pair, no loop closed before everyone is in;
  // and the arrival's rule: the newcomer never gets the receiver their giver had.
  const shapeAllows = (g: number, r: number): boolean => {
    if (structure.noMutualPairs === true && receiverOf[r] === g) return false;
    if (structure.singleLoop === true) {
      let length = 1;
      let at = r;
      while (at !== g && receiverOf[at] !== -1) {
        at = receiverOf[at]!;
        length++;
      }
      if (at === g && length < n) return false;
    }
    if (newcomer !== -1) {
      if (g === newcomer && giverOf[newcomer] !== -1 && before[giverOf[newcomer]!] === r) return false;
      if (r === newcomer && receiverOf[newcomer] !== -1 && before[g] === receiverOf[newcomer]) return false;
    }
    return true;
  };

  // The changes the givers from position k on must make at least: those whose kept receiver is
  // gone to someone else.
  const forcedFrom = (k: number): number => {
    let forced = 0;
    for (let p = k; p < n; p++) {
      const g = order[p]!;
      if (counted[g] === 1 && (kept[g] === -1 || giverOf[kept[g]!] !== -1)) forced++;
    }
    return forced;
  };

  let exhausted = false;
  function* place(k: number, changes: number, budget: number): Generator<void, boolean, void> {
    if (k === n) return changes >= minChanges;
    if (++steps > MAX_REPAIR_STEPS) {
      exhausted = true;
      return false;
    }
    if (steps % NODES_PER_PAUSE === 0) yield;
    if (changes + forcedFrom(k) > budget || changes + countedFrom[k]! < minChanges || !matchable(k)) return false;
    const g = order[k]!;
    const keep = kept[g]!;
    const tries: number[] = [];
    if (keep !== -1 && giverOf[keep] === -1) tries.push(keep);
    const others = lists[g]!.filter((r) => r !== keep && giverOf[r] === -1);
    // A counted giver who changes spends one of the budget; a newcomer spends nothing.
    if (counted[g] === 0 || changes < budget) tries.push(...shuffleInPlace(others, random));
    for (const r of tries) {
      if (!shapeAllows(g, r)) continue;
      receiverOf[g] = r;
      giverOf[r] = g;
      const cost = counted[g] === 1 && r !== keep ? 1 : 0;
      if (yield* place(k + 1, changes + cost, budget)) return true;
      receiverOf[g] = -1;
      giverOf[r] = -1;
      if (exhausted) return false;
    }
    return false;
  }

  const found = (): Repair => {
    const assignment: Assignment = Object.fromEntries(ids.map((giver, g) => [giver, ids[receiverOf[g]!]!]));
    const changed = ids.filter((giver, g) => counted[g] === 1 && receiverOf[g] !== before[g]);
    return { assignment, changed };
  };
  const clear = () => {
    receiverOf.fill(-1);
    giverOf.fill(-1);
  };

  // Any assignment at all first: when there is none the search ends here, and when there is one
  // its changes bound the smaller repairs still worth looking for.
  const least = Math.max(forcedFrom(0), minChanges);
  if (!(yield* place(0, 0, n))) return null;
  let best = found();
  for (let budget = least; budget < best.changed.length; budget++) {
    clear();
    if (yield* place(0, 0, budget)) {
      best = found();
      break;
    }
    if (exhausted) break;
  }
  return keepsRules(ids, best.assignment, allowed, structure) && keepsArrivalRule(previous, best, rule) ? best : null;
}

/** True when a repair keeps the arrival's rule (always, without one). */
export function keepsArrivalRule(previous: Readonly<Assignment>, repair: Repair, rule?: ArrivalRule): boolean {
  if (rule === undefined) return true;
  const giver = Object.keys(repair.assignment).find((id) => repair.assignment[id] === rule.newcomer);
  const taken =
    giver !== undefined && Object.hasOwn(previous, giver) && previous[giver] === repair.assignment[rule.newcomer];
  return !taken && repair.changed.length >= rule.minChanges;
}

/**
 * The draw after `leaving` left: the giver who had them gives to the one they had, when the rules
 * allow it; otherwise the smallest repair. Null when the remaining group admits no assignment.
 * Sliced work: with no repair to find, its search may run long.
 */
export function* departureSearch(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  leaving: string,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
): Sliced<Repair | null> {
  const remaining = ids.filter((id) => id !== leaving);
  const previous: Assignment = {};
  for (const giver of remaining) if (Object.hasOwn(pairs, giver)) previous[giver] = pairs[giver]!;
  return yield* repairSearch(remaining, previous, allowed, structure, random);
}

/** `departureSearch` run whole. */
export function repairAfterDeparture(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  leaving: string,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
): Repair | null {
  return runWhole(departureSearch(ids, pairs, leaving, allowed, structure, random));
}

/** The fewest givers of the previous draw that an arrival changes. */
export const ARRIVAL_CHANGES = 3;

/**
 * The rotations that place `newcomer` while changing exactly three givers: a giver G now gives to
 * the newcomer, who takes the receiver that another giver X had; X takes the receiver of a third
 * giver Y, and Y takes G's. Each as [G, X, Y], keeping every rule, in the order of `ids`.
 *
 * Why three and not the newcomer spliced after one giver: G, told that they now give to the
 * newcomer, would know that the newcomer gives to G's former receiver. With two changed givers
 * (G to the newcomer, the newcomer to X's former receiver, X to G's) X would know that the
 * newcomer took X's former receiver. With three, each of X and Y knows only that their former
 * receiver went to the newcomer or to another changed giver, and G only that the newcomer does not
 * give to G's former receiver.
 */
export function arrivalRotations(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  newcomer: string,
  allowed: AllowedTest,
  structure: DrawStructure = {},
): [string, string, string][] {
  const givers = ids.filter((id) => id !== newcomer && Object.hasOwn(pairs, id) && pairs[id] !== newcomer);
  const previous: Assignment = {};
  for (const giver of givers) previous[giver] = pairs[giver]!;
  const all = [...givers, newcomer];
  const rotations: [string, string, string][] = [];
  for (const g of givers) {
    if (!allowed(g, newcomer)) continue;
    for (const x of givers) {
      if (x === g || !allowed(newcomer, previous[x]!)) continue;
      for (const y of givers) {
        if (y === g || y === x || !allowed(x, previous[y]!) || !allowed(y, previous[g]!)) continue;
        const assignment: Assignment = {
          ...previous,
          [g]: newcomer,
          [newcomer]: previous[x]!,
          [x]: previous[y]!,
          [y]: previous[g]!,
        };
        if (keepsRules(all, assignment, allowed, structure)) rotations.push([g, x, y]);
      }
    }
  }
  return rotations;
}

/**
 * The draw after `newcomer` joined (`ids` already holds them): one of the rotations of
 * `arrivalRotations`, chosen with equal chances, so that three givers change; when none keeps the
 * rules, the smallest repair that keeps the arrival's rule (the newcomer never takes over the
 * receiver their giver had, at least three givers changed). Null when there is none: the
 * organizer then draws again for everyone. Sliced work, for that search.
 */
export function* arrivalSearch(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  newcomer: string,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
): Sliced<Repair | null> {
  const existing = ids.filter((id) => id !== newcomer);
  const previous: Assignment = {};
  for (const giver of existing) if (Object.hasOwn(pairs, giver)) previous[giver] = pairs[giver]!;
  const rotations = arrivalRotations(ids, previous, newcomer, allowed, structure);
  if (rotations.length > 0) {
    const [g, x, y] = rotations[Math.floor(random() * rotations.length)]!;
    const assignment: Assignment = {
      ...previous,
      [g]: newcomer,
      [newcomer]: previous[x]!,
      [x]: previous[y]!,
      [y]: previous[g]!,
    };
    // The order of `ids`, as every other repair gives it.
    return { assignment, changed: existing.filter((giver) => giver === g || giver === x || giver === y) };
  }
  yield;
  return yield* repairSearch(ids, previous, allowed, structure, random, { newcomer, minChanges: ARRIVAL_CHANGES });
}

/** `arrivalSearch` run whole. */
export function repairAfterArrival(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  newcomer: string,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
): Repair | null {
  return runWhole(arrivalSearch(ids, pairs, newcomer, allowed, structure, random));
}
