// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import type { DrawRecord, Group, Pairs } from "../store/types.ts";
import { makeForbidden, verifyAssignment } from "./engine.ts";
import {
  constraintCheck,
  draw,
  drawInPerson,
  DRAW_PROBLEMS,
  inPersonProblem,
  problem,
  type LaunchContext,
} from "./launch.ts";

function group(
  names: string[],
  exclusions: [string, string][] = [],
  previous: Pairs | null = null,
  avoidPrevious = true,
): Group {
  return {
    id: "group-1",
    name: "Famille",
    createdAt: 0,
    participants: names.map((name) => ({
      id: name,
      firstName: name,
      lastName: "",
      email: `${name.toLowerCase()}@exemple.fr`,
    })),
    exclusions: exclusions.map(([a, b], i) => ({ id: `x${i}`, a, b })),
    options: { budget: "", eventDate: "", message: "", avoidPrevious },
    draw: null,
    previousPairs: previous,
  };
}

/** A context over one group held in memory, counting the draws it records. */
function context(target: Group, organizerVerified = true): LaunchContext & { updates: number } {
  const result = {
    organizerVerified,
    updates: 0,
    recordDraw(id: string, record: DrawRecord) {
      result.updates++;
      if (id === target.id) target.draw = record;
    },
    newId: () => "draw-id",
    now: () => 1_765_000_000_000,
  };
  return result;
}

const people = (n: number) => Array.from({ length: n }, (_, i) => `P${i}`);

describe("problem", () => {
  it.each<[string, boolean, number, string | null]>([
    ["no organizer before too few", false, 2, "NO_ORGANIZER"],
    ["no organizer with enough", false, 3, "NO_ORGANIZER"],
    ["too few", true, 2, "TOO_FEW"],
    ["three", true, 3, null],
    ["fifteen", true, 15, null],
    ["sixteen", true, 16, "TOO_MANY"],
  ])("%s", (_name, verified, count, expected) => {
    expect(problem(group(people(count)), verified)).toBe(expected);
  });
});

describe("a draw on this computer", () => {
  /** The group of `names` drawn in person, the names listed in `withoutAddress` without address. */
  function inPerson(names: string[], withoutAddress: string[] = []): Group {
    const target = group(names);
    target.inPerson = true;
    for (const p of target.participants) if (withoutAddress.includes(p.id)) p.email = "";
    return target;
  }

  it("refuses the e-mail draw while someone has no address, after the group's size and before the organizer", () => {
    expect(problem(inPerson(people(2), ["P0"]), false)).toBe("TOO_FEW");
    expect(problem(inPerson(people(4), ["P0"]), false)).toBe("NO_ADDRESS");
    expect(problem(inPerson(people(4), ["P0"]), true)).toBe("NO_ADDRESS");
    // Everyone with an address: the e-mail draw's own rules, unchanged.
    expect(problem(inPerson(people(4)), false)).toBe("NO_ORGANIZER");
    expect(problem(inPerson(people(4)), true)).toBeNull();
  });

  it.each<[string, Group, string | null]>([
    ["needs no organizer nor address", inPerson(people(4), ["P0", "P1"]), null],
    ["too few", inPerson(people(2), ["P0"]), "TOO_FEW"],
    ["sixteen", inPerson(people(16)), "TOO_MANY"],
    ["two alike names, whatever their case", inPerson(["Anne", "ANNE", "Bob"]), "SAME_NAME"],
  ])("%s", (_name, target, expected) => {
    expect(inPersonProblem(target)).toBe(expected);
  });

  it("draws under every rule of the group and stores the pairs with empty reveals, never sending", () => {
    const target = inPerson(["A", "B", "C", "D"], ["A", "B", "C", "D"]);
    target.exclusions = [{ id: "x", a: "A", b: "C" }];
    const result = drawInPerson(target, { ...context(target, false), random: () => 0 });
    expect(result).toBeNull();
    expect(target.draw).toEqual({
      id: "draw-id",
      at: 1_765_000_000_000,
      pairs: expect.any(Object),
      status: { A: "pending", B: "pending", C: "pending", D: "pending" },
      errors: {},
      reveals: {},
    });
    const ids = ["A", "B", "C", "D"];
    expect(verifyAssignment(ids, target.draw!.pairs, makeForbidden(target.exclusions, null))).toBe(true);
    // The e-mail draw of the same group is refused, and its record has no reveals.
    const mailed = group(["A", "B", "C"]);
    expect(draw(mailed, context(mailed))).toBeNull();
    expect(mailed.draw).not.toHaveProperty("reveals");
  });

  it("tells an impossible in-person draw like an e-mail one, changing nothing", () => {
    const target = inPerson(["A", "B", "C"]);
    target.exclusions = [
      { id: "x", a: "A", b: "B" },
      { id: "y", a: "A", b: "C" },
    ];
    const ctx = context(target);
    expect(drawInPerson(target, ctx)).toBe("IMPOSSIBLE");
    expect([target.draw, ctx.updates]).toEqual([null, 0]);
  });
});

