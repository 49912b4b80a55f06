// SPDX-License-Identifier: MIT
// The rules that launch a draw: whether a group may be drawn, and the draw itself, stored only
// once verified. The stores reach the rules through a small context, so that this module stays
// free of Vue and of the browser: the dispatch controller gives the application's own, and
// benchmarks and tests give theirs.
import type { DrawRecord, Group } from "../store/types.ts";
import { displayName } from "./entry.ts";
import { admits, drawUnder, forcesPair, honours, secureRandom, type RandomSource } from "./engine.ts";
import { MAX_PARTICIPANTS, MIN_PARTICIPANTS } from "./limits.ts";
import { chosenDepth, groupConstraints, type RuledGroup } from "./rules.ts";

/** The French message of each reason a draw cannot be launched. */
export const DRAW_PROBLEMS = {
  TOO_FEW: "Il faut au moins 3 participants pour garder le secret.",
  TOO_MANY: "Un tirage compte au plus 15 participants : retirez-en quelques-uns ou répartissez-les en deux groupes.",
  NO_ORGANIZER: "Indiquez d'abord qui organise (votre nom et votre adresse email).",
  IMPOSSIBLE: "Aucun tirage n'est possible avec ces exclusions : retirez-en une ou ajoutez des participants.",
  IMPOSSIBLE_WITH_PREVIOUS:
    "Impossible d'éviter toutes les paires du tirage précédent avec ces exclusions. Décochez « Éviter les paires du tirage précédent » ou retirez une exclusion.",
  IMPOSSIBLE_WITH_HOUSEHOLDS:
    "Aucun tirage n'est possible avec ces exclusions et ces foyers : retirez une exclusion, séparez un foyer ou ajoutez des participants.",
  IMPOSSIBLE_NO_MUTUAL:
    "Aucun tirage sans échange à deux n'est possible avec ces règles : décochez « Pas d'échange à deux » ou retirez une exclusion.",
  IMPOSSIBLE_SINGLE_LOOP:
    "Aucun tirage en une seule grande boucle n'est possible avec ces règles : décochez « Une seule grande boucle » ou retirez une exclusion.",
  IMPOSSIBLE_WITH_DEPTH:
    "Impossible d'éviter toutes les paires des tirages précédents choisis avec ces règles : regardez moins loin en arrière.",
  NO_ADDRESS:
    "Le tirage par email demande l'adresse de chacun : découvrez-le plutôt sur cet ordinateur, ou ajoutez les adresses manquantes.",
  SAME_NAME:
    "Deux participants portent le même nom : ajoutez un nom de famille pour que chacun se reconnaisse dans la liste.",
} as const;

export type DrawProblem = keyof typeof DRAW_PROBLEMS;

/** What the launch rules need of the application. */
export interface LaunchContext {
  /** True when an organizer with a non-empty service token is present. */
  organizerVerified: boolean;
  /** The group store's `recordDraw`. */
  recordDraw(id: string, draw: DrawRecord): void;
  /** A fresh version 4 UUID for the draw. */
  newId(): string;
  /** The random source of the search; `secureRandom` when absent. */
  random?: RandomSource;
  /** The current time in milliseconds since the epoch; `Date.now` when absent. */
  now?: () => number;
}

function sizeProblem(group: Pick<Group, "participants">): DrawProblem | null {
  if (group.participants.length < MIN_PARTICIPANTS) return "TOO_FEW";
  if (group.participants.length > MAX_PARTICIPANTS) return "TOO_MANY";
  return null;
}

/**
 * The first reason that forbids launching an e-mail draw of the group, or null. It reads only the
 * number of participants, whether the organizer is verified and whether everyone has an address
 * (someone without one, in a group drawn on this computer, cannot be mailed: the organizer would
 * be verified for nothing, so that is said after the group's size only).
 */
export function problem(group: Pick<Group, "participants">, organizerVerified: boolean): DrawProblem | null {
  if (group.participants.some((participant) => participant.email === "")) return sizeProblem(group) ?? "NO_ADDRESS";
  if (!organizerVerified) return "NO_ORGANIZER";
  return sizeProblem(group);
}

/**
 * The first reason that forbids drawing the group on this computer, or null: its size, or two
 * participants who would find the same name in the list of those coming to see their result.
 * No organizer is needed, since nothing is sent.
 */
