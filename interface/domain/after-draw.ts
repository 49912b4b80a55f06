// SPDX-License-Identifier: MIT
// Changing a drawn group without drawing it again: someone leaves, and the fewest givers possible
// get a new receiver; someone joins, and is spliced in between one giver and that giver's
// receiver, the giver chosen at random among those the group's rules allow. Both keep every rule
// of the group: the pairs it allows, and the shape its draws must have (no two people drawing
// each other, one single loop through everyone).
import { secureRandom, type Assignment, type RandomSource } from "./engine.ts";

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

function shuffleInPlace<T>(list: T[], random: RandomSource): T[] {
  for (let i = list.length - 1; i > 0; i--) {
    const j = Math.floor(random() * (i + 1));
    const held = list[i]!;
    list[i] = list[j]!;
    list[j] = held;
  }
  return list;
}

/**
 * The assignment of `ids` that keeps every rule and changes the receivers of the fewest givers of
 * `previous` (a giver absent from `previous`, a newcomer, is not counted), or null when no
 * assignment keeps the rules. Exact: the number of changes tried grows from the least that the
 * previous assignment forces, and every assignment with that many changes is searched before one
 * more is allowed. Among the repairs of that size the one given is found in a random order.
 */
export function smallestRepair(
  ids: readonly string[],
  previous: Readonly<Assignment>,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
): Repair | null {
  const n = ids.length;
  if (n < 2) return null;
  const index = new Map(ids.map((id, i) => [id, i]));
  // The receiver each giver keeps at no cost (−1: none, it must change or is new).
  const kept = new Int32Array(n).fill(-1);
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
      const before = index.get(previous[giver]!);
      if (before !== undefined && list.includes(before)) kept[g] = before;
    }
  }

  // Givers with the fewest choices first, ties in random order.
  const order = shuffleInPlace(
    Array.from({ length: n }, (_, i) => i),
    random,
  ).sort((x, y) => lists[x]!.length - lists[y]!.length);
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

  // Whether giving r to g keeps the shape: no mutual pair, no loop closed before everyone is in.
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
  const place = (k: number, changes: number, budget: number): boolean => {
    if (k === n) return true;
    if (++steps > MAX_REPAIR_STEPS) {
      exhausted = true;
      return false;
    }
    if (changes + forcedFrom(k) > budget || !matchable(k)) return false;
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
      if (place(k + 1, changes + cost, budget)) return true;
      receiverOf[g] = -1;
      giverOf[r] = -1;
      if (exhausted) return false;
    }
    return false;
  };

  const found = (): Repair => {
    const assignment: Assignment = Object.fromEntries(ids.map((giver, g) => [giver, ids[receiverOf[g]!]!]));
    const changed = ids.filter((giver, g) => counted[g] === 1 && receiverOf[g] !== index.get(previous[giver]!));
    return { assignment, changed };
  };
  const clear = () => {
    receiverOf.fill(-1);
    giverOf.fill(-1);
  };

  // Any assignment at all first: when there is none the search ends here, and when there is one
  // its changes bound the smaller repairs still worth looking for.
  const least = forcedFrom(0);
  if (!place(0, 0, n)) return null;
  let best = found();
  for (let budget = least; budget < best.changed.length; budget++) {
    clear();
    if (place(0, 0, budget)) {
      best = found();
      break;
    }
    if (exhausted) break;
  }
  return keepsRules(ids, best.assignment, allowed, structure) ? best : null;
}

/**
 * The draw after `leaving` left: the giver who had them gives to the one they had, when the rules
 * allow it; otherwise the smallest repair. Null when the remaining group admits no assignment.
 */
export function repairAfterDeparture(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  leaving: string,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
): Repair | null {
  const remaining = ids.filter((id) => id !== leaving);
  const previous: Assignment = {};
  for (const giver of remaining) if (Object.hasOwn(pairs, giver)) previous[giver] = pairs[giver]!;
  return smallestRepair(remaining, previous, allowed, structure, random);
}

/**
 * The givers between whom and their receiver `newcomer` may be spliced: the giver may draw the
 * newcomer and the newcomer the giver's receiver. In the order of `ids`.
 */
export function validSplices(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  newcomer: string,
  allowed: AllowedTest,
): string[] {
  return ids.filter((giver) => {
    if (giver === newcomer || !Object.hasOwn(pairs, giver)) return false;
    const receiver = pairs[giver]!;
    return receiver !== newcomer && allowed(giver, newcomer) && allowed(newcomer, receiver);
  });
}

/**
 * The draw after `newcomer` joined (`ids` already holds them): spliced in after a giver chosen
 * with equal chances among the valid splices, so that one giver changes; when no splice keeps the
 * rules, the smallest repair. A splice keeps the shape of an assignment that had it: it makes no
 * pair of people drawing each other, and a single loop stays one.
 */
export function repairAfterArrival(
  ids: readonly string[],
  pairs: Readonly<Assignment>,
  newcomer: string,
  allowed: AllowedTest,
  structure: DrawStructure = {},
  random: RandomSource = secureRandom,
): Repair | null {
  const existing = ids.filter((id) => id !== newcomer);
  const previous: Assignment = {};
  for (const giver of existing) if (Object.hasOwn(pairs, giver)) previous[giver] = pairs[giver]!;
  const splices = validSplices(existing, previous, newcomer, allowed);
  if (splices.length > 0) {
    const giver = splices[Math.floor(random() * splices.length)]!;
    const assignment: Assignment = { ...previous, [giver]: newcomer, [newcomer]: previous[giver]! };
    if (keepsRules(ids, assignment, allowed, structure)) return { assignment, changed: [giver] };
  }
  return smallestRepair(ids, previous, allowed, structure, random);
}
