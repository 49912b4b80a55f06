// SPDX-License-Identifier: MIT
// A drawn group that someone leaves or joins: the change is planned on the group as it is (which
// givers get a new receiver), confirmed by the organizer with the number of e-mails it sends, then
// stored in one step by the group store's `recordChange`, under the conditions of
// ../store/draw-changes.ts that the planning reads too. The givers whose receiver changed are marked with the change's id, so that
// their next e-mail tells them of the change, also when that sending is resumed later; nothing
// else marks them, so that the organizer never learns who they are.
import type { DrawChange, Exclusion, Group, Participant, ParticipantEntry } from "../store/types.ts";
import { allMailsSent, changeMailCount } from "../store/draw-changes.ts";
import { honours, secureRandom, type Assignment, type RandomSource } from "./engine.ts";
import { buildConstraints, groupRules, type RuledGroup } from "./rules.ts";
import {
  arrivalSearch,
  departureSearch,
  runInSlices,
  type AllowedTest,
  type DrawStructure,
  type Repair,
  type Sliced,
} from "./after-draw.ts";

/** Why a change after the draw cannot be made. */
export const CHANGE_PROBLEMS = {
  NO_REPAIR:
    "Aucun tirage ne respecte les règles du groupe après ce changement : préparez un nouveau tirage pour tout le monde.",
  NO_PRIVATE_ARRIVAL:
    "Impossible de placer cette personne en gardant les règles du groupe sans que quelqu'un puisse deviner qui offre à qui : préparez un nouveau tirage pour tout le monde.",
  UNSENT:
    "Des emails du tirage ne sont pas encore partis : terminez l'envoi (en corrigeant l'adresse si besoin) avant de changer le tirage.",
} as const;

export type ChangeProblem = keyof typeof CHANGE_PROBLEMS;

/** The rules of a drawn group over some ids: the pairs it allows and the shape of its draws. */
export interface ChangeRules {
  allowed: AllowedTest;
  structure: DrawStructure;
  /** Whether an assignment of the ids keeps every rule, checked by the draw's own model. */
  honoured: (assignment: Assignment) => boolean;
}

/**
 * The rules the group's draw was made under (its options cannot change while it is drawn), over
 * `ids`: exclusions, households, the past pairs avoided, and the shape options. Rules that name
 * someone not among `ids` (who left) forbid nothing.
 */
export function changeRules(group: RuledGroup, ids: readonly string[]): ChangeRules {
  const constraints = buildConstraints(ids, groupRules(group));
  const n = constraints.ids.length;
  const at = new Map(constraints.ids.map((id, i) => [id, i]));
  return {
    allowed: (giver, receiver) => {
      const g = at.get(giver);
      const r = at.get(receiver);
      return g !== undefined && r !== undefined && constraints.allowed[g * n + r] === 1;
    },
    structure: { noMutualPairs: constraints.noMutual, singleLoop: constraints.singleLoop },
    honoured: (assignment) => honours(constraints, assignment),
  };
}

/** Where a newcomer stands among the group's rules, set before they are placed in the draw. */
export interface NewcomerPlace {
  /** The household they join, by id; none when absent or empty. */
  householdId?: string;
  /** Participants they may neither draw nor be drawn by. */
  excluded?: readonly string[];
}

/**
 * A change planned on the group as it was, the participant joining given their id with the plan:
 * the store's `recordChange` stores it only if the group has not changed since.
 */
export interface PlannedChange extends DrawChange {
  repair: Repair;
}

export { changeMailCount };

function participantIds(group: Pick<Group, "participants">): string[] {
  return group.participants.map((participant) => participant.id);
}

/** How a plan's search runs: whole at once, or in slices that let the interface draw between. */
export type SearchRunner = <T>(work: Sliced<T>) => T | Promise<T>;

/**
 * Plans the departure of a participant of a drawn group; a problem when no draw keeps the rules,
 * or while an e-mail of the draw has not left. The search runs in slices of at most `SLICE_MS`
 * unless `run` says otherwise.
 */
export async function planDeparture(
  group: Group,
  leavingId: string,
  random: RandomSource = secureRandom,
  run: SearchRunner = runInSlices,
): Promise<PlannedChange | ChangeProblem | null> {
  const draw = group.draw;
  const participant = group.participants.find((p) => p.id === leavingId);
  if (draw === null || participant === undefined) return null;
  if (!allMailsSent(group, leavingId)) return "UNSENT";
  const remaining = participantIds(group).filter((id) => id !== leavingId);
  const rules = changeRules(group, remaining);
  const pairs = { ...draw.pairs };
  const repair = await run(
    departureSearch(participantIds(group), pairs, leavingId, rules.allowed, rules.structure, random),
  );
  if (repair === null || !rules.honoured(repair.assignment)) return "NO_REPAIR";
  return { drawId: draw.id, participant: { ...participant }, kind: "departure", repair };
}

/**
 * Plans the arrival of a new participant in a drawn group, in the household and with the
 * exclusions given; a problem when no draw keeps the rules and the arrival's privacy, or while an
 * e-mail of the draw has not left.
 */
export async function planArrival(
  group: Group,
  entry: ParticipantEntry,
  newId: () => string,
  place: NewcomerPlace = {},
  random: RandomSource = secureRandom,
  run: SearchRunner = runInSlices,
): Promise<PlannedChange | ChangeProblem | null> {
  const draw = group.draw;
  if (draw === null) return null;
  if (!allMailsSent(group)) return "UNSENT";
  const participant: Participant = { id: newId(), ...entry };
  const household = group.households?.find((h) => h.id === place.householdId);
  const known = new Set(participantIds(group));
  // A member of the newcomer's household is kept from them already: no exclusion says it twice.
  const exclusions: Exclusion[] = [...new Set(place.excluded ?? [])]
    .filter((id) => known.has(id) && household?.members.includes(id) !== true)
    .map((id) => ({ id: newId(), a: participant.id, b: id }));
  const ids = [...participantIds(group), participant.id];
  const rules = changeRules(
    {
      ...group,
      exclusions: [...group.exclusions, ...exclusions],
      households: (group.households ?? []).map((h) =>
        h === household ? { ...h, members: [...h.members, participant.id] } : h,
      ),
    },
    ids,
  );
  const pairs = { ...draw.pairs };
  const repair = await run(arrivalSearch(ids, pairs, participant.id, rules.allowed, rules.structure, random));
  if (repair === null || !rules.honoured(repair.assignment)) return "NO_PRIVATE_ARRIVAL";
  return {
    drawId: draw.id,
    participant,
    kind: "arrival",
    repair,
    ...(household !== undefined && { householdId: household.id }),
    ...(exclusions.length > 0 && { exclusions }),
  };
}
