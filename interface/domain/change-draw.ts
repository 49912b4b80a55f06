// SPDX-License-Identifier: MIT
// A drawn group that someone leaves or joins: the change is planned on the group as it is (which
// givers get a new receiver), confirmed by the organizer with the number of e-mails it sends, then
// stored in one step. The givers whose receiver changed are marked with the change's id, so that
// their next e-mail tells them of the change, also when that sending is resumed later; nothing
// else marks them, so that the organizer never learns who they are.
import type { DrawRecord, Exclusion, Group, Participant, ParticipantEntry } from "../store/types.ts";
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

/** A change planned on the group as it was: stored only if the group has not changed since. */
export interface PlannedChange {
  drawId: string;
  /** The participant leaving, or the one joining (its id is made with the plan). */
  participant: Participant;
  kind: "departure" | "arrival";
  repair: Repair;
  /** An arrival's household (by id) and exclusions, stored with the newcomer. */
  householdId?: string;
  exclusions?: Exclusion[];
}

/**
 * The number of e-mails a planned change sends: one to each giver whose receiver changed, and the
 * draw's e-mail to a newcomer. Nothing else leaves with it: a change waits until every e-mail of
 * the draw has left (see `UNSENT`).
 */
export function changeMailCount(plan: PlannedChange): number {
  return plan.repair.changed.length + (plan.kind === "arrival" ? 1 : 0);
}

function participantIds(group: Pick<Group, "participants">): string[] {
  return group.participants.map((participant) => participant.id);
}

/**
 * Whether the e-mails of the draw have all left, but for `except`'s (who leaves). A change waits
 * until then: an e-mail still to leave would go with the change's, and the number of e-mails, or
 * which row turns to sent, would tell whether its giver is one whose receiver changed.
 */
function allMailsSent(group: Group, except?: string): boolean {
  const draw = group.draw!;
  return group.participants.every(
    ({ id }) => id === except || (draw.status[id] === "sent" && draw.changed?.[id] === undefined),
  );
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

/**
 * Stores a planned change into the group, in place: the participant leaves (with the exclusions
 * that name them) or joins (with their household and exclusions), the pairs become the repaired
 * ones, and every giver whose receiver changed waits for an e-mail that tells of the change
 * (`changeId`). Their rows keep the status of the draw's e-mail, so that the sending list never
 * shows who they are. A newcomer waits for the draw's own e-mail. False, and nothing changed, when
 * the group is no longer the one planned on.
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
  // Planned while every e-mail had left; one sent again since (an address corrected) would now
  // go out with the change's.
  if (!allMailsSent(group, plan.kind === "departure" ? plan.participant.id : undefined)) return false;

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
    const household = group.households?.find((h) => h.id === plan.householdId);
    if (plan.householdId !== undefined && household === undefined) return false;
    if ((plan.exclusions ?? []).some((x) => !ids.has(x.b))) return false;
    group.participants = [...group.participants, { ...plan.participant }];
    if (household !== undefined) household.members = [...household.members, id];
    if (plan.exclusions !== undefined)
      group.exclusions = [...group.exclusions, ...plan.exclusions.map((x) => ({ ...x }))];
  }
  const next: DrawRecord = {
    id: draw.id,
    at: draw.at,
    pairs: { ...(plan.repair.assignment as Assignment) },
    status: { ...draw.status },
    errors: { ...draw.errors },
    changed: { ...draw.changed },
    changeMails: changeMailCount(plan),
  };
  for (const record of [next.status, next.errors, next.changed!]) delete record[id];
  if (plan.kind === "arrival") next.status[id] = "pending";
  for (const giver of plan.repair.changed) next.changed![giver] = changeId;
  if (Object.keys(next.changed!).length === 0) delete next.changed;
  group.draw = next;
  return true;
}
