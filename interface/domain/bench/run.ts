// SPDX-License-Identifier: MIT
// Benchmarks of the work that runs on the interface thread: the draw search in its worst cases,
// the list parser on the largest file and on hostile texts, and the whole draw operation.
// Prints the median time of each case; `npm run bench` compiles and runs it in Node.
import { LOOKAHEAD_SEARCH_STEPS, repeatedDrawer } from "../engine.ts";
import { startGuessEstimate } from "../privacy.ts";
import { guessableTrapExclusions, slowTrapExclusions } from "../../test-support/trap-groups.ts";
import { GUESS_SLICE_MS } from "../../screens/group/guess-odds.ts";
import {
  constraintCheck,
  decodeListFile,
  draw,
  findAssignment,
  makeForbidden,
  MAX_IMPORT_BYTES,
  parseParticipantList,
  secureRandom,
  type ForbiddenTest,
  type LaunchContext,
  type RandomSource,
} from "../index.ts";
import { admits, fallbackAssignment, searchAssignment, searchUnder } from "../engine.ts";
import { groupConstraints } from "../rules.ts";
import { guessOdds } from "../privacy.ts";
import { seeded, seededBytes } from "../../test-support/seeded.ts";
// Run first, on its own: the changes after the draw.
import "./after-draw-run.ts";
import type { Group, Pairs } from "../../store/types.ts";

interface Figure {
  /** Median wall-clock time, ms. */
  wall: number;
  /** Median processor time of this process, ms: steadier than wall time on a busy machine. */
  cpu: number;
  /** Longest processor time of one run, ms. */
  worstCpu: number;
}

function median(values: number[]): number {
  const sorted = [...values].sort((x, y) => x - y);
  return sorted[Math.floor(sorted.length / 2)]!;
}

function measure(name: string, runs: number, work: () => unknown, quiet = false): Figure {
  for (let i = 0; i < 3; i++) work(); // let the optimising compiler settle first
  const wall: number[] = [];
  const cpu: number[] = [];
  for (let i = 0; i < runs; i++) {
    const startCpu = process.cpuUsage();
    const start = performance.now();
    work();
    wall.push(performance.now() - start);
    const used = process.cpuUsage(startCpu);
    cpu.push((used.user + used.system) / 1000);
  }
  const figure = { wall: median(wall), cpu: median(cpu), worstCpu: Math.max(...cpu) };
  if (!quiet) {
    const ms = (value: number) => value.toFixed(2).padStart(8);
    console.log(`${name.padEnd(70)} median ${ms(figure.wall)} ms wall, ${ms(figure.cpu)} ms cpu  (${runs} runs)`);
  }
  return figure;
}

const ids = Array.from({ length: 15 }, (_, i) => `00000000-0000-4000-8000-${String(i).padStart(12, "0")}`);
const index = (id: string) => ids.indexOf(id);

// Fourteen givers (all but the last) may draw only among the first thirteen: no assignment, yet
// every candidate list holds twelve or more ids, and the search must try every way of placing
// the first thirteen givers before it could prove it, far beyond its budget.
const impossible: ForbiddenTest = (giver, receiver) =>
  giver === receiver || (index(giver) !== 14 && index(receiver) > 12);

// Solvable, but when the first giver takes the wrong one of its two candidates the search is left
// a derangement of twelve to explore before the last giver finds nothing: with a source that
// makes that choice, the search spends its whole budget and gives none.
const trap: ForbiddenTest = (giver, receiver) => {
  const g = index(giver);
  const r = index(receiver);
  if (g === r) return true;
  if (g === 0) return r !== 1 && r !== 2;
  if (g === 2) return r !== 0 && r !== 1;
  return r < 2;
};
const zero = () => 0;

console.log("Draw search, 15 participants");
measure("(a) findAssignment, no assignment, every candidate list non-empty", 51, () => findAssignment(ids, impossible));
measure("(a) the search alone on the same, 200000 steps, secureRandom", 21, () =>
  searchAssignment(ids, impossible, secureRandom),
);
measure("(a) findAssignment, solvable, budget spent (wrong first choice)", 21, () => findAssignment(ids, trap, zero));
measure("(a) findAssignment, no constraint, secureRandom", 51, () => findAssignment(ids, makeForbidden([])));

