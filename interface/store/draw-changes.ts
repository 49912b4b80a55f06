// SPDX-License-Identifier: MIT
// How a change after the draw (someone leaving or joining) is stored, as plain functions over a
// group: the group store applies them inside its `recordChange`, and the planning of a change
// reads the same conditions, so that what is planned and what is stored cannot drift apart.
// Pure TypeScript, with no Vue: the domain may import this file.
import type { DrawChange, DrawRecord, Group } from "./types.ts";

/**
 * The number of e-mails a change sends: one to each giver whose receiver changed, and the draw's
 * e-mail to a newcomer. Nothing else leaves with it: a change waits until every e-mail of the
 * draw has left (see `allMailsSent`).
 */
export function changeMailCount(change: Pick<DrawChange, "kind" | "repair">): number {
  return change.repair.changed.length + (change.kind === "arrival" ? 1 : 0);
}

/**
 * Whether the e-mails of the draw have all left, but for `except`'s (who leaves). A change waits
 * until then: an e-mail still to leave would go with the change's, and the number of e-mails, or
 * which row turns to sent, would tell whether its giver is one whose receiver changed.
 */
export function allMailsSent(group: Pick<Group, "participants" | "draw">, except?: string): boolean {
  const draw = group.draw!;
  return group.participants.every(
    ({ id }) => id === except || (draw.status[id] === "sent" && draw.changed?.[id] === undefined),
  );
}

/**
 * Stores a planned change into the group, in place: the participant leaves (with the exclusions
 * that name them) or joins (with their household and exclusions), the pairs become the repaired
 * ones, and every giver whose receiver changed waits for an e-mail that tells of the change
 * (`changeId`). Their rows keep the status of the draw's e-mail, so that the sending list never
 * shows who they are. A newcomer waits for the draw's own e-mail. False, and nothing changed, when
 * the group is no longer the one planned on.
 */
export function applyDrawChange(group: Group, change: DrawChange, changeId: string): boolean {
  const draw = group.draw;
  // A draw revealed on this computer is not changed after the fact: its reveals would no longer
  // tell who has seen which result.
  if (draw === null || draw.id !== change.drawId || draw.reveals !== undefined) return false;
  const ids = new Set(group.participants.map((participant) => participant.id));
  const expected = new Set(Object.keys(change.repair.assignment));
  if (change.kind === "departure") {
    if (!ids.delete(change.participant.id)) return false;
  } else if (ids.has(change.participant.id)) {
    return false;
  } else {
    ids.add(change.participant.id);
  }
  if (ids.size !== expected.size || [...ids].some((id) => !expected.has(id))) return false;
  // Planned while every e-mail had left; one sent again since (an address corrected) would now
  // go out with the change's.
  if (!allMailsSent(group, change.kind === "departure" ? change.participant.id : undefined)) return false;

  const id = change.participant.id;
  if (change.kind === "departure") {
    group.participants = group.participants.filter((p) => p.id !== id);
    group.exclusions = group.exclusions.filter((x) => x.a !== id && x.b !== id);
    // A household keeps its other members while it has two; one left alone is no household.
    if (group.households !== undefined) {
      group.households = group.households
        .map((household) => ({ ...household, members: household.members.filter((member) => member !== id) }))
        .filter((household) => household.members.length >= 2);
    }
  } else {
    const household = group.households?.find((h) => h.id === change.householdId);
    if (change.householdId !== undefined && household === undefined) return false;
    if ((change.exclusions ?? []).some((x) => !ids.has(x.b))) return false;
    group.participants = [...group.participants, { ...change.participant }];
    if (household !== undefined) household.members = [...household.members, id];
    if (change.exclusions !== undefined)
      group.exclusions = [...group.exclusions, ...change.exclusions.map((x) => ({ ...x }))];
  }
  const next: DrawRecord = {
    id: draw.id,
    at: draw.at,
    pairs: { ...change.repair.assignment },
    status: { ...draw.status },
    errors: { ...draw.errors },
    changed: { ...draw.changed },
    changeMails: changeMailCount(change),
    // The pages keep their links: the sending gives the changed givers new cards and closes the
    // page of whoever left.
    ...(draw.pages !== undefined && { pages: { ...draw.pages } }),
    ...(draw.noPages === true && { noPages: true }),
  };
  for (const record of [next.status, next.errors, next.changed!]) delete record[id];
  if (change.kind === "arrival") next.status[id] = "pending";
  for (const giver of change.repair.changed) next.changed![giver] = changeId;
  if (Object.keys(next.changed!).length === 0) delete next.changed;
  group.draw = next;
  return true;
}
