// SPDX-License-Identifier: MIT
// The rules of a group's draw, gathered into one model of constraints: pair exclusions,
// households, the pairs of the past draws to avoid, and the structural options. Everything that
// makes or changes a draw builds its constraints here, so that every way of drawing honours the
// same rules.
import type { Group, Household, Pairs } from "../store/types.ts";
import type { Constraints } from "./engine.ts";

/** How many past draws a group keeps, and so how far back a draw may avoid their pairs. */
export const MAX_AVOID_DEPTH = 3;

/** The rules of one draw, in terms of participant ids. */
export interface DrawRules {
  exclusions: readonly { a: string; b: string }[];
  households: readonly Pick<Household, "members">[];
  /** Past draws whose pairs are avoided (only the giver → receiver direction). */
  avoided: readonly Pairs[];
  noMutual: boolean;
  singleLoop: boolean;
}

/**
 * The constraints of `ids` under the rules: nobody draws themselves, no exclusion is drawn in
 * either direction, members of one household never draw each other, nobody draws a receiver
 * they had in an avoided draw; ids the rules name that are not among `ids` forbid nothing.
 */
export function buildConstraints(ids: readonly string[], rules: DrawRules): Constraints {
  const n = ids.length;
  const at = new Map<string, number>();
  ids.forEach((id, i) => at.set(id, i));
  const allowed = new Uint8Array(n * n).fill(1);
  for (let i = 0; i < n; i++) allowed[i * n + i] = 0;
  const forbidBoth = (a: string, b: string) => {
    const i = at.get(a);
    const j = at.get(b);
    if (i === undefined || j === undefined) return;
    allowed[i * n + j] = 0;
    allowed[j * n + i] = 0;
  };
  for (const { a, b } of rules.exclusions) forbidBoth(a, b);
  for (const { members } of rules.households) {
    for (let x = 0; x < members.length; x++)
      for (let y = x + 1; y < members.length; y++) forbidBoth(members[x]!, members[y]!);
  }
  for (const pairs of rules.avoided) {
    // Own members only, so that an id such as "constructor" never reaches Object's prototype.
    for (const [giver, receiver] of Object.entries(pairs)) {
      const g = at.get(giver);
      const r = at.get(receiver);
      if (g !== undefined && r !== undefined) allowed[g * n + r] = 0;
    }
  }
  return { ids: [...ids], allowed, noMutual: rules.noMutual, singleLoop: rules.singleLoop };
}

/** What of a group its draw rules read. */
export type RuledGroup = Pick<Group, "participants" | "exclusions" | "options" | "previousPairs"> &
  Partial<Pick<Group, "households" | "earlierPairs">>;

/** The group's past draws, the newest first: the last closed draw, then the ones before it. */
export function pastDraws(group: RuledGroup): Pairs[] {
  if (group.previousPairs === null) return [];
  return [group.previousPairs, ...(group.earlierPairs ?? [])].slice(0, MAX_AVOID_DEPTH);
}

/** How many past draws the group's options ask to avoid (0 when unticked or none is kept). */
export function chosenDepth(group: RuledGroup): number {
  if (!group.options.avoidPrevious) return 0;
  const depth = group.options.avoidDepth ?? 1;
  return Math.min(Math.max(1, Math.trunc(depth)), pastDraws(group).length);
}

/** Which rules to leave out, to tell which one makes a draw impossible. */
export interface RuleOverrides {
  /** Past draws to avoid instead of the chosen depth. */
  depth?: number;
  /** False leaves out the structural options. */
  structure?: boolean;
}

/** The rules of the group's next draw, as its options set them. */
export function groupRules(group: RuledGroup, overrides: RuleOverrides = {}): DrawRules {
  const depth = overrides.depth ?? chosenDepth(group);
  const structure = overrides.structure ?? true;
  return {
    exclusions: group.exclusions,
    households: group.households ?? [],
    avoided: pastDraws(group).slice(0, depth),
    noMutual: structure && group.options.noMutual === true,
    singleLoop: structure && group.options.singleLoop === true,
  };
}

/** The constraints of the group's next draw: its participants under `groupRules`. */
export function groupConstraints(group: RuledGroup, overrides: RuleOverrides = {}): Constraints {
  return buildConstraints(
    group.participants.map((participant) => participant.id),
    groupRules(group, overrides),
  );
}

/** A text that is equal for two constraints exactly when they are the same. */
export function constraintsSignature(constraints: Constraints): string {
  let bits = "";
  for (const value of constraints.allowed) bits += value;
  return `${constraints.ids.length}:${constraints.noMutual ? 1 : 0}${constraints.singleLoop ? 1 : 0}:${bits}`;
}
