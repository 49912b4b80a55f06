// SPDX-License-Identifier: MIT
// Any sequence of operations keeps the invariants that readers count on, and what is stored
// always loads back to exactly what the screens were shown.
import fc from "fast-check";
import { afterEach, expect, it } from "vitest";
import { useGroupStore, type Group, type GroupStore } from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { editGroupForTests } from "./group-store.ts";

const KEY = "hottelune.groups";

// Operations name groups, participants and exclusions by position, so that most of them hit a
// record that exists; a position past the end stands for an unknown id.
type Step = (store: GroupStore) => void;

const pick = <T>(list: readonly T[], at: number): T | undefined => list[at % (list.length + 1)];
const groupAt = (store: GroupStore, at: number) => pick(store.groups, at);
const idOf = (record: { id: string } | undefined) => record?.id ?? "inconnu";
// Small positions: most operations land on a record that exists, a few on none.
const at = fc.nat({ max: 3 });
const address = fc.constantFrom("anne@x.fr", "bob@x.fr", "chloe@x.fr", "dan@x.fr", "eve@x.fr");
const name = fc.constantFrom("", "  ", " Famille ", "Noël 🎄", "Collègues « bureau »");

const addExclusion: fc.Arbitrary<Step> = fc.tuple(at, at, at).map(([g, a, b]): Step => (store) => {
  const group = groupAt(store, g);
  const people = group?.participants ?? [];
  const [first, second] = [pick(people, a), pick(people, b)];
  // The exclusion editor offers only participants of the group.
  if (first === undefined || second === undefined) return;
  store.addExclusion(idOf(group), first.id, second.id);
});

const step: fc.Arbitrary<Step> = fc.oneof(
  // Weighted up: exclusions in either order, then removals of the participants they name.
  { arbitrary: addExclusion, weight: 4 },
  name.map(
    (n): Step =>
      (store) =>
        void store.create(n),
  ),
  at.map(
    (g): Step =>
      (store) =>
        store.remove(idOf(groupAt(store, g))),
  ),
  fc.tuple(at, name).map(
    ([g, n]): Step =>
      (store) =>
        store.rename(idOf(groupAt(store, g)), n),
  ),
  fc
    .tuple(at, fc.array(fc.tuple(fc.constantFrom("Anne", "Bob"), address), { maxLength: 4 }))
    .map(([g, entries]): Step => (store) => {
      const group = groupAt(store, g);
      const before = group?.participants.length ?? 0;
      const added = store.addParticipants(
        idOf(group),
        entries.map(([firstName, email]) => ({ firstName, lastName: "", email })),
      );
      expect(added).toBe((group === undefined ? 0 : (store.find(group.id)?.participants.length ?? 0)) - before);
    }),
  fc.tuple(at, at, address).map(([g, p, email]): Step => (store) => {
    const group = groupAt(store, g);
    const participant = pick(group?.participants ?? [], p);
    if (participant === undefined || group?.participants.some((other) => other.email === email)) return;
    store.updateParticipant(idOf(group), { ...participant, email });
  }),
  fc.tuple(at, at).map(([g, p]): Step => (store) => {
    const group = groupAt(store, g);
    store.removeParticipant(idOf(group), idOf(pick(group?.participants ?? [], p)));
  }),
  fc.tuple(at, at).map(([g, e]): Step => (store) => {
    const group = groupAt(store, g);
    store.removeExclusion(idOf(group), idOf(pick(group?.exclusions ?? [], e)));
  }),
  fc.tuple(at, fc.record({ budget: fc.constant("20 €"), avoidPrevious: fc.boolean() }, { requiredKeys: [] })).map(
    ([g, fields]): Step =>
      (store) =>
        store.setOptions(idOf(groupAt(store, g)), fields),
  ),
  at.map(
    (g): Step =>
      (store) =>
        editGroupForTests(idOf(groupAt(store, g)), (group) => {
          const ids = group.participants.map((participant) => participant.id);
          group.draw = {
            id: "d",
            at: 1,
            pairs: Object.fromEntries(ids.map((id, n) => [id, ids[(n + 1) % ids.length] ?? id])),
            status: Object.fromEntries(ids.map((id) => [id, "pending" as const])),
            errors: {},
          };
        }),
  ),
  at.map(
    (g): Step =>
      (store) =>
        store.closeDraw(idOf(groupAt(store, g))),
  ),
);

function checkInvariants(groups: readonly Group[]): void {
  for (const group of groups) {
    expect(group.name).toBe(group.name.trim());
    expect(group.name).not.toBe("");
    const emails = group.participants.map((participant) => participant.email);
    expect(new Set(emails).size).toBe(emails.length);
    const ids = new Set(group.participants.map((participant) => participant.id));
    const pairs = new Set<string>();
    for (const { a, b } of group.exclusions) {
      expect(a).not.toBe(b);
      expect(ids.has(a) && ids.has(b)).toBe(true);
      const pair = [a, b].sort().join(" ");
      expect(pairs.has(pair)).toBe(false);
      pairs.add(pair);
    }
  }
}

afterEach(() => resetAppSingletonsForTests("group store"));

it("keeps the invariants and stores exactly what it shows, after any sequence of operations", async () => {
  await fc.assert(
    fc.asyncProperty(fc.array(step, { minLength: 1, maxLength: 40, size: "max" }), async (steps) => {
      localStorage.clear();
      resetAppSingletonsForTests("group store");
      const store = useGroupStore();
      // Two groups of four to start from, so that the steps mostly change something.
      for (const groupName of ["Famille", "Amis"]) {
        const group = store.create(groupName);
        store.addParticipants(
          group.id,
          ["anne@x.fr", "bob@x.fr", "chloe@x.fr", "dan@x.fr"].map((email) => ({ firstName: "P", lastName: "", email })),
        );
      }
      for (const run of steps) run(store);
      checkInvariants(store.groups);
      await Promise.resolve();
      const shown = JSON.stringify(store.groups);
      expect(localStorage.getItem(KEY)).toBe(shown);
      resetAppSingletonsForTests("group store");
      expect(JSON.stringify(useGroupStore().groups)).toBe(shown);
    }),
    { numRuns: 150 },
  );
});
