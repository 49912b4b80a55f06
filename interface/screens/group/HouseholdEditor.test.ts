// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import HouseholdEditor from "./HouseholdEditor.vue";
import { useGroupStore } from "../../store/index.ts";
import { drawn, freshGroups, groupWith } from "../../test-support/group-fixtures.ts";

function mountEditor(count: number) {
  const group = groupWith(count);
  const store = useGroupStore();
  const wrapper = mount(HouseholdEditor, { props: { group: store.find(group.id)! }, attachTo: document.body });
  return { wrapper, store, group };
}

type Wrapper = ReturnType<typeof mountEditor>["wrapper"];
const button = (wrapper: Wrapper, name: string) =>
  wrapper.findAll("button").find((b) => b.text() === name || b.attributes("aria-label") === name);
const memberBox = (wrapper: Wrapper, name: string) =>
  wrapper.findAll("input[type='checkbox']").find((box) => box.element.closest("label")!.textContent === name)!;
// Each row as read: the household's name, then its members.
const rows = (wrapper: Wrapper) =>
  wrapper
    .findAll("ul[aria-label='Foyers'] li .grow")
    .map((block) => `${block.find(".name").text()} : ${block.find(".sub").text()}`);

beforeEach(() => freshGroups());

describe("HouseholdEditor", () => {
  it("adds a household of the ticked participants, then offers only those in none", async () => {
    const { wrapper, store, group } = mountEditor(4);
    expect(wrapper.text()).toContain("Aucun foyer.");
    const add = button(wrapper, "＋ Ajouter le foyer")!;
    await wrapper.find("input[placeholder='Les Martin']").setValue("Les Martin");
    await memberBox(wrapper, "Personne1 Test").setValue(true);
    // One member makes no household.
    expect(add.attributes("disabled")).toBe("");
    expect(wrapper.text()).toContain("Cochez au moins deux personnes.");
    await memberBox(wrapper, "Personne3 Test").setValue(true);
    expect(add.attributes("disabled")).toBeUndefined();
    await add.trigger("click");
    const [first, , third] = group.participants;
    expect(store.find(group.id)!.households).toEqual([
      { id: expect.any(String), name: "Les Martin", members: [first!.id, third!.id] },
    ]);
    expect(rows(wrapper)).toEqual(["Les Martin : Personne1 Test, Personne3 Test"]);
    expect(wrapper.findAll("fieldset label").map((label) => label.text())).toEqual([
      "Personne2 Test",
      "Personne4 Test",
    ]);
    expect((wrapper.find("input[placeholder='Les Martin']").element as HTMLInputElement).value).toBe("");
    expect(document.activeElement).toBe(wrapper.find("input[placeholder='Les Martin']").element);
    wrapper.unmount();
  });

  it("renames a household and removes it", async () => {
    const { wrapper, store, group } = mountEditor(3);
    const [a, b] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Les Martin", [a!, b!]);
    await wrapper.vm.$nextTick();
    await button(wrapper, "Renommer le foyer Les Martin")!.trigger("click");
    const field = wrapper.find("input[aria-label='Nouveau nom du foyer Les Martin']");
    expect((field.element as HTMLInputElement).value).toBe("Les Martin");
    await field.setValue("  Les Martin-Roy ");
    await wrapper.find("form.rename").trigger("submit");
    expect(store.find(group.id)!.households![0]!.name).toBe("Les Martin-Roy");
    await button(wrapper, "Retirer le foyer Les Martin-Roy")!.trigger("click");
    expect(store.find(group.id)!.households).toEqual([]);
    expect(wrapper.text()).toContain("Aucun foyer.");
    wrapper.unmount();
  });

  it("follows a participant removed from the group, and offers no control while a draw exists", async () => {
    const { wrapper, store, group } = mountEditor(4);
    const [a, b, c] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Trois", [a!, b!, c!]);
    store.removeParticipant(group.id, b!);
    await wrapper.vm.$nextTick();
    expect(rows(wrapper)[0]).toContain("Personne1 Test, Personne3 Test");
    drawn(store.find(group.id)!);
    await wrapper.vm.$nextTick();
    expect(wrapper.find("form").exists()).toBe(false);
    expect(wrapper.findAll("button")).toHaveLength(0);
    expect(rows(wrapper)[0]).toContain("Trois");
    wrapper.unmount();
  });
});
