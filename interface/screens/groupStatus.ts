// SPDX-License-Identifier: MIT
// The status line and badge colour of a group on the groups list.
import type { Group } from "../store/index.ts";

export type BadgeTone = "grey" | "green" | "red";

export interface GroupStatus {
  text: string;
  tone: BadgeTone;
}

const longDate = new Intl.DateTimeFormat("fr-FR", { day: "numeric", month: "long", year: "numeric" });

/** A time written as a French long date in local time, e.g. "1 décembre 2025". */
export function frenchLongDate(at: number): string {
  return longDate.format(new Date(at));
}

export function groupStatus(group: Pick<Group, "draw">): GroupStatus {
  const draw = group.draw;
  if (draw === null) return { text: "Pas encore tiré au sort", tone: "grey" };
  if (draw.reveals !== undefined) {
    // A draw revealed on this computer: how many have seen their result, never who drew whom.
    const seen = Object.keys(draw.pairs).filter((id) => (draw.reveals![id]?.length ?? 0) > 0).length;
    const total = Object.keys(draw.pairs).length;
    return {
      text: `Tiré le ${frenchLongDate(draw.at)} sur cet ordinateur · ${seen}/${total} résultats vus`,
      tone: seen === total ? "green" : "grey",
    };
  }
  const statuses = Object.values(draw.status);
  const sent = statuses.filter((s) => s === "sent").length;
  if (sent === statuses.length) {
    return { text: `Tiré le ${frenchLongDate(draw.at)} · ${sent} emails envoyés`, tone: "green" };
  }
  return { text: `Envoi incomplet · ${sent}/${statuses.length}`, tone: "red" };
}

/** "{n} participant", with the plural only above one (0 and 1 take the singular in French). */
export function participantCount(n: number): string {
  return `${n} participant${n > 1 ? "s" : ""}`;
}
