// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import ParticipantForm from "./ParticipantForm.vue";
import { useGroupStore } from "../../store/index.ts";
import { freshGroups, groupWith } from "../../test-support/group-fixtures.ts";
import { description } from "../../test-support/accessible.ts";

function mountForm(count = 1) {
  const group = groupWith(count);
  const store = useGroupStore();
  const wrapper = mount(ParticipantForm, { props: { group: store.find(group.id)!, full: false } });
  const first = wrapper.find("input[placeholder='Jean']");
  const last = wrapper.find("input[placeholder='Dupont']");
  const email = wrapper.find("input[type='email']");
  const errors = () => wrapper.findAll(".error-text").map((e) => e.text());
  return { wrapper, store, group, first, last, email, errors };
}

beforeEach(() => freshGroups());

describe("ParticipantForm", () => {
  it("takes someone without address once the draw on this computer is chosen, saying the address is optional", async () => {
    const { wrapper, store, group, first, errors } = mountForm();
    const caption = () => wrapper.findAll(".field")[2]!.find("span").text();
    expect(caption()).toBe("Adresse email");
    await first.setValue("Papi");
    await wrapper.find("form").trigger("submit");
    expect(errors()).toEqual(["Adresse email invalide"]);

    store.setInPerson(group.id, true);
    await wrapper.vm.$nextTick();
    // The refusal no longer holds: it goes with the choice.
    expect(errors()).toEqual([]);
    expect(caption()).toBe("Adresse email (facultatif)");
    await wrapper.find("form").trigger("submit");
    expect(store.find(group.id)!.participants.map((p) => [p.firstName, p.email])).toEqual([
      ["Personne1", "personne1@example.com"],
      ["Papi", ""],
    ]);
  });

  it("shows both messages at once, and typing in a field clears only its own", async () => {
    const { wrapper, store, group, first, email, errors } = mountForm();
    await email.setValue("pas-une-adresse");
    await wrapper.find("form").trigger("submit");
    expect(errors()).toEqual(["Le prénom est requis", "Adresse email invalide"]);
    expect(first.classes()).toContain("invalid");
    expect(email.classes()).toContain("invalid");
    expect((email.element as HTMLInputElement).value).toBe("pas-une-adresse");
    expect(store.find(group.id)!.participants).toHaveLength(1);

    await first.setValue("J");
    expect(errors()).toEqual(["Adresse email invalide"]);
    expect(first.classes()).not.toContain("invalid");
    await wrapper.find("form").trigger("submit");
    await email.setValue("pas-une-adresse@");
    expect(errors()).toEqual([]);
  });

  it("marks each wrong field invalid, described by its own message, announced as an alert", async () => {
    const group = groupWith(1);
    const wrapper = mount(ParticipantForm, {
      props: { group: useGroupStore().find(group.id)!, full: false },
      attachTo: document.body,
    });
    const first = wrapper.find("input[placeholder='Jean']");
    const email = wrapper.find("input[type='email']");
    await email.setValue("pas-une-adresse");
    await wrapper.find("form").trigger("submit");
    expect(first.attributes("aria-invalid")).toBe("true");
    expect(description(first.element)).toBe("Le prénom est requis");
    expect(email.attributes("aria-invalid")).toBe("true");
    expect(description(email.element)).toBe("Adresse email invalide");
    expect(wrapper.findAll("[role='alert']").map((a) => a.text())).toEqual([
      "Le prénom est requis",
      "Adresse email invalide",
    ]);
    await first.setValue("Jeanne");
    expect(first.attributes("aria-invalid")).toBe("false");
    expect(first.attributes("aria-describedby")).toBeUndefined();
    expect(description(email.element)).toBe("Adresse email invalide");
    wrapper.unmount();
  });

  it("refuses an address already in the group, whatever its case", async () => {
    const { wrapper, first, email, errors } = mountForm();
    await first.setValue("Autre");
    await email.setValue("  PERSONNE1@example.com ");
    await wrapper.find("form").trigger("submit");
    expect(errors()).toEqual(["Cette adresse est déjà dans le groupe"]);
  });

  it("adds the normalised participant and empties the three fields", async () => {
    const { wrapper, store, group, first, last, email, errors } = mountForm();
    await first.setValue("  jean-PIERRE ");
    await last.setValue("de la   tour");
    await email.setValue(" Jean.Pierre@Example.COM ");
    await wrapper.find("form").trigger("submit");
    expect(errors()).toEqual([]);
    const added = store.find(group.id)!.participants[1]!;
    expect(added).toMatchObject({ firstName: "Jean-Pierre", lastName: "De La Tour", email: "jean.pierre@example.com" });
    for (const input of [first, last, email]) expect((input.element as HTMLInputElement).value).toBe("");
  });

  // What the service refuses is refused here first, each under its own field: limits count
  // characters in any script, and invisible characters make an address look like another.
  it.each([
    ["a last name of 41 emoji", "Zoé", "🎄".repeat(41), "zoe@example.com", ["Le nom ne peut dépasser 40 caractères"]],
    [
      "a first name of 41 ideographs",
      "李".repeat(41),
      "",
      "li@example.com",
      ["Le prénom ne peut dépasser 40 caractères"],
    ],
    ["an address with a zero-width space", "Zed", "", "zed\u200b@example.com", ["Adresse email invalide"]],
  ])("refuses %s", async (_, firstName, lastName, address, expected) => {
    const { wrapper, store, group, first, last, email, errors } = mountForm();
    await first.setValue(firstName);
    await last.setValue(lastName);
    await email.setValue(address);
    await wrapper.find("form").trigger("submit");
    expect(errors()).toEqual(expected);
    expect(store.find(group.id)!.participants).toHaveLength(1);
  });

  it("takes 40 emoji as a last name, and stores names without direction overrides", async () => {
    const { wrapper, store, group, first, last, email, errors } = mountForm();
    await first.setValue("\u202eZoé");
    await last.setValue("🎄".repeat(40));
    await email.setValue("zoe@example.com");
    await wrapper.find("form").trigger("submit");
    expect(errors()).toEqual([]);
    expect(store.find(group.id)!.participants[1]).toMatchObject({ firstName: "Zoé", lastName: "🎄".repeat(40) });
  });
});
