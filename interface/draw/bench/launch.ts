// SPDX-License-Identifier: MIT
// Benchmark of the whole draw operation on 15 participants, up to its worst case: two searches
// that each spend their whole step budget. Prints the median time of each case.
import type { Group, Pairs } from "../../store/types.ts";
import { draw, type LaunchContext } from "../launch.ts";
import { secureRandom, type RandomSource } from "../engine.ts";

const ids = Array.from({ length: 15 }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`);

function group(exclusions: [number, number][], previousPairs: Pairs | null): Group {
  return {
    id: "10000000-0000-4000-8000-000000000000",
    name: "Bench",
    createdAt: 0,
    participants: ids.map((id, i) => ({ id, firstName: `P${i}`, lastName: "", email: `p${i}@exemple.fr` })),
    exclusions: exclusions.map(([a, b], i) => ({ id: `x${i}`, a: ids[a]!, b: ids[b]! })),
    options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
    draw: null,
    previousPairs,
  };
}

function context(random: RandomSource): LaunchContext {
  // The stored draw is dropped: every run starts from the same undrawn group.
  return { organizerVerified: true, update: () => undefined, newId: () => "bench", now: () => 0, random };
}

function measure(name: string, runs: number, work: () => unknown): void {
  for (let i = 0; i < 2; i++) work();
  const times: number[] = [];
  const outcomes = new Map<string, number>();
  for (let i = 0; i < runs; i++) {
    const start = performance.now();
    const outcome = String(work() ?? "drawn");
    times.push(performance.now() - start);
    outcomes.set(outcome, (outcomes.get(outcome) ?? 0) + 1);
  }
  times.sort((x, y) => x - y);
  const ms = (value: number) => value.toFixed(2).padStart(9);
  console.log(
    `${name.padEnd(66)} median ${ms(times[Math.floor(runs / 2)]!)} ms   (min ${ms(times[0]!)}, max ${ms(
      times[runs - 1]!,
    )}, ${runs} runs) → ${[...outcomes].map(([outcome, count]) => `${outcome} ×${count}`).join(", ")}`,
  );
}

// P1 may draw only P0, and P0 only P1 or P2: an assignment exists (P0 and P1 draw each other),
// but a search that gives P2 to P0 must place the other thirteen givers on twelve receivers
// before it can give up, far beyond its budget. A source always giving 0 makes that choice, in
// the search under the previous pairs and again in the second search without them.
const trapExclusions: [number, number][] = [
  ...ids.slice(2).map((_, i): [number, number] => [1, i + 2]),
  ...ids.slice(3).map((_, i): [number, number] => [0, i + 3]),
];
const trap = group(trapExclusions, { [ids[3]!]: ids[4]! });
const zero: RandomSource = () => 0;

console.log("Whole draw, 15 participants");
measure("draw, no constraint, secureRandom", 51, () => draw(group([], null), context(secureRandom)));
measure("draw, worst case: two searches spending their budgets", 11, () => draw(trap, context(zero)));
measure("draw, same constraints, secureRandom", 21, () => draw(trap, context(secureRandom)));
