// SPDX-License-Identifier: MIT
// A drawn group that someone leaves or joins: the change is planned on the group as it is (which
// givers get a new receiver), confirmed by the organizer with the number of e-mails it sends, then
// stored in one step. The givers whose receiver changed are marked with the change's id, so that
// their next e-mail tells them of the change, also when that sending is resumed later.
import type { DrawRecord, Group, Participant, ParticipantEntry } from "../store/types.ts";
import { honours, secureRandom, type Assignment, type RandomSource } from "./engine.ts";
import { buildConstraints, groupRules, type RuledGroup } from "./rules.ts";
import {
  repairAfterArrival,
  repairAfterDeparture,
  type AllowedTest,
  type DrawStructure,
  type Repair,
} from "./after-draw.ts";

/** Why a change after the draw cannot keep the draw. */
export const CHANGE_PROBLEMS = {
  NO_REPAIR:
    "Aucun tirage ne respecte les règles du groupe après ce changement : préparez un nouveau tirage pour tout le monde.",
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

/** A change planned on the group as it was: stored only if the group has not changed since. */
export interface PlannedChange {
  drawId: string;
  /** The participant leaving, or the one joining (its id is made with the plan). */
  participant: Participant;
  kind: "departure" | "arrival";
  repair: Repair;
}

/** The number of people a planned change sends an e-mail to. */
export function changeMailCount(plan: PlannedChange): number {
  return plan.repair.changed.length + (plan.kind === "arrival" ? 1 : 0);
}

function participantIds(group: Pick<Group, "participants">): string[] {
  return group.participants.map((participant) => participant.id);
}

/** Plans the departure of a participant of a drawn group; a problem when no draw keeps the rules. */
export function planDeparture(
  group: Group,
  leavingId: string,
  random: RandomSource = secureRandom,
): PlannedChange | ChangeProblem | null {
  const draw = group.draw;
  const participant = group.participants.find((p) => p.id === leavingId);
  if (draw === null || participant === undefined) return null;
  const remaining = participantIds(group).filter((id) => id !== leavingId);
  const rules = changeRules(group, remaining);
  const repair = repairAfterDeparture(
    participantIds(group),
    draw.pairs,
    leavingId,
    rules.allowed,
    rules.structure,
    random,
  );
  if (repair === null || !rules.honoured(repair.assignment)) return "NO_REPAIR";
  return { drawId: draw.id, participant: { ...participant }, kind: "departure", repair };
}

/** Plans the arrival of a new participant in a drawn group; a problem when no draw keeps the rules. */
export function planArrival(
  group: Group,
  entry: ParticipantEntry,
  newId: () => string,
  random: RandomSource = secureRandom,
): PlannedChange | ChangeProblem | null {
  const draw = group.draw;
  if (draw === null) return null;
  const participant: Participant = { id: newId(), ...entry };
  const ids = [...participantIds(group), participant.id];
  const rules = changeRules(group, ids);
  const repair = repairAfterArrival(ids, draw.pairs, participant.id, rules.allowed, rules.structure, random);
  if (repair === null || !rules.honoured(repair.assignment)) return "NO_REPAIR";
  return { drawId: draw.id, participant, kind: "arrival", repair };
}

/**
 * Stores a planned change into the group, in place: the participant leaves (with the exclusions
 * that name them) or joins, the pairs become the repaired ones, and every giver whose receiver
 * changed waits for an e-mail that tells of the change (`changeId`). A newcomer waits for the
 * draw's own e-mail. False, and nothing changed, when the group is no longer the one planned on.
 */
export function applyChange(group: Group, plan: PlannedChange, changeId: string): boolean {
  const draw = group.draw;
  // A draw revealed on this computer is not changed after the fact: its reveals would no longer
  // tell who has seen which result.
  if (draw === null || draw.id !== plan.drawId || draw.reveals !== undefined) return false;
  const ids = new Set(participantIds(group));
  const expected = new Set(Object.keys(plan.repair.assignment));
  if (plan.kind === "departure") {
    if (!ids.delete(plan.participant.id)) return false;
  } else if (ids.has(plan.participant.id)) {
    return false;
  } else {
    ids.add(plan.participant.id);
  }
  if (ids.size !== expected.size || [...ids].some((id) => !expected.has(id))) return false;

  const id = plan.participant.id;
  if (plan.kind === "departure") {
    group.participants = group.participants.filter((p) => p.id !== id);
    group.exclusions = group.exclusions.filter((x) => x.a !== id && x.b !== id);
    // A household keeps its other members while it has two; one left alone is no household.
    if (group.households !== undefined) {
      group.households = group.households
        .map((household) => ({ ...household, members: household.members.filter((member) => member !== id) }))
        .filter((household) => household.members.length >= 2);
    }
  } else {
    group.participants = [...group.participants, { ...plan.participant }];
  }
  const next: DrawRecord = {
    id: draw.id,
    at: draw.at,
    pairs: { ...(plan.repair.assignment as Assignment) },
    status: { ...draw.status },
    errors: { ...draw.errors },
    changed: { ...draw.changed },
  };
  for (const record of [next.status, next.errors, next.changed!]) delete record[id];
  if (plan.kind === "arrival") next.status[id] = "pending";
  for (const giver of plan.repair.changed) {
    next.status[giver] = "pending";
    delete next.errors[giver];
    next.changed![giver] = changeId;
  }
  if (Object.keys(next.changed!).length === 0) delete next.changed;
  group.draw = next;
  return true;
}
