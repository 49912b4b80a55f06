// SPDX-License-Identifier: MIT
// How far back the avoided past draws go, in the words of the options card and the draw panel.

/** "le dernier tirage", "les 2 derniers tirages", "les 3 derniers tirages". */
export function depthLabel(depth: number): string {
  return depth <= 1 ? "le dernier tirage" : `les ${depth} derniers tirages`;
}
