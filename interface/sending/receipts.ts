// SPDX-License-Identifier: MIT
// Bringing a draw's receipts from the service into the group: the service names participants by
// the address the sending gave, the group by their ids.
import { useDeviceIdentity } from "../host/index.ts";
import { useGroupStore } from "../store/index.ts";
import { fetchDrawReceipts } from "../service/receipts.ts";
import { useOrganizerStore } from "../service/organizer.ts";

/**
 * What a refresh did: the receipts were asked and kept, the service has no such operation, or
 * nothing was asked (no e-mail of the draw sent yet, a draw revealed on this computer, no
 * verified organizer).
 */
export type ReceiptsRefresh = "kept" | "unsupported" | "skipped";

/**
 * Asks the service once for the receipts of the group's current draw and keeps them with the
 * draw. Fails with the service's failure.
 */
export async function refreshReceipts(groupId: string): Promise<ReceiptsRefresh> {
  const groups = useGroupStore();
  const organizers = useOrganizerStore();
  const group = groups.find(groupId);
  const draw = group?.draw ?? null;
  const organizer = organizers.organizer;
  if (group === undefined || draw === null || draw.reveals !== undefined) return "skipped";
  if (organizer === null || !organizers.isVerified) return "skipped";
  if (!Object.values(draw.status).includes("sent")) return "skipped";
  const drawId = draw.id;
  const receipts = await fetchDrawReceipts(organizer.token, drawId, useDeviceIdentity().id);
  if (receipts === null) return "unsupported";
  const confirmed = new Map(receipts.map(({ email, confirmedAt }) => [email, confirmedAt]));
  // The participants as they are now: an address corrected since is the one the e-mail went to.
  const byId: Record<string, number> = {};
  for (const participant of groups.find(groupId)?.participants ?? []) {
    const at = confirmed.get(participant.email.toLowerCase());
    if (at !== undefined) byId[participant.id] = at;
  }
  groups.recordReceipts(groupId, drawId, byId);
  return "kept";
}
