// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { mount } from "@vue/test-utils";
import DrawOptionsCard from "./DrawOptionsCard.vue";
import { useGroupStore } from "../../store/index.ts";
import type { Group } from "../../store/index.ts";
import { drawn, freshGroups, groupWith } from "../../test-support/group-fixtures.ts";

function checkboxLabelled(wrapper: ReturnType<typeof mountCard>["wrapper"], text: string) {
  return wrapper
    .findAll("input[type='checkbox']")
    .find((box) => box.element.closest("label")!.textContent!.includes(text));
}

function mountCard(group: Group) {
  const store = useGroupStore();
  return { wrapper: mount(DrawOptionsCard, { props: { group: store.find(group.id)! } }), store };
}

beforeEach(() => {
  freshGroups();
  vi.restoreAllMocks();
});

describe("DrawOptionsCard", () => {
  it("reads « Aucune date » over an empty date field, which WebKit would fill with today's in grey", async () => {
    const group = groupWith(3);
    const { wrapper, store } = mountCard(group);
    const field = wrapper.find("input[type='date']").element.closest("label")!;
    expect(field.querySelector(".caption")!.textContent).toBe("Date de l'échange (facultative)");
    expect(field.querySelector(".date-hint")?.textContent).toBe("Aucune date");
    expect(field.querySelector(".date")!.classList.contains("no-date")).toBe(true);
    await wrapper.find("input[type='date']").setValue("2026-12-24");
    expect(store.find(group.id)!.options.eventDate).toBe("2026-12-24");
    expect(field.querySelector(".date-hint")).toBeNull();
    expect(field.querySelector(".date")!.classList.contains("no-date")).toBe(false);
    await wrapper.find("input[type='date']").setValue("");
    expect(field.querySelector(".date-hint")?.textContent).toBe("Aucune date");
  });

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
    const avoidBox = () => checkboxLabelled(wrapper, "Éviter les paires du tirage précédent");
    expect(avoidBox()).toBeUndefined();
    drawn(group);
    store.closeDraw(group.id);
    await wrapper.vm.$nextTick();
    const box = avoidBox()!;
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
    // Budget, date, message, the previous pairs, no mutual pairs, one single circle.
    expect(controls).toHaveLength(6);
    for (const control of controls) expect(control.attributes("disabled")).toBe("");
  });

  it.each([
    ["Pas d'échange à deux", "noMutual", "(jamais deux personnes qui se tirent l'une l'autre)"],
    ["Une seule grande boucle", "singleLoop", "(de cadeau en cadeau, on passe par tout le monde avant de revenir)"],
  ] as const)("offers « %s », off at first, and writes it", async (label, field, hint) => {
    const group = groupWith(3);
    const { wrapper, store } = mountCard(group);
    const box = checkboxLabelled(wrapper, label)!;
    expect(box.element.closest("label")!.textContent).toContain(hint);
    expect((box.element as HTMLInputElement).checked).toBe(false);
    await box.setValue(true);
    expect(store.find(group.id)!.options[field]).toBe(true);
    await box.setValue(false);
    expect(store.find(group.id)!.options[field]).toBe(false);
  });

  it("offers how far back to look once two draws were closed, up to three, and writes the choice", async () => {
    const group = groupWith(3);
    const { wrapper, store } = mountCard(group);
    const choice = () => wrapper.find("select");
    drawn(group);
    store.closeDraw(group.id);
    await wrapper.vm.$nextTick();
    expect(choice().exists()).toBe(false);
    drawn(store.find(group.id)!);
    store.closeDraw(group.id);
    await wrapper.vm.$nextTick();
    expect(choice().element.closest("label")!.textContent).toContain("Tirages à éviter");
    expect(
      choice()
        .findAll("option")
        .map((option) => option.text()),
    ).toEqual(["le dernier tirage", "les 2 derniers tirages"]);
    expect((choice().element as HTMLSelectElement).value).toBe("1");
    await choice().setValue("2");
    expect(store.find(group.id)!.options.avoidDepth).toBe(2);
    // A third closed draw offers the third depth; a fourth keeps three (the oldest drops).
    for (let draws = 3; draws <= 4; draws++) {
      drawn(store.find(group.id)!);
      store.closeDraw(group.id);
      await wrapper.vm.$nextTick();
      expect(
        choice()
          .findAll("option")
          .map((option) => option.text()),
      ).toEqual(["le dernier tirage", "les 2 derniers tirages", "les 3 derniers tirages"]);
    }
    expect((choice().element as HTMLSelectElement).value).toBe("2");
    await choice().setValue("3");
    expect(store.find(group.id)!.options.avoidDepth).toBe(3);
    // Unticking the previous pairs leaves nothing to look back at.
    await checkboxLabelled(wrapper, "Éviter les paires du tirage précédent")!.setValue(false);
    expect(choice().exists()).toBe(false);
  });
});
