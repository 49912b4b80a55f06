// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import HouseholdEditor from "./HouseholdEditor.vue";
import { useGroupStore } from "../../store/index.ts";
import { drawn, freshGroups, groupWith } from "../../test-support/group-fixtures.ts";
import { accessibleName } from "../../test-support/accessible.ts";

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

  it("cleans a household's name as a group's, when added and when renamed", async () => {
    const { wrapper, store, group } = mountEditor(3);
    await wrapper.find("input[placeholder='Les Martin']").setValue("\u0000Les\u200b Mar\u202etin\u2066 ");
    await memberBox(wrapper, "Personne1 Test").setValue(true);
    await memberBox(wrapper, "Personne2 Test").setValue(true);
    await button(wrapper, "＋ Ajouter le foyer")!.trigger("click");
    expect(store.find(group.id)!.households!.map((h) => h.name)).toEqual(["Les Martin"]);

    await button(wrapper, "Renommer le foyer Les Martin")!.trigger("click");
    await wrapper.find("form.rename input").setValue("Les \u200fRoy\ud83d");
    await wrapper.find("form.rename").trigger("submit");
    expect(store.find(group.id)!.households!.map((h) => h.name)).toEqual(["Les Roy"]);
    // A name of invisible characters only is no new name.
    await button(wrapper, "Renommer le foyer Les Roy")!.trigger("click");
    await wrapper.find("form.rename input").setValue("\u200b\u202e");
    await wrapper.find("form.rename").trigger("submit");
    expect(store.find(group.id)!.households!.map((h) => h.name)).toEqual(["Les Roy"]);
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

  it("keeps a new name with Enter and the old one with Escape, the focus back on the household's ✎", async () => {
    const { wrapper, store, group } = mountEditor(3);
    const [a, b] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Les Martin", [a!, b!]);
    await wrapper.vm.$nextTick();
    const name = () => store.find(group.id)!.households![0]!.name;
    const renameButton = () => button(wrapper, `Renommer le foyer ${name()}`)!;
    const field = () => wrapper.find("form.rename input");

    await renameButton().trigger("click");
    await flushPromises();
    expect(document.activeElement).toBe(field().element);
    await field().setValue("Les Roy");
    await field().trigger("keydown", { key: "Escape" });
    await flushPromises();
    expect(name()).toBe("Les Martin");
    expect(field().exists()).toBe(false);
    expect(document.activeElement).toBe(renameButton().element);

    await renameButton().trigger("click");
    await field().setValue("Les Roy");
    // Enter in the field submits its form: the browser does that, not this test's document,
    // so the submission stands for the key here (the window's own test presses it).
    await wrapper.find("form.rename").trigger("submit");
    await flushPromises();
    expect(name()).toBe("Les Roy");
    expect(field().exists()).toBe(false);
    expect(document.activeElement).toBe(renameButton().element);
    expect(rows(wrapper)).toEqual(["Les Roy : Personne1 Test, Personne2 Test"]);
    wrapper.unmount();
  });

  it("drops the household being made with Escape in its name field, and lets Escape through when there is none", async () => {
    const { wrapper, store, group } = mountEditor(3);
    const field = wrapper.find("input[placeholder='Les Martin']");
    const heard: Event[] = [];
    const listen = (event: Event) => heard.push(event);
    document.addEventListener("keydown", listen);
    await field.setValue("Les Martin");
    await memberBox(wrapper, "Personne1 Test").setValue(true);
    await field.trigger("keydown", { key: "Escape" });
    expect((field.element as HTMLInputElement).value).toBe("");
    expect(wrapper.findAll("input[type='checkbox']").map((box) => (box.element as HTMLInputElement).checked)).toEqual([
      false,
      false,
      false,
    ]);
    expect(heard).toHaveLength(0);
    await field.trigger("keydown", { key: "Escape" });
    expect(heard).toHaveLength(1);
    expect(store.find(group.id)!.households ?? []).toEqual([]);
    document.removeEventListener("keydown", listen);
    wrapper.unmount();
  });

  it("removes a household: its members are free again and the focus goes to the name field", async () => {
    const { wrapper, store, group } = mountEditor(4);
    const [a, b, c, d] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Les Martin", [a!, b!]);
    store.addHousehold(group.id, "Les Roy", [c!, d!]);
    await wrapper.vm.$nextTick();
    expect(wrapper.find("fieldset").exists()).toBe(false);
    await button(wrapper, "Retirer le foyer Les Martin")!.trigger("click");
    await flushPromises();
    expect(rows(wrapper)).toEqual(["Les Roy : Personne3 Test, Personne4 Test"]);
    expect(wrapper.findAll("fieldset label").map((label) => label.text())).toEqual([
      "Personne1 Test",
      "Personne2 Test",
    ]);
    expect(document.activeElement).toBe(wrapper.find("input[placeholder='Les Martin']").element);
    wrapper.unmount();
  });

  it("lets a household of two go when one of them leaves the group, the other free again", async () => {
    const { wrapper, store, group } = mountEditor(4);
    const [a, b, c, d] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Les Martin", [a!, b!]);
    store.addHousehold(group.id, "Les Roy", [c!, d!]);
    store.removeParticipant(group.id, a!);
    await wrapper.vm.$nextTick();
    expect(rows(wrapper)).toEqual(["Les Roy : Personne3 Test, Personne4 Test"]);
    // Fewer than two free people: nothing to make a household of.
    expect(wrapper.find("fieldset").exists()).toBe(false);
    store.removeParticipant(group.id, d!);
    await wrapper.vm.$nextTick();
    expect(rows(wrapper)).toEqual([]);
    expect(wrapper.text()).toContain("Aucun foyer.");
    expect(wrapper.findAll("fieldset label").map((label) => label.text())).toEqual([
      "Personne2 Test",
      "Personne3 Test",
    ]);
    wrapper.unmount();
  });

  it("reads each household to a screen reader as its name, then its members", async () => {
    const { wrapper, store, group } = mountEditor(3);
    const [a, b, c] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Les Martin", [a!, b!, c!]);
    await wrapper.vm.$nextTick();
    const list = wrapper.find("ul");
    expect(accessibleName(list.element)).toBe("Foyers");
    const [item] = list.findAll("li");
    // The house is a picture only; the buttons say which household they act on.
    expect(item!.find("[aria-hidden='true']").text()).toBe("🏠");
    // Two blocks, read as two lines: the name, then the members.
    expect(item!.findAll(".grow > div").map((line) => line.text())).toEqual([
      "Les Martin",
      "Personne1 Test, Personne2 Test, Personne3 Test",
    ]);
    expect(item!.findAll("button").map((b) => accessibleName(b.element))).toEqual([
      "Renommer le foyer Les Martin",
      "Retirer le foyer Les Martin",
    ]);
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
