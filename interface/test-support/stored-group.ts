// SPDX-License-Identifier: MIT
// A group record as the store keeps it, for tests that write records by hand.
import type { Group } from "../store/index.ts";

/**
 * An empty group named « Famille » with no draw and none of the optional members, which is also
 * how the previous version stored every group, with `fields` in place of its own.
 */
export function storedGroup(fields: Partial<Group> = {}): Group {
  return {
    id: "g1",
    name: "Famille",
    createdAt: 1,
    participants: [],
    exclusions: [],
    options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
    draw: null,
    previousPairs: null,
    ...fields,
  };
}
