// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import ExclusionEditor from "./ExclusionEditor.vue";
import { useGroupStore } from "../../store/index.ts";
import { freshGroups, groupWith } from "../../test-support/group-fixtures.ts";

function mountEditor(count: number) {
  const group = groupWith(count);
  const store = useGroupStore();
  const wrapper = mount(ExclusionEditor, { props: { group: store.find(group.id)! } });
  const [firstList, secondList] = wrapper.findAll("select");
  const plus = wrapper.findAll("button").find((b) => b.text() === "＋")!;
  return { wrapper, store, group, firstList: firstList!, secondList: secondList!, plus };
}

beforeEach(() => freshGroups());

describe("ExclusionEditor", () => {
  it("disables in the second list the participant chosen in the first", async () => {
    const { group, firstList, secondList, plus } = mountEditor(3);
    expect(firstList.findAll("option").map((o) => o.text())).toEqual([
      "Personne 1…",
      "Personne1 Test",
      "Personne2 Test",
      "Personne3 Test",
    ]);
    await firstList.setValue(group.participants[1]!.id);
    const disabled = secondList.findAll("option").filter((o) => o.attributes("disabled") !== undefined);
    expect(disabled.map((o) => o.text())).toEqual(["Personne2 Test"]);
    expect(plus.attributes("disabled")).toBe("");
  });

  it("keeps ＋ disabled when the first list then takes the participant of the second", async () => {
    const { group, firstList, secondList, plus } = mountEditor(3);
    await secondList.setValue(group.participants[0]!.id);
    await firstList.setValue(group.participants[0]!.id);
    expect(plus.attributes("disabled")).toBe("");
  });

  it("adds a pairing, resets both lists, and refuses the same pair in the other order", async () => {
    const { wrapper, store, group, firstList, secondList, plus } = mountEditor(3);
    const [a, b] = group.participants;
    expect(wrapper.text()).toContain("Aucune exclusion : tout le monde peut tirer tout le monde.");
    await firstList.setValue(a!.id);
    await secondList.setValue(b!.id);
    expect(plus.attributes("disabled")).toBeUndefined();
    await plus.trigger("click");
    expect(store.find(group.id)!.exclusions).toMatchObject([{ a: a!.id, b: b!.id }]);
    // The lists are drawn afresh after an addition (WebKit would otherwise ignore picking again the
    // person it last saw picked).
    const [firstAfter, secondAfter] = wrapper.findAll("select");
    expect((firstAfter!.element as HTMLSelectElement).value).toBe("");
    expect((secondAfter!.element as HTMLSelectElement).value).toBe("");
    expect(wrapper.find("li .grow").text()).toBe("Personne1 Test ↔ Personne2 Test");

    await firstAfter!.setValue(b!.id);
    await secondAfter!.setValue(a!.id);
    expect(plus.attributes("disabled")).toBe("");

    await wrapper.find('button[title="Retirer l\'exclusion"]').trigger("click");
    expect(store.find(group.id)!.exclusions).toEqual([]);
  });

  it("says what the households keep apart when there is no pairing, and refuses one inside a household", async () => {
    const { wrapper, store, group, firstList, secondList, plus } = mountEditor(5);
    const [p1, p2, p3, p4, p5] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Les Martin", [p1!, p2!]);
    store.addHousehold(group.id, "Les Roy", [p3!, p4!]);
    await wrapper.vm.$nextTick();
    expect(wrapper.text()).not.toContain("tout le monde peut tirer tout le monde");
    expect(wrapper.find("p.faint:last-child").text()).toBe(
      "Aucune exclusion en plus des foyers, dont les membres ne se tirent pas entre eux : Les Martin (Personne1 Test, Personne2 Test) ; Les Roy (Personne3 Test, Personne4 Test).",
    );

    await firstList.setValue(p4!);
    await secondList.setValue(p3!);
    expect(plus.attributes("disabled")).toBe("");
    const reason = wrapper.find(".pick-reason");
    expect(reason.text()).toBe("Le foyer « Les Roy » sépare déjà Personne4 Test et Personne3 Test.");
    expect(plus.attributes("aria-describedby")).toBe(reason.attributes("id"));
    await plus.trigger("click");
    expect(store.find(group.id)!.exclusions).toEqual([]);

    // Across households, or with someone in none, a pairing is one of its own.
    await secondList.setValue(p5!);
    expect(plus.attributes("disabled")).toBeUndefined();
    await plus.trigger("click");
    expect(store.find(group.id)!.exclusions).toMatchObject([{ a: p4!, b: p5! }]);
    await wrapper.vm.$nextTick();
    expect(wrapper.find("li .grow").text()).toBe("Personne4 Test ↔ Personne5 Test");
  });

  it("marks a pairing made before its two people shared a household", async () => {
    const { wrapper, store, group } = mountEditor(3);
    const [p1, p2] = group.participants.map((p) => p.id);
    store.addExclusion(group.id, p1!, p2!);
    store.addHousehold(group.id, "Les Martin", [p1!, p2!]);
    await wrapper.vm.$nextTick();
    expect(wrapper.find("li .grow").text()).toBe(
      "Personne1 Test ↔ Personne2 Test · déjà du même foyer, « Les Martin »",
    );
  });

  it("names a participant it cannot find with a question mark", async () => {
    const { wrapper, store, group } = mountEditor(2);
    store.addExclusion(group.id, group.participants[0]!.id, "0b6c2a44-5d2e-4d8f-9a61-000000000000");
    await wrapper.vm.$nextTick();
    expect(wrapper.find("li .grow").text()).toBe("Personne1 Test ↔ ?");
  });
});
