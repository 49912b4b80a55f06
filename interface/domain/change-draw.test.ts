// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import type { Group } from "../store/types.ts";
import { applyDrawChange } from "../store/draw-changes.ts";
import { changeMailCount, changeRules, planArrival, planDeparture, type PlannedChange } from "./change-draw.ts";
import { runWhole } from "./after-draw.ts";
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

const newcomer = { firstName: "N", lastName: "", email: "n@exemple.fr" };

describe("a change planned on a drawn group", () => {
  it("honours the household, the exclusions, the past pairs and the single circle", async () => {
    for (let seed = 0; seed < 40; seed++) {
      const group = drawnGroup();
      for (const leaving of ["a", "c", "e"]) {
        const plan = await planDeparture(group, leaving, seeded(seed), runWhole);
        if (plan === null || typeof plan === "string") throw new Error(`no repair without ${leaving}`);
        const ids = group.participants.map((p) => p.id).filter((id) => id !== leaving);
        expect(changeRules(group, ids).honoured(plan.repair.assignment)).toBe(true);
      }
      // The newcomer may go anywhere the rules allow; three givers change, so four e-mails leave.
      const plan = await planArrival(group, newcomer, () => "n", {}, seeded(seed), runWhole);
      if (plan === null || typeof plan === "string") throw new Error("no arrival");
      expect(changeRules(group, ["a", "b", "c", "d", "e", "f", "n"]).honoured(plan.repair.assignment)).toBe(true);
      expect(plan.repair.changed).toHaveLength(3);
      expect(changeMailCount(plan)).toBe(4);
    }
  });

  it("stores a departure: the pairs repaired, the changed givers waiting for the e-mail of the change", async () => {
    const group = drawnGroup();
    // The one leaving never had their e-mail: that holds nothing up.
    group.draw!.status.c = "failed";
    group.draw!.errors.c = "Adresse refusée";
    // c leaves: a, who gave to c, takes c's receiver e, and nobody else changes.
    const plan = await planDeparture(group, "c", seeded(1), runWhole);
    if (plan === null || typeof plan === "string") throw new Error("no repair");
    expect(plan.repair).toEqual({ assignment: { a: "e", e: "b", b: "d", d: "f", f: "a" }, changed: ["a"] });
    expect(applyDrawChange(group, plan, "change-1")).toBe(true);
    expect(group.participants.map((p) => p.id)).toEqual(["a", "b", "d", "e", "f"]);
    expect(group.exclusions).toEqual([]);
    expect(group.draw).toEqual({
      id: "draw",
      at: 1,
      pairs: { a: "e", e: "b", b: "d", d: "f", f: "a" },
      // a's row still reads as every other: only the change's marker knows who it is.
      status: { a: "sent", b: "sent", d: "sent", e: "sent", f: "sent" },
      errors: {},
      changed: { a: "change-1" },
      changeMails: 1,
    });
    // Planned on the group as it was: not stored twice.
    expect(applyDrawChange(group, plan, "change-2")).toBe(false);
  });

  it("says so when no draw of the group left keeps the rules", async () => {
    const group = drawnGroup();
    // Without f, d may draw and be drawn by e alone: a circle of two, never one through all five.
    group.exclusions.push({ id: "y", a: "a", b: "d" }, { id: "z", a: "b", b: "d" });
    expect(await planDeparture(group, "f", seeded(2))).toBe("NO_REPAIR");
    // Sliced or whole, the same answer.
    expect(await planDeparture(group, "f", seeded(2), runWhole)).toBe("NO_REPAIR");
  });

  it("waits until every e-mail of the draw has left, but the one leaving's", async () => {
    // An e-mail still to leave would go with the change's: the number sent, or the row turning to
    // sent, would tell whether its giver is one whose receiver changed.
    const cases: [string, (group: Group) => void][] = [
      ["a failed e-mail", (group) => ((group.draw!.status.b = "failed"), (group.draw!.errors.b = "Adresse refusée"))],
      ["an e-mail not sent yet", (group) => (group.draw!.status.b = "pending")],
      ["a change not told yet", (group) => (group.draw!.changed = { b: "change-0" })],
    ];
    for (const [name, unsent] of cases) {
      const group = drawnGroup();
      unsent(group);
      expect(await planDeparture(group, "c", seeded(1), runWhole), name).toBe("UNSENT");
      expect(await planArrival(group, newcomer, () => "n", {}, seeded(1), runWhole), name).toBe("UNSENT");
      // b leaving holds nothing up.
      expect(typeof (await planDeparture(group, "b", seeded(1), runWhole)), name).toBe("object");
    }
    // Planned while all had left, stored after an e-mail was sent again: not stored.
    const group = drawnGroup();
    const plan = (await planDeparture(group, "c", seeded(1), runWhole)) as PlannedChange;
    group.draw!.status.e = "pending";
    expect(applyDrawChange(group, plan, "change-1")).toBe(false);
  });

  it("places the newcomer in a household and with exclusions before drawing them", async () => {
    for (let seed = 0; seed < 30; seed++) {
      const group = drawnGroup();
      let next = 0;
      const plan = await planArrival(
        group,
        newcomer,
        () => (next++ === 0 ? "n" : `x${next}`),
        { householdId: "h", excluded: ["e", "f", "e", "a"] },
        seeded(seed),
        runWhole,
      );
      if (plan === null || typeof plan === "string") throw new Error("no arrival");
      const pairs = plan.repair.assignment;
      // n, now of a and b's household, and kept from e and f: n draws d or c, and c or d draws n.
      for (const other of ["a", "b", "e", "f"]) {
        expect(pairs.n).not.toBe(other);
        expect(pairs[other]).not.toBe("n");
      }
      expect(applyDrawChange(group, plan, "change-1")).toBe(true);
      expect(group.households).toEqual([{ id: "h", name: "Les A", members: ["a", "b", "n"] }]);
      expect(group.exclusions.map(({ a, b }) => [a, b])).toEqual([
        ["c", "d"],
        ["n", "e"],
        ["n", "f"],
      ]);
      expect(group.draw!.status.n).toBe("pending");
      expect(Object.keys(group.draw!.changed!).sort()).toEqual([...plan.repair.changed].sort());
      expect(group.draw!.changeMails).toBe(4);
    }
  });
});