describe("draw", () => {
  it("stores a verified draw with every status pending and no error", () => {
    const target = group(["A", "B", "C", "D", "E"], [["A", "B"]], { A: "C" });
    const ctx = context(target);
    expect(draw(target, ctx)).toBeNull();
    expect(ctx.updates).toBe(1);
    const record = target.draw!;
    expect(record.id).toBe("draw-id");
    expect(record.at).toBe(1_765_000_000_000);
    expect(Object.entries(record.status)).toEqual(["A", "B", "C", "D", "E"].map((id) => [id, "pending"]));
    expect(record.errors).toEqual({});
    const ids = target.participants.map((p) => p.id);
    expect(verifyAssignment(ids, record.pairs, makeForbidden(target.exclusions, target.previousPairs))).toBe(true);
  });

  it.each<[string, Group, string | null]>([
    ["an exclusion among three", group(["A", "B", "C"], [["A", "B"]]), "IMPOSSIBLE"],
    [
      "the only assignment repeats a previous pair",
      group(
        ["A", "B", "C", "D"],
        [
          ["A", "B"],
          ["A", "C"],
        ],
        { A: "D" },
      ),
      "IMPOSSIBLE_WITH_PREVIOUS",
    ],
    ["avoiding previous pairs that are null", group(["A", "B", "C"], [["A", "B"]], null, true), "IMPOSSIBLE"],
    [
      "previous pairs not to avoid, still impossible",
      group(["A", "B", "C"], [["A", "B"]], { A: "C" }, false),
      "IMPOSSIBLE",
    ],
    ["no organizer", group(people(4)), "NO_ORGANIZER"],
    ["too many", group(people(16)), "TOO_MANY"],
  ])("refuses %s and changes nothing", (name, target, expected) => {
    const before = JSON.stringify(target);
    const ctx = context(target, name !== "no organizer");
    expect(draw(target, ctx)).toBe(expected);
    expect(ctx.updates).toBe(0);
    expect(JSON.stringify(target)).toBe(before);
    expect(DRAW_PROBLEMS[expected as keyof typeof DRAW_PROBLEMS]).toBeTruthy();
  });

  it("stores the one assignment left when previous pairs are not avoided", () => {
    const target = group(
      ["A", "B", "C", "D"],
      [
        ["A", "B"],
        ["A", "C"],
      ],
      { A: "D" },
      false,
    );
    expect(draw(target, context(target))).toBeNull();
    expect(target.draw?.pairs).toEqual({ A: "D", D: "A", B: "C", C: "B" });
  });

  it("stores a draw of a group that has one even when the search runs out of steps", () => {
    // P1 may draw only P0, and P0 only P1 or P2. A source always giving 0 hands P2 to P0, after
    // which the other givers cannot all be placed: a search without look-ahead spends its whole
    // budget there, and the draw's own must not take that choice at all.
    const names = people(15);
    const exclusions: [string, string][] = [
      ...names.slice(2).map((name): [string, string] => ["P1", name]),
      ...names.slice(3).map((name): [string, string] => ["P0", name]),
    ];
    const trapped = group(names, exclusions, { P3: "P4" });
    expect(draw(trapped, { ...context(trapped), random: () => 0 })).toBeNull();
    expect(verifyAssignment(names, trapped.draw!.pairs, makeForbidden(trapped.exclusions, { P3: "P4" }))).toBe(true);
  }, 60_000);

  it("searches with the context's random source", () => {
    const target = group(["A", "B", "C"]);
    expect(draw(target, { ...context(target), random: () => (2 ** 32 - 1) / 2 ** 32 })).toBeNull();
    expect(target.draw?.pairs).toEqual({ A: "B", B: "C", C: "A" });
  });
});

