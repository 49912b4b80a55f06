// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import DrawOptionsCard from "./DrawOptionsCard.vue";
import { useGroupStore } from "../../store/index.ts";
import type { Group } from "../../store/index.ts";
import { drawn, freshGroups, groupWith } from "../../test-support/group-fixtures.ts";

function mountCard(group: Group) {
  const store = useGroupStore();
  return { wrapper: mount(DrawOptionsCard, { props: { group: store.find(group.id)! } }), store };
}

beforeEach(() => {
  freshGroups();
  vi.restoreAllMocks();
});

describe("DrawOptionsCard", () => {
  it.each([
    { selector: "input[placeholder='20 €']", value: "30 €", change: { budget: "30 €" } },
    { selector: "input[type='date']", value: "2026-12-24", change: { eventDate: "2026-12-24" } },
    { selector: "textarea", value: "Chez Mamie !", change: { message: "Chez Mamie !" } },
  ])("writes only $change at each keystroke", async ({ selector, value, change }) => {
    const group = groupWith(3);
    const { wrapper, store } = mountCard(group);
    const setOptions = vi.spyOn(store, "setOptions");
    await wrapper.find(selector).setValue(value);
    expect(setOptions).toHaveBeenCalledTimes(1);
    expect(setOptions).toHaveBeenCalledWith(group.id, change);
    expect(store.find(group.id)!.options).toEqual({
      budget: "",
      eventDate: "",
      message: "",
      avoidPrevious: true,
      ...change,
    });
  });

  it("offers the avoid-previous checkbox only after a closed draw, and writes it", async () => {
    const group = groupWith(3);
    const { wrapper, store } = mountCard(group);
    expect(wrapper.find("input[type='checkbox']").exists()).toBe(false);
    drawn(group);
    store.closeDraw(group.id);
    await wrapper.vm.$nextTick();
    const box = wrapper.find("input[type='checkbox']");
    expect(box.element.closest("label")!.textContent).toContain(
      "Éviter les paires du tirage précédent (personne ne retombe sur la même personne)",
    );
    expect((box.element as HTMLInputElement).checked).toBe(true);
    await box.setValue(false);
    expect(store.find(group.id)!.options.avoidPrevious).toBe(false);
  });

  it("disables every control while the group has a draw", async () => {
    const group = groupWith(3);
    drawn(group);
    useGroupStore().closeDraw(group.id);
    const { wrapper } = mountCard(drawn(useGroupStore().find(group.id)!));
    const controls = wrapper.findAll("input, textarea");
    expect(controls).toHaveLength(4);
    for (const control of controls) expect(control.attributes("disabled")).toBe("");
  });
});
