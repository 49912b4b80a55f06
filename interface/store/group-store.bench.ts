// SPDX-License-Identifier: MIT
// Figures for the store's hot paths: screens call find() on every redraw, and every operation
// serialises and compares the whole list. Run with `npx vitest bench --run store/`.
import { bench, describe } from "vitest";
import { computed, effectScope } from "vue";
import { useGroupStore, type GroupStore } from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { editGroupForTests } from "./group-store.ts";

/** A large collection: 60 groups of 15 participants, each with exclusions and a draw. */
function filledStore(): { store: GroupStore; ids: string[] } {
  localStorage.clear();
  resetAppSingletonsForTests("group store");
  const store = useGroupStore();
  const ids: string[] = [];
  for (let g = 0; g < 60; g++) {
    const group = store.create(`Groupe ${g} — Noël`);
    store.addParticipants(
      group.id,
      Array.from({ length: 15 }, (_, p) => ({
        firstName: `Prénom${p}`,
        lastName: "Élève",
        email: `p${p}.g${g}@exemple.fr`,
      })),
    );
    const people = group.participants.map((participant) => participant.id);
    for (let p = 0; p + 1 < people.length; p += 2) store.addExclusion(group.id, people[p] ?? "", people[p + 1] ?? "");
    editGroupForTests(group.id, (record) => {
      record.draw = {
        id: `d${g}`,
        at: 0,
        pairs: Object.fromEntries(people.map((id, n) => [id, people[(n + 1) % people.length] ?? ""])),
        status: Object.fromEntries(people.map((id) => [id, "pending" as const])),
        errors: {},
      };
    });
    ids.push(group.id);
  }
  return { store, ids };
}

describe("group store, 60 groups of 15", () => {
  const { store, ids } = filledStore();
  let n = 0;
  const next = () => ids[n++ % ids.length] ?? "";

  bench("find(id)", () => {
    store.find(next());
  });

  const scope = effectScope();
  const names = scope.run(() => ids.map((id) => computed(() => store.find(id)?.name)));
  bench("computed over find(id), after a rename elsewhere", () => {
    store.rename(next(), `Nom ${n}`);
    for (const name of names ?? []) void name.value;
  });

  bench("status change + write of the whole list", async () => {
    const id = next();
    editGroupForTests(id, (group) => {
      const first = group.participants[0]?.id ?? "";
      if (group.draw) group.draw.status[first] = group.draw.status[first] === "sent" ? "pending" : "sent";
    });
    await Promise.resolve();
  });

  bench("load of the stored list", () => {
    resetAppSingletonsForTests("group store");
    useGroupStore().find(ids[0] ?? "");
  });
});
