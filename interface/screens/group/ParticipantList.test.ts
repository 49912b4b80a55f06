// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import ParticipantList from "./ParticipantList.vue";
import { useGroupStore } from "../../store/index.ts";
import { drawn, freshGroups, groupWith } from "../../test-support/group-fixtures.ts";
import { accessibleName, description } from "../../test-support/accessible.ts";

function mountList(count: number, withDraw = false) {
  let group = groupWith(count);
  if (withDraw) group = drawn(group);
  const store = useGroupStore();
  const wrapper = mount(ParticipantList, { props: { group: store.find(group.id)! } });
  return { wrapper, store, group };
}

async function openEditor(wrapper: ReturnType<typeof mountList>["wrapper"], row: number) {
  await wrapper.findAll("button[title='Modifier']")[row]!.trigger("click");
  return {
    first: wrapper.find("input[placeholder='Prénom']"),
    last: wrapper.find("input[placeholder='Nom']"),
    email: wrapper.find("input[placeholder='Adresse email']"),
  };
}

function button(wrapper: ReturnType<typeof mountList>["wrapper"], text: string) {
  return wrapper.findAll("button").find((b) => b.text() === text)!;
}

beforeEach(() => freshGroups());

describe("ParticipantList", () => {
  it.each([
    { first: " ", email: "nouvelle@example.com", error: "Le prénom est requis" },
    { first: "Luc", email: "nouvelle@", error: "Adresse email invalide" },
    { first: "Luc", email: "PERSONNE1@example.com", error: "Cette adresse est déjà dans le groupe" },
    { first: "", email: "", error: "Le prénom est requis" },
  ])("keeps the row open with « $error »", async ({ first, email, error }) => {
    const { wrapper, store, group } = mountList(3);
    const editor = await openEditor(wrapper, 1);
    await editor.first.setValue(first);
    await editor.email.setValue(email);
    await button(wrapper, "Enregistrer").trigger("click");
    expect(wrapper.find(".error-text").text()).toBe(error);
    expect(store.find(group.id)!.participants[1]).toEqual(group.participants[1]);
    // Opening the editor again starts from the stored participant, without the message.
    await button(wrapper, "Annuler").trigger("click");
    await openEditor(wrapper, 1);
    expect(wrapper.find(".error-text").exists()).toBe(false);
  });

  it("saves with Enter in the address, keeping the id, while a draw exists", async () => {
    const { wrapper, store, group } = mountList(3, true);
    expect(wrapper.find("button[title='Retirer']").exists()).toBe(false);
    const editor = await openEditor(wrapper, 2);
    expect((editor.first.element as HTMLInputElement).value).toBe("Personne3");
    await editor.first.setValue("  élodie ");
    await editor.last.setValue("");
    await editor.email.setValue(" Elodie@Example.com ");
    await editor.email.trigger("keydown", { key: "Enter" });
    const saved = store.find(group.id)!.participants[2]!;
    expect(saved).toEqual({
      id: group.participants[2]!.id,
      firstName: "Élodie",
      lastName: "",
      email: "elodie@example.com",
    });
    expect(wrapper.find("input").exists()).toBe(false);
    expect(wrapper.findAll(".name")[2]!.text()).toBe("Élodie");
    expect(store.find(group.id)!.draw!.status[saved.id]).toBe("pending");
  });

  it("keeps the participant's own address and forgets unsaved changes on cancel", async () => {
    const { wrapper, store, group } = mountList(2);
    let editor = await openEditor(wrapper, 0);
    await editor.first.setValue("Changé");
    await button(wrapper, "Annuler").trigger("click");
    expect(store.find(group.id)!.participants[0]).toEqual(group.participants[0]);
    editor = await openEditor(wrapper, 0);
    expect((editor.first.element as HTMLInputElement).value).toBe("Personne1");
    await editor.last.setValue("dupont");
    await button(wrapper, "Enregistrer").trigger("click");
    expect(store.find(group.id)!.participants[0]).toMatchObject({ lastName: "Dupont", email: "personne1@example.com" });
  });

  it("labels the edit row's fields, which show only placeholders", async () => {
    const { wrapper } = mountList(2);
    await openEditor(wrapper, 1);
    const editor = wrapper.find("[role='group']");
    expect(accessibleName(editor.element)).toBe("Modifier Personne2 Test");
    expect(editor.findAll("input").map((i) => accessibleName(i.element))).toEqual(["Prénom", "Nom", "Adresse email"]);
  });

  it.each([
    { first: "", email: "anne@example.com", invalid: "Prénom", error: "Le prénom est requis" },
    { first: "Anne", email: "anne@", invalid: "Adresse email", error: "Adresse email invalide" },
    {
      first: "Anne",
      email: "personne1@example.com",
      invalid: "Adresse email",
      error: "Cette adresse est déjà dans le groupe",
    },
  ])("marks the $invalid field of the edit row invalid with « $error »", async ({ first, email, invalid, error }) => {
    const group = groupWith(2);
    const wrapper = mount(ParticipantList, {
      props: { group: useGroupStore().find(group.id)! },
      attachTo: document.body,
    });
    const editor = await openEditor(wrapper, 1);
    await editor.first.setValue(first);
    await editor.email.setValue(email);
    await button(wrapper, "Enregistrer").trigger("click");
    expect(wrapper.find("[role='alert']").text()).toBe(error);
    const marked = wrapper.findAll("input[aria-invalid='true']");
    expect(marked.map((i) => accessibleName(i.element))).toEqual([invalid]);
    expect(description(marked[0]!.element)).toBe(error);
    wrapper.unmount();
  });

  it("removes a participant at once", async () => {
    const { wrapper, store, group } = mountList(3);
    await wrapper.findAll("button[title='Retirer']")[0]!.trigger("click");
    expect(store.find(group.id)!.participants.map((p) => p.email)).toEqual([
      "personne2@example.com",
      "personne3@example.com",
    ]);
    expect(wrapper.findAll("li")).toHaveLength(2);
  });
});
