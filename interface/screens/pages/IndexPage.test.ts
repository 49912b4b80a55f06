// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent } from "vue";
import { createMemoryHistory, createRouter, type Router } from "vue-router";
import { useGroupStore, type SendStatus } from "../../store/index.ts";
import { fakeOrganizerStore, type FakeOrganizerStore } from "../../test-support/organizer.ts";
import IndexPage from "./IndexPage.vue";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";

const current = vi.hoisted(() => ({ store: null as unknown }));
vi.mock("../../service/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../service/index.ts")>()),
  useOrganizerStore: () => current.store,
}));

let organizer: FakeOrganizerStore;
let router: Router;

beforeEach(async () => {
  resetAppSingletonsForTests("group store");
  organizer = fakeOrganizerStore();
  current.store = organizer;
  router = createRouter({
    history: createMemoryHistory(),
    routes: [
      { path: "/", component: IndexPage },
      { path: "/groupe/:id", component: defineComponent({ template: "<p>groupe</p>" }) },
    ],
  });
  await router.push("/");
  await router.isReady();
});

function screen() {
  return mount(IndexPage, { global: { plugins: [router] } });
}

function addGroup(name: string, participants: number, statuses: SendStatus[] | null) {
  const store = useGroupStore();
  const group = store.create(name);
  store.addParticipants(
    group.id,
    Array.from({ length: participants }, (_, i) => ({ firstName: `P${i}`, lastName: "", email: `p${i}@example.com` })),
  );
  if (statuses) {
    const status: Record<string, SendStatus> = {};
    statuses.forEach((s, i) => (status[`p${i}`] = s));
    store.recordDraw(group.id, {
      id: `d-${name}`,
      at: new Date(2025, 11, 1, 12).getTime(),
      pairs: {},
      status,
      errors: {},
    });
  }
  return group;
}

describe("groups list", () => {
  it("shows only the empty state when there is no group", () => {
    const w = screen();
    expect(w.findAll(".group-card")).toHaveLength(0);
    const empty = w.find(".card.empty");
    expect(empty.text()).toContain("Aucun groupe pour l'instant.");
    expect(empty.find(".small").text()).toBe("Créez-en un pour ajouter les participants.");
  });

  it("lists the groups in creation order with their badge and participant count", async () => {
    addGroup("Famille", 0, null);
    addGroup("Collègues", 1, ["sent", "sent", "sent", "failed", "failed"]);
    addGroup("Amis", 5, ["sent", "sent", "sent", "sent", "sent"]);
    addGroup("Voisins", 2, ["pending", "pending", "pending"]);
    const w = screen();
    const cards = w.findAll(".group-card");
    const seen = cards.map((c) => ({
      name: c.find("h2").text(),
      badge: c.find(".badge").text(),
      tone: c
        .find(".badge")
        .classes()
        .filter((k) => k !== "badge"),
      count: c.find(".faint").text(),
      href: c.attributes("href"),
    }));
    const groups = useGroupStore().groups;
    expect(seen).toEqual([
      {
        name: "Famille",
        badge: "Pas encore tiré au sort",
        tone: ["grey"],
        count: "0 participant",
        href: `/groupe/${groups[0]!.id}`,
      },
      {
        name: "Collègues",
        badge: "Envoi incomplet · 3/5",
        tone: ["red"],
        count: "1 participant",
        href: `/groupe/${groups[1]!.id}`,
      },
      {
        name: "Amis",
        badge: "Tiré le 1 décembre 2025 · 5 emails envoyés",
        tone: ["green"],
        count: "5 participants",
        href: `/groupe/${groups[2]!.id}`,
      },
      {
        name: "Voisins",
        badge: "Envoi incomplet · 0/3",
        tone: ["red"],
        count: "2 participants",
        href: `/groupe/${groups[3]!.id}`,
      },
    ]);
    expect(w.find(".card.empty").exists()).toBe(false);
  });

  it("redraws a badge when the sending goes on in the background", async () => {
    const group = addGroup("Famille", 3, ["sent", "pending"]);
    const w = screen();
    expect(w.find(".badge").text()).toBe("Envoi incomplet · 1/2");
    useGroupStore().recordSendResults(group.id, group.draw!.id, [{ participantId: "p1", sent: true }]);
    await flushPromises();
    expect(w.find(".badge").text()).toBe("Tiré le 1 décembre 2025 · 2 emails envoyés");
    expect(w.find(".badge").classes()).toContain("green");
  });

  it.each([
    { typed: "Noël 2026", name: "Noël 2026" },
    { typed: "", name: "Mon groupe" },
    { typed: "   ", name: "Mon groupe" },
  ])("creating '$typed' makes the group '$name' and opens it", async ({ typed, name }) => {
    const w = screen();
    const input = w.find('input[placeholder="Noël en famille 2026"]');
    expect(input.attributes("maxlength")).toBe("60");
    await input.setValue(typed);
    await w.find("form.new-group").trigger("submit");
    await flushPromises();
    const groups = useGroupStore().groups;
    expect(groups.map((g) => g.name)).toEqual([name]);
    expect(router.currentRoute.value.fullPath).toBe(`/groupe/${groups[0]!.id}`);
    expect((input.element as HTMLInputElement).value).toBe("");
  });
});

describe("organizer card on the groups list", () => {
  it("shows while no organizer is verified, goes once verified, and comes back after sign-out", async () => {
    const w = screen();
    const card = () => w.findAll("h2").find((h) => h.text() === "🎅 Qui organise ?");
    expect(card()?.exists()).toBe(true);
    expect(w.find(".organizer-setup").exists()).toBe(true);

    organizer.pending = { name: "Marie", email: "marie@example.com" };
    await organizer.verify("123456");
    await flushPromises();
    expect(card()).toBeUndefined();

    organizer.signOut();
    await flushPromises();
    expect(card()?.exists()).toBe(true);
  });

  it("stays while the stored organizer has no token", () => {
    organizer.organizer = { name: "Marie", email: "marie@example.com", token: "" };
    expect(screen().find(".organizer-setup").exists()).toBe(true);
  });
});
