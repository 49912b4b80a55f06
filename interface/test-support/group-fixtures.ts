// SPDX-License-Identifier: MIT
// Shared set-up of the group screen's component tests: groups in the real store on the test's
// localStorage, and a router with the screen's addresses.
import { h } from "vue";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { useGroupStore } from "../store/index.ts";
import type { Group, ParticipantEntry, SendStatus } from "../store/index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

/** A fresh group store on the (cleared) localStorage of the test. */
export function freshGroups(): void {
  resetAppSingletonsForTests("group store");
}

export function people(count: number, from = 1): ParticipantEntry[] {
  return Array.from({ length: count }, (_, i) => ({
    firstName: `Personne${from + i}`,
    lastName: "Test",
    email: `personne${from + i}@example.com`,
  }));
}

/** A stored group with `count` participants. */
export function groupWith(count: number, name = "Famille"): Group {
  const store = useGroupStore();
  const group = store.create(name);
  store.addParticipants(group.id, people(count));
  return store.find(group.id)!;
}

/** Gives the group a draw whose statuses (and failure texts) are the ones given, in participant order. */
export function drawn(group: Group, statuses: SendStatus[] = [], errors: Record<number, string> = {}): Group {
  const store = useGroupStore();
  const ids = group.participants.map((p) => p.id);
  const pairs: Record<string, string> = {};
  const status: Record<string, SendStatus> = {};
  const errs: Record<string, string> = {};
  ids.forEach((id, i) => {
    pairs[id] = ids[(i + 1) % ids.length]!;
    status[id] = statuses[i] ?? "pending";
    if (errors[i] !== undefined) errs[id] = errors[i];
  });
  store.recordDraw(group.id, {
    id: "4b1d2c3e-0000-4000-8000-000000000001",
    at: 1765000000000,
    pairs,
    status,
    errors: errs,
  });
  return store.find(group.id)!;
}

export function testRouter(page: unknown): Router {
  const blank = { render: () => h("p", "ailleurs") };
  return createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/", component: blank },
      { path: "/groupe/:id", component: page as never },
      { path: "/organisateur", component: blank },
    ],
  });
}
