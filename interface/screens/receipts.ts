// SPDX-License-Identifier: MIT
// The words of the e-mails' receipts, as the service last told them: on a row of the sending list
// and on the groups list. Nothing when the service never told any (a service that does not).
import type { DrawRecord, Group } from "../store/index.ts";

const shortDate = new Intl.DateTimeFormat("fr-FR", { day: "2-digit", month: "2-digit" });

/** « Reçu le 12/12 » (local time) once the participant confirmed their e-mail, else null. */
export function receiptLabel(draw: DrawRecord | null, participantId: string): string | null {
  const at = draw?.receipts?.[participantId];
  return at === undefined ? null : `Reçu le ${shortDate.format(new Date(at))}`;
}

/** « 3/6 reçus »: who of the draw's participants confirmed, once the service told; else null. */
export function receiptCount(group: Pick<Group, "draw">): string | null {
  const draw = group.draw;
  if (draw === null || draw.receipts === undefined || draw.reveals !== undefined) return null;
  const participants = Object.keys(draw.pairs);
  const confirmed = participants.filter((id) => draw.receipts![id] !== undefined).length;
  return `${confirmed}/${participants.length} reçus`;
}
