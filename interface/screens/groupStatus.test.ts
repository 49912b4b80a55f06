// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import type { DrawRecord, SendStatus } from "../store/index.ts";
import { groupStatus, participantCount } from "./groupStatus.ts";

function drawWith(statuses: SendStatus[]): DrawRecord {
  const status: Record<string, SendStatus> = {};
  statuses.forEach((s, i) => (status[`p${i}`] = s));
  // Midday, local time: the date is written in local time.
  return { id: "d", at: new Date(2025, 11, 1, 12).getTime(), pairs: {}, status, errors: {} };
}

describe("groupStatus", () => {
  it.each([
    { draw: null, text: "Pas encore tiré au sort", tone: "grey" },
    { draw: drawWith(["pending", "pending", "pending"]), text: "Envoi incomplet · 0/3", tone: "red" },
    { draw: drawWith(["sent", "sent", "sent", "failed", "failed"]), text: "Envoi incomplet · 3/5", tone: "red" },
    { draw: drawWith(["sent", "sent", "pending", "sent"]), text: "Envoi incomplet · 3/4", tone: "red" },
    {
      draw: drawWith(["sent", "sent", "sent", "sent", "sent"]),
      text: "Tiré le 1 décembre 2025 · 5 emails envoyés",
      tone: "green",
    },
  ])("$text ($tone)", ({ draw, text, tone }) => {
    expect(groupStatus({ draw })).toEqual({ text, tone });
  });

  it("tells how many results of a draw on this computer were seen, green once all were", () => {
    const draw = { ...drawWith(["pending", "pending", "pending"]), pairs: { p0: "p1", p1: "p2", p2: "p0" } };
    expect(groupStatus({ draw: { ...draw, reveals: { p1: [1, 2] } } })).toEqual({
      text: "Tiré le 1 décembre 2025 sur cet ordinateur · 1/3 résultats vus",
      tone: "grey",
    });
    expect(groupStatus({ draw: { ...draw, reveals: { p0: [1], p1: [2], p2: [3] } } }).tone).toBe("green");
  });

  it("writes the day without a leading zero and the month in full, lower case", () => {
    const at = new Date(2026, 6, 9, 23, 59).getTime();
    expect(groupStatus({ draw: { ...drawWith(["sent"]), at } }).text).toBe("Tiré le 9 juillet 2026 · 1 emails envoyés");
  });
});

describe("participantCount", () => {
  it.each([
    [0, "0 participant"],
    [1, "1 participant"],
    [2, "2 participants"],
    [15, "15 participants"],
  ])("%i → %s", (n, text) => {
    expect(participantCount(n)).toBe(text);
  });
});
