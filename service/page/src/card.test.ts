// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { asCard, asMarks, asMessage, asWishList, ideaLines, readServedState } from "./card.ts";

const secret = { id: "i", key: "k" };
const writable = { ...secret, write: "w" };
const card = {
  v: 1,
  holder: { firstName: "Anouk" },
  groupName: "Famille",
  organizerName: "Claire",
  budget: "30 €",
  eventDate: "24/12",
  message: "",
  receiver: { firstName: "Zoé", lastName: "" },
  ownList: writable,
  receiverList: secret,
  asGiver: writable,
  asReceiver: writable,
  marks: writable,
  notify: { receiver: "r", giver: "g" },
};

describe("what the service wrote into the page", () => {
  it("reads each state, and anything else as an unknown page", () => {
    const cases: [string | null, ReturnType<typeof readServedState>][] = [
      ['{"state":"active","card":"abc"}', { state: "active", card: "abc" }],
      ['{"state":"left"}', { state: "left", card: null }],
      ['{"state":"redrawn","card":7}', { state: "redrawn", card: null }],
      ['{"state":"replaced"}', { state: "replaced", card: null }],
      ['{"state":"unknown"}', { state: "unknown", card: null }],
      ['{"state":"ACTIVE","card":"abc"}', { state: "unknown", card: null }],
      ['["active"]', { state: "unknown", card: null }],
      ["{", { state: "unknown", card: null }],
      ["", { state: "unknown", card: null }],
      [null, { state: "unknown", card: null }],
    ];
    for (const [text, expected] of cases) expect(readServedState(text), String(text)).toEqual(expected);
  });
});

describe("shapes of what opens", () => {
  it("takes a card only whole", () => {
    expect(asCard(card)).toEqual(card);
    const broken: Record<string, unknown>[] = [
      { ...card, v: 2 },
      { ...card, receiver: { firstName: "Zoé" } },
      { ...card, ownList: secret },
      { ...card, receiverList: { id: "i" } },
      { ...card, marks: null },
      { ...card, notify: { receiver: "r" } },
      { ...card, budget: 30 },
    ];
    for (const value of broken) expect(asCard(value), JSON.stringify(value)).toBeNull();
    expect(asCard(null)).toBeNull();
    expect(asCard("card")).toBeNull();
  });

  it("caps what a list, a mark or a message may hold", () => {
    expect(asWishList({ ideas: "x".repeat(2500), address: "y".repeat(400) })).toEqual({
      ideas: "x".repeat(2000),
      address: "y".repeat(300),
    });
    expect(asWishList({ ideas: "x" })).toBeNull();
    expect(asMarks({ taken: ["a", 3, null, "b"] })).toEqual({ taken: ["a", "b"] });
    expect(asMarks({ taken: "a" })).toBeNull();
    expect(asMessage({ from: "giver", text: "m".repeat(600) })).toEqual({ from: "giver", text: "m".repeat(500) });
    expect(asMessage({ from: "organizer", text: "x" })).toBeNull();
  });

  it("splits ideas into lines, blank ones left out", () => {
    expect(ideaLines("  Un pull \r\n\n\tUne luge\n  \n")).toEqual(["Un pull", "Une luge"]);
    expect(ideaLines("")).toEqual([]);
  });
});
