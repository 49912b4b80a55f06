// SPDX-License-Identifier: MIT
// The rules that launch a draw: whether a group may be drawn, and the draw itself, stored only
// once verified. The stores reach the rules through a small context, so that this module stays
// free of Vue and of the browser: the dispatch controller gives the application's own, and
// benchmarks and tests give theirs.
import type { Group } from "../store/types.ts";
import {
  admitsAssignment,
  findAssignment,
  hasForcedPair,
  makeForbidden,
  secureRandom,
  verifyAssignment,
  type ForbiddenTest,
  type RandomSource,
} from "./engine.ts";
import { MAX_PARTICIPANTS, MIN_PARTICIPANTS } from "./limits.ts";

/** The French message of each reason a draw cannot be launched. */
export const DRAW_PROBLEMS = {
  TOO_FEW: "Il faut au moins 3 participants pour garder le secret.",
  TOO_MANY: "Un tirage compte au plus 15 participants : retirez-en quelques-uns ou répartissez-les en deux groupes.",
  NO_ORGANIZER: "Indiquez d'abord qui organise (votre nom et votre adresse email).",
  IMPOSSIBLE: "Aucun tirage n'est possible avec ces exclusions : retirez-en une ou ajoutez des participants.",
  IMPOSSIBLE_WITH_PREVIOUS:
    "Impossible d'éviter toutes les paires du tirage précédent avec ces exclusions. Décochez « Éviter les paires du tirage précédent » ou retirez une exclusion.",
} as const;

export type DrawProblem = keyof typeof DRAW_PROBLEMS;

/** What the launch rules need of the application. */
export interface LaunchContext {
  /** True when an organizer with a non-empty service token is present. */
  organizerVerified: boolean;
  /** The group store's `update`. */
  update(id: string, change: (group: Group) => void): void;
  /** A fresh version 4 UUID for the draw. */
  newId(): string;
  /** The random source of the search; `secureRandom` when absent. */
  random?: RandomSource;
  /** The current time in milliseconds since the epoch; `Date.now` when absent. */
  now?: () => number;
}

/**
 * The first reason that forbids launching a draw of the group, or null. It reads only the
 * number of participants and whether the organizer is verified.
 */
export function problem(group: Pick<Group, "participants">, organizerVerified: boolean): DrawProblem | null {
  if (!organizerVerified) return "NO_ORGANIZER";
  if (group.participants.length < MIN_PARTICIPANTS) return "TOO_FEW";
  if (group.participants.length > MAX_PARTICIPANTS) return "TOO_MANY";
  return null;
}

type ConstraintGroup = Pick<Group, "participants" | "exclusions" | "options" | "previousPairs">;

/** The participants' ids and the forbidden test under which the group is drawn. */
function drawConstraints(group: ConstraintGroup): {
  ids: string[];
  previous: Group["previousPairs"];
  forbidden: ForbiddenTest;
} {
  const ids = group.participants.map((participant) => participant.id);
  const previous = group.options.avoidPrevious ? group.previousPairs : null;
  return { ids, previous, forbidden: makeForbidden(group.exclusions, previous) };
}

/** Why constraints that admit no assignment do so: whether the previous pairs alone are to blame. */
function impossibility(ids: string[], previous: Group["previousPairs"], group: ConstraintGroup): DrawProblem {
  return previous !== null && admitsAssignment(ids, makeForbidden(group.exclusions, null))
    ? "IMPOSSIBLE_WITH_PREVIOUS"
    : "IMPOSSIBLE";
}

/**
 * What the group's exclusions (and, when avoided, the previous pairs) allow, checked exactly and
 * at once, so that the draw panel can tell it while the group is edited: `IMPOSSIBLE` or
 * `IMPOSSIBLE_WITH_PREVIOUS` when no assignment exists, "FORCED_PAIR" when every assignment gives
 * some participant the same receiver (the constraints alone then tell that pair), null otherwise.
 * Groups outside the sizes a draw accepts give null: `problem` speaks for them.
 */
export function constraintCheck(group: ConstraintGroup): DrawProblem | "FORCED_PAIR" | null {
  const count = group.participants.length;
  if (count < MIN_PARTICIPANTS || count > MAX_PARTICIPANTS) return null;
  const { ids, previous, forbidden } = drawConstraints(group);
  if (!admitsAssignment(ids, forbidden)) return impossibility(ids, previous, group);
  return hasForcedPair(ids, forbidden) ? "FORCED_PAIR" : null;
}

/** The warning shown before a draw whose constraints give a pair away; it names no one. */
export const FORCED_PAIR_WARNING =
  "Avec ces exclusions, au moins une personne ne peut tirer qu'une seule autre : vous pourriez deviner ce tirage.";

/**
 * Draws the group and stores the verified assignment as its new draw, every status "pending".
 * Gives the problem that prevented it, or null; on a problem nothing has changed.
 */
export function draw(group: Group, context: LaunchContext): DrawProblem | null {
  const refusal = problem(group, context.organizerVerified);
  if (refusal !== null) return refusal;

  const { ids, previous, forbidden } = drawConstraints(group);
  const random = context.random ?? secureRandom;
  const assignment = findAssignment(ids, forbidden, random);

  if (assignment !== null) {
    if (!verifyAssignment(ids, assignment, forbidden)) return "IMPOSSIBLE";
    const status: Record<string, "pending"> = {};
    for (const id of ids) status[id] = "pending";
    const record = {
      id: context.newId(),
      at: (context.now ?? Date.now)(),
      pairs: { ...assignment },
      status,
      errors: {},
    };
    context.update(group.id, (stored) => {
      stored.draw = record;
    });
    return null;
  }

  // No assignment exists (the search gives none only then). Tell the organizer whether unticking
  // the previous pairs would help: an exact check under the exclusions alone.
  return impossibility(ids, previous, group);
}