/** 10,000 lines of the usual shapes, padded with spaces to exactly 512 KiB of UTF-8. */
function largestList(): string {
  // The same texts in every run.
  const random = seeded(1);
  const firstNames = ["Marie", "Jean-Pierre", "Élodie", "Zoë", "François", "Anaïs", "Loïc", "Bérénice"];
  const lastNames = ["Dupont", "de la Tour", "Lefèvre", "O'Brien", "Müller", "Nguyễn", "Martin"];
  const pick = <T>(list: T[]) => list[Math.floor(random() * list.length)]!;
  const lines: string[] = [];
  for (let i = 0; i < 10000; i++) {
    const first = pick(firstNames);
    const last = pick(lastNames);
    const email = `${first}.${last}${i}@exemple.fr`.toLowerCase().replace(/[^a-zà-ÿ0-9.@-]/g, "");
    const shapes = [
      `${first} ${last} ${email}`,
      `${first};${last};${email}`,
      `${last}, ${first} <${email}>`,
      `${first}\t${last}\t${email}`,
      `"${first}" | ${last} | ${email}`,
      `${first} ${last}`,
    ];
    lines.push(pick(shapes));
  }
  let text = lines.join("\n");
  const bytes = new TextEncoder().encode(text).length;
  if (bytes > MAX_IMPORT_BYTES) throw new Error(`list of ${bytes} bytes`);
  text += " ".repeat(MAX_IMPORT_BYTES - bytes);
  return text;
}

const list = largestList();
console.log("\nList import");
measure("(b) parseParticipantList, 512 KiB list of 10,000 lines", 51, () => parseParticipantList(list));

function randomBytesText(size: number): string {
  return decodeListFile(seededBytes(size, size));
}

// Hostile texts of a file's full size. Time proportional to the length keeps each within a few
// milliseconds; a pattern that backtracks quadratically would take seconds here.
const hostile: [string, string][] = [
  ["random bytes decoded as a list file", randomBytesText(MAX_IMPORT_BYTES)],
  ["at signs only", "@".repeat(512000)],
  ["one line of address characters, no at sign", "a".repeat(512000)],
  ["address characters then an at sign, no domain", "é".repeat(512000) + "@"],
  ["'a@' repeated", "a@".repeat(256000)],
  ["'a@b.' repeated (never two letters after a full stop)", "a@b.".repeat(128000)],
  ["one address with a 512,000-character domain", "x@" + "b.cd".repeat(128000)],
  ["'a.b@' repeated, then a domain", "a.b@".repeat(128000) + "x.fr"],
  ["white space runs", "a" + " \u00a0\t".repeat(170000) + "b"],
  ["separators only, then an address", ";,|\t".repeat(128000) + " a@b.fr"],
  ["control characters and lone surrogates", "\u0001\ud800\udfff\u0000\ud83d".repeat(102400)],
];
console.log("\nHostile texts, about 512,000 characters each");
for (const [name, text] of hostile) measure(name, 11, () => parseParticipantList(text));

// The whole draw of a group of 15. The context keeps the stores out: the stored draw is dropped,
// so every run starts from the same undrawn group.
function launchContext(random: RandomSource): LaunchContext {
  return { organizerVerified: true, recordDraw: () => undefined, newId: () => "bench", now: () => 0, random };
}

