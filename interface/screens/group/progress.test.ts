// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { sendingPercent } from "./progress.ts";

describe("sendingPercent", () => {
  it.each([
    [0, 0, 0],
    [0, 12, 0],
    [10, 12, 83],
    [12, 12, 100],
    [1, 8, 13],
    [3, 8, 38],
    [1, 3, 33],
    [2, 3, 67],
    [1, 200, 1],
    [1, 201, 0],
  ])("%i of %i is %i%%", (done, total, percent) => {
    expect(sendingPercent(done, total)).toBe(percent);
  });
});