export function inPersonProblem(group: Pick<Group, "participants">): DrawProblem | null {
  const size = sizeProblem(group);
  if (size !== null) return size;
  const names = new Set(group.participants.map((participant) => displayName(participant).toLocaleLowerCase("fr")));
  return names.size < group.participants.length ? "SAME_NAME" : null;
}

type ConstraintGroup = RuledGroup;

/**
 * Why a group whose rules admit no assignment cannot be drawn, checked exactly rule by rule: the
 * exclusions and households alone, then with the structural options, then the past draws.
 */
function impossibility(group: ConstraintGroup): DrawProblem {
  if (!admits(groupConstraints(group, { depth: 0, structure: false }))) {
    return (group.households?.length ?? 0) > 0 ? "IMPOSSIBLE_WITH_HOUSEHOLDS" : "IMPOSSIBLE";
  }
  if (!admits(groupConstraints(group, { depth: 0 }))) {
    return group.options.singleLoop === true ? "IMPOSSIBLE_SINGLE_LOOP" : "IMPOSSIBLE_NO_MUTUAL";
  }
  return chosenDepth(group) > 1 && workingDepth(group) > 0 ? "IMPOSSIBLE_WITH_DEPTH" : "IMPOSSIBLE_WITH_PREVIOUS";
}

/**
 * The deepest number of past draws, up to the chosen one, whose pairs the group can avoid under
 * all its other rules; 0 when even the last draw's pairs cannot be avoided.
 */
export function workingDepth(group: ConstraintGroup): number {
  for (let depth = chosenDepth(group); depth > 0; depth--) {
    if (admits(groupConstraints(group, { depth }))) return depth;
  }
  return 0;
}

/**
 * What the group's rules allow, checked exactly and at once, so that the draw panel can tell it
 * while the group is edited: a problem code when no assignment exists (naming the rule to
 * loosen), "FORCED_PAIR" when every assignment gives some participant the same receiver (the
 * constraints alone then tell that pair), null otherwise. Groups outside the sizes a draw
 * accepts give null: `problem` speaks for them.
 */
export function constraintCheck(group: ConstraintGroup): DrawProblem | "FORCED_PAIR" | null {
  const count = group.participants.length;
  if (count < MIN_PARTICIPANTS || count > MAX_PARTICIPANTS) return null;
  const constraints = groupConstraints(group);
  if (!admits(constraints)) return impossibility(group);
  return forcesPair(constraints) ? "FORCED_PAIR" : null;
}

/** The warning shown before a draw whose constraints give a pair away; it names no one. */
export const FORCED_PAIR_WARNING =
  "Avec ces exclusions, au moins une personne ne peut tirer qu'une seule autre : vous pourriez deviner ce tirage.";

/**
 * Draws the group and stores the verified assignment as its new draw, every status "pending".
 * Gives the problem that prevented it, or null; on a problem nothing has changed.
 */
export function draw(group: Group, context: LaunchContext): DrawProblem | null {
  return drawGroup(group, context, false);
}

/**
 * Draws the group to be revealed on this computer: the same rules and record as `draw`, the
 * record marked with its (empty) reveals so that no e-mail is ever sent for it.
 */
export function drawInPerson(group: Group, context: LaunchContext): DrawProblem | null {
  return drawGroup(group, context, true);
}

function drawGroup(group: Group, context: LaunchContext, inPerson: boolean): DrawProblem | null {
  const refusal = inPerson ? inPersonProblem(group) : problem(group, context.organizerVerified);
  if (refusal !== null) return refusal;

  const constraints = groupConstraints(group);
  const ids = constraints.ids;
  const random = context.random ?? secureRandom;
  const assignment = drawUnder(constraints, random);

  if (assignment !== null) {
    if (!honours(constraints, assignment)) return "IMPOSSIBLE";
    const status: Record<string, "pending"> = {};
    for (const id of ids) status[id] = "pending";
    const record: DrawRecord = {
      id: context.newId(),
      at: (context.now ?? Date.now)(),
      pairs: { ...assignment },
      status,
      errors: {},
      ...(inPerson && { reveals: {} }),
    };
    context.recordDraw(group.id, record);
    return null;
  }

  // No assignment exists (the draw gives none only then). Tell the organizer which rule to loosen.
  return impossibility(group);
}
