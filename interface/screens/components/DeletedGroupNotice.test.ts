// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createMemoryHistory } from "vue-router";
import { useGroupStore } from "../../store/index.ts";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";
import { createAppRouter } from "../router.ts";
import { deleteGroupWithUndo, UNDO_DELETION_MS } from "../deleted-group.ts";
import DeletedGroupNotice from "./DeletedGroupNotice.vue";

beforeEach(() => {
  vi.useFakeTimers();
});
afterEach(() => {
  vi.useRealTimers();
  resetAppSingletonsForTests("group store", "deleted group");
});

async function mountNotice() {
  const router = createAppRouter(createMemoryHistory());
  await router.push("/");
  const wrapper = mount(DeletedGroupNotice, { global: { plugins: [router] } });
  return { wrapper, router };
}

describe("DeletedGroupNotice", () => {
  it("offers the deleted group back, which returns where it was and opens it", async () => {
    const store = useGroupStore();
    store.create("Un");
    const famille = store.create("Famille");
    store.addParticipants(famille.id, [{ firstName: "Anne", lastName: "", email: "anne@x.fr" }]);
    store.create("Trois");
    const before = JSON.stringify(store.find(famille.id));
    const { wrapper, router } = await mountNotice();
    expect(wrapper.text()).toBe("");

    deleteGroupWithUndo(store, store.find(famille.id)!);
    await flushPromises();
    expect(store.find(famille.id)).toBeUndefined();
    expect(wrapper.get("[role=status]").text()).toContain("Groupe « Famille » supprimé.");
    await wrapper.get("button").trigger("click");
    await flushPromises();
    expect(store.groups.map((group) => group.name)).toEqual(["Un", "Famille", "Trois"]);
    expect(JSON.stringify(store.find(famille.id))).toBe(before);
    expect(router.currentRoute.value.fullPath).toBe(`/groupe/${famille.id}`);
    expect(wrapper.find("button").exists()).toBe(false);
  });

  it("withdraws the offer after ten seconds", async () => {
    const store = useGroupStore();
    const famille = store.create("Famille");
    const { wrapper } = await mountNotice();
    deleteGroupWithUndo(store, famille);
    await flushPromises();
    vi.advanceTimersByTime(UNDO_DELETION_MS - 1);
    await flushPromises();
    expect(wrapper.find("button").exists()).toBe(true);
    vi.advanceTimersByTime(1);
    await flushPromises();
    expect(wrapper.find("button").exists()).toBe(false);
    expect(store.groups).toEqual([]);
  });
});