function groupOf(exclusions: [number, number][], previousPairs: Pairs | null): Group {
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

// With exclusions only: P1 may draw only P0, and P0 only P1 or P2. An assignment exists, but a
// search that gives P2 to P0 must place the other givers in every way before it gives up, far
// beyond its budget; a source always giving 0 makes that choice. The search then spends its
// whole budget and the assignment is drawn by matching instead.
const trapExclusions: [number, number][] = [
  ...ids.slice(2).map((_, i): [number, number] => [1, i + 2]),
  ...ids.slice(3).map((_, i): [number, number] => [0, i + 3]),
];
const trapGroup = groupOf(trapExclusions, { [ids[3]!]: ids[4]! });
const plainGroup = groupOf([], null);
// The only assignment of A–B and A–C excluded among four repeats the previous pair A → D, spread
// over fifteen: no assignment with the previous pairs, one without them.
const blockedGroup = groupOf([[0, 1], [0, 2], ...ids.slice(4).map((_, i): [number, number] => [0, i + 4])], {
  [ids[0]!]: ids[3]!,
});

// The search order takes 14 values, then P0, second in that order, shuffles its two candidates:
// the 15th value decides its choice. 0 there makes the wrong one; every other value is secure.
function wrongFirstChoice(): RandomSource {
  let reads = 0;
  return () => (reads++ === 14 ? 0 : secureRandom());
}

console.log("\nWhole draw, 15 participants");
const floor = measure("(c) draw, no constraint, secureRandom (floor)", 51, () =>
  draw(plainGroup, launchContext(secureRandom)),
);
const cases = [
  measure("(c) draw, trap, always 0 (a search without look-ahead spends its budget)", 11, () =>
    draw(trapGroup, launchContext(zero)),
  ),
  measure("(c) draw, trap: wrong first choice, otherwise secureRandom", 11, () =>
    draw(trapGroup, launchContext(wrongFirstChoice())),
  ),
  measure("(c) draw, trap constraints, secureRandom", 21, () => draw(trapGroup, launchContext(secureRandom))),
  measure("(c) draw, impossible only with the previous pairs", 21, () =>
    draw(blockedGroup, launchContext(secureRandom)),
  ),
];
const worst = cases.reduce((a, b) => (b.cpu > a.cpu ? b : a));

// The exact checks the draw panel makes at every change of a group: whether an assignment exists,
// and whether the constraints force a pair. Without constraints every pair is tested, the most work.
console.log("\nConstraint checks of the draw panel, 15 participants");
measure("(d) constraintCheck, no constraint (no forced pair: every giver tested)", 51, () =>
  constraintCheck(plainGroup),
);
measure("(d) constraintCheck, trap constraints (a forced pair)", 51, () => constraintCheck(trapGroup));
measure("(d) constraintCheck, impossible only with the previous pairs", 51, () => constraintCheck(blockedGroup));

// Every rule at once: households, the three past draws avoided, no mutual pairs, one single circle.
type RuledGroup = Group & Required<Pick<Group, "households" | "earlierPairs">>;
function ruled(group: Group, random: RandomSource = seeded(7)): RuledGroup {
  const pastDraw = (): Pairs => {
    const order = [...ids].sort(() => random() - 0.5);
    return Object.fromEntries(ids.map((id, i) => [id, order[i]!]));
  };
  return {
    ...group,
    options: { ...group.options, avoidPrevious: true, avoidDepth: 3, noMutual: true, singleLoop: true },
    households: [
      { id: "h1", name: "A", members: [ids[3]!, ids[4]!, ids[5]!] },
      { id: "h2", name: "B", members: [ids[6]!, ids[7]!, ids[8]!] },
      { id: "h3", name: "C", members: [ids[9]!, ids[10]!] },
    ],
    previousPairs: pastDraw(),
    earlierPairs: [pastDraw(), pastDraw()],
  };
}
// Two blocks of seven and eight who draw only within their block, but for one pair each way: one
// circle through everyone must take both bridges, and a search that closes off a bridge early
// explores the arrangements of a block before it finds out, beyond its budget.
const bridged = (() => {
  const block = (i: number) => (i < 7 ? 0 : 1);
  const exclusions: [number, number][] = [];
  for (let a = 0; a < 15; a++)
    for (let b = a + 1; b < 15; b++)
      if (block(a) !== block(b) && !(a === 0 && b === 7) && !(a === 1 && b === 8)) exclusions.push([a, b]);
  const group = groupOf(exclusions, null);
  return { ...group, options: { ...group.options, noMutual: true, singleLoop: true } };
})();
const everyRule = ruled(plainGroup);
const slowTrap = groupOf(slowTrapExclusions(), null);
const guessableTrap = groupOf(guessableTrapExclusions(), null);
const withOptions = (group: Group, noMutual: boolean, singleLoop: boolean): Group => ({
  ...group,
  options: { ...group.options, noMutual, singleLoop },
});
const noMutualOnly = withOptions(plainGroup, true, false);
const everyRuleTrap = ruled(trapGroup);

// The same two blocks without their bridges: no single circle, yet every list is long and a
// complete matching exists, so the search alone (without the exact check first) spends its whole
// budget. With the exact check and the draw by sets it bounds what any draw under every rule costs.
const unbridged = (() => {
  const exclusions: [number, number][] = [];
  for (let a = 0; a < 15; a++) for (let b = a + 1; b < 15; b++) if (a < 7 !== b < 7) exclusions.push([a, b]);
  const group = groupOf(exclusions, null);
  return { ...group, options: { ...group.options, noMutual: true, singleLoop: true } };
})();

console.log("\nWhole draw, 15 participants, every new option on");
measure("(e) the draw's search alone, no single circle possible (it gives up within its budget)", 11, () =>
  searchUnder(groupConstraints(unbridged), secureRandom),
);
// The trap of the search with the structural checks on at every step, the wrong first choice made.
const trapNoMutual = { ...trapGroup, options: { ...trapGroup.options, noMutual: true } };
measure("(e) the draw's search alone, trap constraints, no mutual pairs, always 0", 11, () =>
  searchUnder(groupConstraints(trapNoMutual), zero),
);
// The exact check of the panel under no mutual pairs: the search that looks ahead first, the
// table over sets only if it gives up.
measure("(e) admits, no constraint but no mutual pairs", 21, () => admits(groupConstraints(noMutualOnly)));
const ruledCases = [
  // The most a draw can cost: its search spends its whole budget, then the costliest table is
  // built and drawn from. No group at hand leads the search that far, so the budget's steps are
  // made one at a time (the costlier way) in draws of the two blocks bridged in one circle, whose
  // every step checks the paths as well as the matching.
  measure(
    `(e) bound: ${LOOKAHEAD_SEARCH_STEPS} steps of the draw's search one by one, then the table without mutual pairs`,
    11,
    () => {
      const drawer = repeatedDrawer(groupConstraints(bridged))!;
      let pending = drawer(secureRandom);
      for (let step = 0; step < LOOKAHEAD_SEARCH_STEPS; step++) {
        if (pending.advance(1) !== undefined) pending = drawer(secureRandom);
      }
      return fallbackAssignment(groupConstraints(noMutualOnly), secureRandom);
    },
  ),
  measure("(e) draw, households, 3 past draws, no mutual, one circle, secureRandom", 51, () =>
    draw(everyRule, launchContext(secureRandom)),
  ),
  measure("(e) draw, the same, always 0", 51, () => draw(everyRule, launchContext(zero))),
  measure("(e) draw, every rule on the trap constraints, always 0", 21, () => draw(everyRuleTrap, launchContext(zero))),
  measure("(e) draw, two blocks bridged, one circle, always 0", 11, () => draw(bridged, launchContext(zero))),
  measure("(e) draw, two blocks bridged, one circle, secureRandom", 21, () =>
    draw(bridged, launchContext(secureRandom)),
  ),
];
const ruledWorst = ruledCases.reduce((a, b) => (b.cpu > a.cpu ? b : a));

// Every combination of the options (no mutual pairs, one single circle, three past draws
// avoided, three households) on each group of fifteen, the trap groups first.
console.log("\nWhole draw, 15 participants, every combination of options (median and worst of 21 runs)");
const comboGroups: [string, Group][] = [
  ["slow trap (51 exclusions)", slowTrap],
  ["guessable trap (63 exclusions)", guessableTrap],
  ["trap of the search (a forced pair)", trapGroup],
  ["two blocks bridged", { ...bridged, options: { ...plainGroup.options } }],
  ["no constraint", plainGroup],
];
let comboWorst = { name: "", figure: { wall: 0, cpu: 0, worstCpu: 0 } };
for (const [groupName, base] of comboGroups) {
  for (let combination = 0; combination < 16; combination++) {
    const noMutual = (combination & 1) !== 0;
    const singleLoop = (combination & 2) !== 0;
    const past = (combination & 4) !== 0;
    const households = (combination & 8) !== 0;
    const withRules = ruled(base);
    const group: Group = {
      ...withRules,
      options: { ...withRules.options, noMutual, singleLoop, avoidPrevious: past },
      households: households ? withRules.households : [],
    };
    const name = `(g) ${groupName}${noMutual ? ", no mutual" : ""}${singleLoop ? ", one circle" : ""}${past ? ", 3 past draws" : ""}${households ? ", households" : ""}`;
    const figure = measure(name, 21, () => draw(group, launchContext(secureRandom)), true);
    if (figure.worstCpu > comboWorst.figure.worstCpu) comboWorst = { name, figure };
    if (noMutual && !singleLoop && !past && !households) {
      console.log(
        `${name.padEnd(70)} median ${figure.cpu.toFixed(2).padStart(8)} ms cpu, worst ${figure.worstCpu.toFixed(2)} ms`,
      );
    }
  }
}
console.log(
  `(g) worst of the ${comboGroups.length * 16} combinations: ${comboWorst.name}: median ${comboWorst.figure.cpu.toFixed(2)} ms cpu, ` +
    `worst run ${comboWorst.figure.worstCpu.toFixed(2)} ms cpu`,
);

console.log("\nGuess odds of the draw panel, 15 participants (until the answer is sure, at most 4,000 draws)");
const guessCases = [
  measure("(f) guessOdds, no constraint", 11, () => guessOdds(groupConstraints(plainGroup))),
  measure("(f) guessOdds, trap constraints", 11, () => guessOdds(groupConstraints(trapGroup))),
  measure("(f) guessOdds, every new option on", 11, () => guessOdds(groupConstraints(everyRule))),
  measure("(f) guessOdds, two blocks bridged, one circle", 5, () => guessOdds(groupConstraints(bridged))),
  measure("(f) guessOdds, slow trap", 11, () => guessOdds(groupConstraints(slowTrap))),
  measure("(f) guessOdds, slow trap, no mutual pairs", 11, () =>
    guessOdds(groupConstraints(withOptions(slowTrap, true, false))),
  ),
  measure("(f) guessOdds, guessable trap", 11, () => guessOdds(groupConstraints(guessableTrap))),
];
const guessWorst = guessCases.reduce((a, b) => (b.cpu > a.cpu ? b : a));

// The panel's estimate in its slices, as the interface runs it: the longest slice of processor
// time, over every slice of several estimates of each group and option.
console.log(`\nThe panel's estimate in slices of ${GUESS_SLICE_MS} ms: longest slice, processor time`);
let longestSlice = 0;
for (const [groupName, base] of comboGroups) {
  for (const [noMutual, singleLoop] of [
    [false, false],
    [true, false],
    [false, true],
    [true, true],
  ] as const) {
    const constraints = groupConstraints(withOptions(base, noMutual, singleLoop));
    let longest = 0;
    for (let run = 0; run < 5; run++) {
      const estimate = startGuessEstimate(constraints, secureRandom);
      for (let done = false; !done;) {
        const before = process.cpuUsage();
        done = estimate.step(GUESS_SLICE_MS);
        const used = process.cpuUsage(before);
        longest = Math.max(longest, (used.user + used.system) / 1000);
      }
    }
    longestSlice = Math.max(longestSlice, longest);
    const name = `(h) ${groupName}${noMutual ? ", no mutual" : ""}${singleLoop ? ", one circle" : ""}`;
    console.log(`${name.padEnd(70)} longest slice ${longest.toFixed(2).padStart(8)} ms cpu`);
  }
}

console.log(
  `\ndraw worst case (15): ${worst.cpu.toFixed(2)} ms cpu (${worst.wall.toFixed(2)} ms wall), ` +
    `${(worst.cpu / Math.max(floor.cpu, 0.001)).toFixed(0)}× the unconstrained draw; at most 40 ms expected`,
);
console.log(
  `draw worst case, every new option on (15): ${ruledWorst.cpu.toFixed(2)} ms cpu (${ruledWorst.wall.toFixed(2)} ms wall), ` +
    `${(ruledWorst.cpu / Math.max(floor.cpu, 0.001)).toFixed(0)}× the unconstrained draw; at most 40 ms expected`,
);
console.log(
  `draw worst case, every combination of options (15): ${comboWorst.figure.cpu.toFixed(2)} ms cpu median, ` +
    `${comboWorst.figure.worstCpu.toFixed(2)} ms worst run, ` +
    `${(comboWorst.figure.worstCpu / Math.max(floor.cpu, 0.001)).toFixed(0)}× the unconstrained draw; at most 40 ms expected`,
);
console.log(
  `estimate's longest slice (15): ${longestSlice.toFixed(2)} ms cpu, ` +
    `${(longestSlice / Math.max(floor.cpu, 0.001)).toFixed(0)}× the unconstrained draw; at most 16 ms expected`,
);
console.log(
  `guess odds worst case (15): ${guessWorst.cpu.toFixed(2)} ms cpu (${guessWorst.wall.toFixed(2)} ms wall), ` +
    `${(guessWorst.cpu / Math.max(floor.cpu, 0.001)).toFixed(0)}× the unconstrained draw; at most 200 ms expected`,
);
