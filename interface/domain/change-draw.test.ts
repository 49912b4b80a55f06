// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import type { Group } from "../store/types.ts";
import { applyChange, changeMailCount, changeRules, planArrival, planDeparture } from "./change-draw.ts";
import { seeded } from "../test-support/seeded.ts";

/**
 * Six people drawn in one circle a → b → c → d → e → f → a, every e-mail sent; a and b are one
 * household, c and d may not draw each other, and the group wants one single circle.
 */
function drawnGroup(): Group {
  const ids = ["a", "b", "c", "d", "e", "f"];
  return {
    id: "g",
    name: "Famille",
    createdAt: 0,
    participants: ids.map((id) => ({ id, firstName: id.toUpperCase(), lastName: "", email: `${id}@exemple.fr` })),
    exclusions: [{ id: "x", a: "c", b: "d" }],
    options: { budget: "", eventDate: "", message: "", avoidPrevious: true, singleLoop: true },
    draw: {
      id: "draw",
      at: 1,
      pairs: { a: "c", c: "e", e: "b", b: "d", d: "f", f: "a" },
      status: Object.fromEntries(ids.map((id) => [id, "sent" as const])),
      errors: {},
    },
    previousPairs: { a: "f" },
    households: [{ id: "h", name: "Les A", members: ["a", "b"] }],
  };
}

describe("a change planned on a drawn group", () => {
  it("honours the household, the exclusions, the past pairs and the single circle", () => {
    for (let seed = 0; seed < 40; seed++) {
      const group = drawnGroup();
      for (const leaving of ["a", "c", "e"]) {
        const plan = planDeparture(group, leaving, seeded(seed));
        if (plan === null || typeof plan === "string") throw new Error(`no repair without ${leaving}`);
        const ids = group.participants.map((p) => p.id).filter((id) => id !== leaving);
        expect(changeRules(group, ids).honoured(plan.repair.assignment)).toBe(true);
      }
      // The newcomer may go anywhere the rules allow, but never between a and b of one household.
      const plan = planArrival(group, { firstName: "N", lastName: "", email: "n@exemple.fr" }, () => "n", seeded(seed));
      if (plan === null || typeof plan === "string") throw new Error("no splice");
      expect(changeRules(group, ["a", "b", "c", "d", "e", "f", "n"]).honoured(plan.repair.assignment)).toBe(true);
      expect(plan.repair.changed).toHaveLength(1);
      expect(changeMailCount(plan)).toBe(2);
    }
  });

  it("stores a departure: the pairs repaired, the changed givers waiting for the e-mail of the change", () => {
    const group = drawnGroup();
    group.draw!.status.c = "failed";
    group.draw!.errors.c = "Adresse refusée";
    // c leaves: a, who gave to c, takes c's receiver e, and nobody else changes.
    const plan = planDeparture(group, "c", seeded(1));
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    expect(plan.repair).toEqual({ assignment: { a: "e", e: "b", b: "d", d: "f", f: "a" }, changed: ["a"] });
    expect(applyChange(group, plan, "change-1")).toBe(true);
    expect(group.participants.map((p) => p.id)).toEqual(["a", "b", "d", "e", "f"]);
    expect(group.exclusions).toEqual([]);
    expect(group.draw).toEqual({
      id: "draw",
      at: 1,
      pairs: { a: "e", e: "b", b: "d", d: "f", f: "a" },
      status: { a: "pending", b: "sent", d: "sent", e: "sent", f: "sent" },
      errors: {},
      changed: { a: "change-1" },
    });
    // Planned on the group as it was: not stored twice.
    expect(applyChange(group, plan, "change-2")).toBe(false);
  });

  it("says so when no draw of the group left keeps the rules", () => {
    const group = drawnGroup();
    // Without f, d may draw and be drawn by e alone: a circle of two, never one through all five.
    group.exclusions.push({ id: "y", a: "a", b: "d" }, { id: "z", a: "b", b: "d" });
    expect(planDeparture(group, "f", seeded(2))).toBe("NO_REPAIR");
  });
});
