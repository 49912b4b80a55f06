// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { ofPerson } from "./accessible-names.ts";

describe("ofPerson", () => {
  it.each([
    ["Anne Martin", "d'Anne Martin"],
    ["Élodie", "d'Élodie"],
    ["émile", "d'émile"],
    ["Hugo Leroy", "d'Hugo Leroy"],
    ["Yves", "d'Yves"],
    ["Œdipe", "d'Œdipe"],
    ["Paul Martin", "de Paul Martin"],
    ["Zoé", "de Zoé"],
    ["Jean-Marc", "de Jean-Marc"],
  ])("%s → %s", (name, expected) => {
    expect(ofPerson(name)).toBe(expected);
  });
});
