// SPDX-License-Identifier: MIT
// Benchmark of a change after the draw that finds no repair, the longest search there is: how long
// it holds the interface thread run whole, and in slices the longest stretch between two pauses,
// beside one frame (16.7 ms at 60 Hz).
import { departureSearch, repairAfterDeparture, runInSlices, SLICE_MS, type AllowedTest } from "../after-draw.ts";
import { seeded } from "../../test-support/seeded.ts";

const FRAME_MS = 1000 / 60;

// Fifteen people in one loop, who may draw only someone of their own parity once p0 leaves: every
// giver has receivers, but no single loop goes through both halves.
const ids = Array.from({ length: 15 }, (_, i) => `p${i}`);
const pairs = Object.fromEntries(ids.map((id, i) => [id, ids[(i + 1) % ids.length]!]));
const parity = (id: string) => Number(id.slice(1)) % 2;
const allowed: AllowedTest = (g, r) => g !== r && parity(g) === parity(r);
const structure = { singleLoop: true };

const ms = (value: number) => value.toFixed(2).padStart(8);
const runs = 7;
const whole: number[] = [];
const longest: number[] = [];
// The same in processor time, steadier than wall time on a busy machine.
const longestCpu: number[] = [];
const cpuNow = () => {
  const used = process.cpuUsage();
  return (used.user + used.system) / 1000;
};
const totals: number[] = [];
let slices = 0;
for (let run = 0; run < runs; run++) {
  let start = performance.now();
  repairAfterDeparture(ids, pairs, "p0", allowed, structure, seeded(run));
  whole.push(performance.now() - start);

  let resumed = performance.now();
  let resumedCpu = cpuNow();
  let stretch = 0;
  let stretchCpu = 0;
  slices = 0;
  start = resumed;
  await runInSlices(departureSearch(ids, pairs, "p0", allowed, structure, seeded(run)), SLICE_MS, async () => {
    stretch = Math.max(stretch, performance.now() - resumed);
    stretchCpu = Math.max(stretchCpu, cpuNow() - resumedCpu);
    slices++;
    await new Promise((resolve) => setTimeout(resolve, 0));
    resumed = performance.now();
    resumedCpu = cpuNow();
  });
  stretch = Math.max(stretch, performance.now() - resumed);
  stretchCpu = Math.max(stretchCpu, cpuNow() - resumedCpu);
  longest.push(stretch);
  longestCpu.push(stretchCpu);
  totals.push(performance.now() - start);
}
const median = (values: number[]) => [...values].sort((x, y) => x - y)[Math.floor(values.length / 2)]!;
console.log(`${"departure without repair, whole (the interface held)".padEnd(70)} median ${ms(median(whole))} ms`);
console.log(
  `${"departure without repair, in slices: longest stretch".padEnd(70)} median ${ms(median(longest))} ms` +
    `  (${(median(longest) / FRAME_MS).toFixed(2)} of a frame; ${slices} slices, ${ms(median(totals))} ms in all)`,
);
console.log(
  `${"departure without repair, in slices: longest stretch, processor time".padEnd(70)} median ${ms(median(longestCpu))} ms` +
    `  (${(median(longestCpu) / FRAME_MS).toFixed(2)} of a frame)`,
);