describe("DRAW_PROBLEMS", () => {
  it("has a message for every code, with plain spaces", () => {
    expect(Object.keys(DRAW_PROBLEMS).sort()).toEqual([
      "IMPOSSIBLE",
      "IMPOSSIBLE_NO_MUTUAL",
      "IMPOSSIBLE_SINGLE_LOOP",
      "IMPOSSIBLE_WITH_DEPTH",
      "IMPOSSIBLE_WITH_HOUSEHOLDS",
      "IMPOSSIBLE_WITH_PREVIOUS",
      "NO_ADDRESS",
      "NO_ORGANIZER",
      "SAME_NAME",
      "TOO_FEW",
      "TOO_MANY",
    ]);
    // It names the option's checkbox by its own label.
    expect(DRAW_PROBLEMS.IMPOSSIBLE_WITH_PREVIOUS).toContain("« Éviter les paires du tirage précédent »");
    for (const message of Object.values(DRAW_PROBLEMS)) expect(message).not.toMatch(/[\u00a0\u202f\u2019]/);
  });
});

describe("constraintCheck", () => {
  // Small groups whose assignments are known by hand.
  it.each<[string, Group, string | null]>([
    ["three without exclusion: two circles", group(["A", "B", "C"]), null],
    ["three with an exclusion", group(["A", "B", "C"], [["A", "B"]]), "IMPOSSIBLE"],
    [
      "four with A–B and A–C: A and D must draw each other",
      group(
        ["A", "B", "C", "D"],
        [
          ["A", "B"],
          ["A", "C"],
        ],
      ),
      "FORCED_PAIR",
    ],
    [
      "four with A–B and C–D",
      group(
        ["A", "B", "C", "D"],
        [
          ["A", "B"],
          ["C", "D"],
        ],
      ),
      null,
    ],
    [
      "the only assignment repeats a previous pair",
      group(
        ["A", "B", "C", "D"],
        [
          ["A", "B"],
          ["A", "C"],
        ],
        { A: "D" },
      ),
      "IMPOSSIBLE_WITH_PREVIOUS",
    ],
    [
      "the same, previous pairs not avoided",
      group(
        ["A", "B", "C", "D"],
        [
          ["A", "B"],
          ["A", "C"],
        ],
        { A: "D" },
        false,
      ),
      "FORCED_PAIR",
    ],
    [
      "three avoiding the previous circle: only the other one",
      group(["A", "B", "C"], [], { A: "B", B: "C", C: "A" }),
      "FORCED_PAIR",
    ],
    ["three with an exclusion and previous pairs", group(["A", "B", "C"], [["A", "B"]], { A: "C" }), "IMPOSSIBLE"],
    ["five, previous pairs leave choices", group(people(5), [["P0", "P1"]], { P0: "P2", P2: "P3" }), null],
    ["two: too few, said by problem", group(["A", "B"]), null],
    ["sixteen: too many, said by problem", group(people(16), [["P0", "P1"]]), null],
  ])("%s", (_, target, expected) => {
    expect(constraintCheck(target)).toBe(expected);
  });
});
