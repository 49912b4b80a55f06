// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent, h } from "vue";
import { RouterView } from "vue-router";
import GroupPage from "./GroupPage.vue";
import { useGroupStore } from "../../store/index.ts";
import { HostServices } from "../../host/index.ts";
import { drawn, groupWith, testRouter } from "../../test-support/group-fixtures.ts";
import { freshStores } from "../../test-support/dispatch-fixtures.ts";
import { accessibleName } from "../../test-support/accessible.ts";
import { editGroupForTests } from "../../store/group-store.ts";

const FULL_NOTICE =
  "Ce groupe a atteint 15 participants, le maximum par tirage (pour que l'envoi des emails reste disponible pour tous). Créez un second groupe si besoin.";
const IMPORT_TOGGLE = "📋 Coller une liste ou importer un fichier (CSV, Excel)";

async function openScreen(id: string) {
  const router = testRouter(GroupPage);
  await router.push(`/groupe/${id}`);
  const Root = defineComponent({ render: () => h(RouterView) });
  const wrapper = mount(Root, { global: { plugins: [router] }, attachTo: document.body });
  await flushPromises();
  return { wrapper, router, store: useGroupStore() };
}

type Screen = Awaited<ReturnType<typeof openScreen>>["wrapper"];

function button(wrapper: Screen, text: string) {
  return wrapper.findAll("button").find((b) => b.text() === text);
}

function cardTitles(wrapper: Screen): string[] {
  return wrapper.findAll("h2.card-title").map((t) => t.text());
}

async function fillForm(wrapper: Screen, first: string, email: string) {
  await wrapper.find("input[placeholder='Jean']").setValue(first);
  await wrapper.find("input[type='email']").setValue(email);
  await wrapper.find("form.participant-form").trigger("submit");
}

beforeEach(() => {
  freshStores({ organizer: true });
  vi.restoreAllMocks();
  document.body.innerHTML = "";
});

describe("GroupPage", () => {
  it("gives way to the full notice at 15 participants and brings the form and import back, closed, the list kept", async () => {
    const group = groupWith(14);
    const { wrapper, store } = await openScreen(group.id);
    expect(wrapper.text()).not.toContain(FULL_NOTICE);
    expect(button(wrapper, "＋ Ajouter")).toBeDefined();
    await button(wrapper, IMPORT_TOGGLE)!.trigger("click");
    await wrapper.find("textarea").setValue("Marie Dupont marie@example.com");

    await fillForm(wrapper, "zoé", "Zoe@Example.com");
    expect(store.find(group.id)!.participants).toHaveLength(15);
    expect(wrapper.find("p.alert-warn").text()).toBe(FULL_NOTICE);
    expect(button(wrapper, "＋ Ajouter")).toBeUndefined();
    expect(button(wrapper, IMPORT_TOGGLE)).toBeUndefined();
    expect(button(wrapper, "Fermer")).toBeUndefined();
    expect(wrapper.find(".badge").text()).toBe("15");

    await wrapper.findAll("button[title='Retirer']")[0]!.trigger("click");
    expect(wrapper.text()).not.toContain(FULL_NOTICE);
    expect(button(wrapper, IMPORT_TOGGLE)).toBeDefined();
    await button(wrapper, IMPORT_TOGGLE)!.trigger("click");
    // The list typed before was never imported: it waits where it was typed.
    expect((wrapper.find("textarea").element as HTMLTextAreaElement).value).toBe("Marie Dupont marie@example.com");
  });

  it("keeps the summary of the import that filled the group in place of the import, until the list changes", async () => {
    const group = groupWith(12);
    const { wrapper, store } = await openScreen(group.id);
    await button(wrapper, IMPORT_TOGGLE)!.trigger("click");
    await wrapper
      .find("textarea")
      .setValue(
        ["a@example.com", "Sans adresse", "b@example.com", "c@example.com", "d@example.com", "e@example.com"].join(
          "\n",
        ),
      );
    await button(wrapper, "Ajouter ces personnes")!.trigger("click");
    expect(store.find(group.id)!.participants).toHaveLength(15);
    expect(button(wrapper, "Fermer")).toBeUndefined();
    // The lines that gave nobody stay in sight, to go to another group, numbered as they stand.
    const summary =
      "3 participants ajoutés. 2 non ajoutés, lignes 2 et 3 : un tirage compte au plus 15 participants. Lignes sans adresse valide : 1.";
    expect(wrapper.find("p.alert-info").text()).toBe(summary);
    expect(wrapper.find("p.alert-warn").text()).toBe(FULL_NOTICE);
    const left = wrapper.findAll("label.field").find((field) => field.find(".label").text() === "Lignes non ajoutées")!;
    expect(left.find("textarea").attributes("readonly")).toBeDefined();
    expect((left.find("textarea").element as HTMLTextAreaElement).value).toBe(
      "Sans adresse\nd@example.com\ne@example.com",
    );

    // Editing a name changes no one in the list: the summary stays.
    store.updateParticipant(group.id, { ...store.find(group.id)!.participants[0]!, firstName: "Autre" });
    await flushPromises();
    expect(wrapper.find("p.alert-info").text()).toBe(summary);

    await wrapper.findAll("button[title='Retirer']")[0]!.trigger("click");
    expect(wrapper.find("p.alert-info").exists()).toBe(false);
    expect(button(wrapper, IMPORT_TOGGLE)).toBeDefined();
    // Room again: the same lines wait in the import, ready to be added.
    await button(wrapper, IMPORT_TOGGLE)!.trigger("click");
    expect((wrapper.find("textarea").element as HTMLTextAreaElement).value).toBe(
      "Sans adresse\nd@example.com\ne@example.com",
    );
  });

  it("leads to the draw once the group can be drawn, and not before", async () => {
    const group = groupWith(2);
    const { wrapper, store } = await openScreen(group.id);
    const shortcut = () => wrapper.find(".draw-shortcut");
    expect(shortcut().exists()).toBe(false);
    store.addParticipants(group.id, [{ firstName: "Zoé", lastName: "", email: "zoe@example.com" }]);
    await flushPromises();
    const scrolled = vi.spyOn(HTMLElement.prototype, "scrollIntoView");
    await button(wrapper, "🎰 Aller au tirage")!.trigger("click");
    expect(scrolled.mock.contexts[0]).toBe(wrapper.find("section.draw-card").element);
    expect(document.activeElement?.textContent?.trim()).toBe("🎰 Tirer au sort et envoyer les emails");

    // Drawn, the group has no draw to reach any more.
    drawn(store.find(group.id)!);
    await flushPromises();
    expect(shortcut().exists()).toBe(false);
  });

  it.each([
    { count: 0, exclusions: false },
    { count: 1, exclusions: false },
    { count: 2, exclusions: true },
  ])("with $count participants shows the exclusions card: $exclusions", async ({ count, exclusions }) => {
    const { wrapper } = await openScreen(groupWith(count).id);
    expect(cardTitles(wrapper).includes("🚫 Exclusions")).toBe(exclusions);
    expect(wrapper.text().includes("Ajoutez les participants : vous-même compris si vous participez.")).toBe(
      count === 0,
    );
  });

  it("keeps editing but no adding or removing while the group has a draw", async () => {
    const group = groupWith(4);
    const store = useGroupStore();
    store.addExclusion(group.id, group.participants[0]!.id, group.participants[1]!.id);
    drawn(store.find(group.id)!);
    const { wrapper } = await openScreen(group.id);
    expect(wrapper.findAll("button[title='Modifier']")).toHaveLength(4);
    expect(wrapper.find("button[title='Retirer']").exists()).toBe(false);
    expect(wrapper.find('button[title="Retirer l\'exclusion"]').exists()).toBe(false);
    expect(wrapper.find("select").exists()).toBe(false);
    expect(button(wrapper, "＋")).toBeUndefined();
    expect(wrapper.text()).toContain("Personne1 Test ↔ Personne2 Test");
    expect(button(wrapper, "＋ Ajouter")).toBeUndefined();
    expect(button(wrapper, IMPORT_TOGGLE)).toBeUndefined();
    for (const control of wrapper.findAll(".options input, .options textarea")) {
      expect(control.attributes("disabled")).toBe("");
    }
  });

  // Fifteen « Modifier » buttons are fifteen times the same button to a screen reader.
  it.each([
    { state: "being prepared", statuses: null },
    { state: "drawn, one e-mail failed", statuses: ["sent", "failed", "pending"] as const },
  ])("names every control of a group $state for what it does and to whom", async ({ statuses }) => {
    const group = groupWith(3);
    const store = useGroupStore();
    editGroupForTests(group.id, (g) => {
      g.participants[0]!.firstName = "Anne";
      g.participants[0]!.lastName = "Martin";
    });
    store.addExclusion(group.id, group.participants[0]!.id, group.participants[1]!.id);
    if (statuses) drawn(store.find(group.id)!, [...statuses], { 1: "Adresse refusée" });
    const { wrapper } = await openScreen(group.id);
    const buttons = wrapper.findAll("button").map((b) => accessibleName(b.element));
    for (const name of buttons) expect(name).not.toBe("");
    expect(new Set(buttons).size).toBe(buttons.length);
    expect(buttons).toContain("Modifier Anne Martin");
    if (statuses) {
      expect(buttons).toContain("Renvoyer l'email d'Anne Martin");
      expect(buttons).toContain("Réessayer l'email de Personne2 Test");
    } else {
      expect(buttons).toContain("Retirer Anne Martin");
      expect(buttons).toContain("Ajouter l'exclusion");
      expect(buttons).toContain("Retirer l'exclusion entre Anne Martin et Personne2 Test");
    }
    for (const field of wrapper.findAll("input, select, textarea")) {
      expect(accessibleName(field.element), field.html()).not.toBe("");
    }
  });

  describe("keeps the keyboard focus on the screen", () => {
    const focusedName = () => accessibleName(document.activeElement!);

    it("returns to « Prénom » after adding a participant", async () => {
      const { wrapper } = await openScreen(groupWith(1).id);
      await fillForm(wrapper, "Anne", "anne@example.com");
      await flushPromises();
      expect(document.activeElement).toBe(wrapper.find("input[placeholder='Jean']").element);
    });

    it("moves into an edit row and back to its ✎ on Escape, without saving", async () => {
      const { wrapper, store } = await openScreen(groupWith(2).id);
      await wrapper.find("button[aria-label='Modifier Personne2 Test']").trigger("click");
      await flushPromises();
      expect(document.activeElement).toBe(wrapper.find(".editor input").element);
      await wrapper.find(".editor input").setValue("Changé");
      await wrapper.find(".editor input").trigger("keydown", { key: "Escape" });
      await flushPromises();
      expect(wrapper.find(".editor").exists()).toBe(false);
      expect(focusedName()).toBe("Modifier Personne2 Test");
      expect(store.groups[0]!.participants[1]!.firstName).toBe("Personne2");
    });

    it.each([
      { count: 3, removed: 1, focused: "Retirer Personne3 Test" },
      { count: 3, removed: 2, focused: "Retirer Personne2 Test" },
      { count: 1, removed: 0, focused: "Prénom" },
    ])("after removing participant $removed of $count, focuses « $focused »", async ({ count, removed, focused }) => {
      const { wrapper } = await openScreen(groupWith(count).id);
      await wrapper.find(`button[aria-label='Retirer Personne${removed + 1} Test']`).trigger("click");
      await flushPromises();
      expect(focusedName()).toBe(focused);
    });

    it("goes to the first list after adding a pairing and after removing the last one", async () => {
      const { wrapper } = await openScreen(groupWith(3).id);
      const [first, second] = wrapper.findAll("select");
      await first!.setValue(first!.findAll("option")[1]!.element.getAttribute("value"));
      await second!.setValue(second!.findAll("option")[2]!.element.getAttribute("value"));
      await wrapper.find('button[aria-label="Ajouter l\'exclusion"]').trigger("click");
      await flushPromises();
      expect(focusedName()).toBe("Personne 1");
      await wrapper.find('button[title="Retirer l\'exclusion"]').trigger("click");
      await flushPromises();
      expect(focusedName()).toBe("Personne 1");
    });

    it("closes the rename form on Escape, keeping the name, and returns to ✎", async () => {
      const { wrapper, store } = await openScreen(groupWith(0, "Famille").id);
      await wrapper.find("button[title='Renommer']").trigger("click");
      await flushPromises();
      await wrapper.find("input[maxlength='60']").setValue("Autre");
      await wrapper.find("input[maxlength='60']").trigger("keydown", { key: "Escape" });
      await flushPromises();
      expect(store.groups[0]!.name).toBe("Famille");
      expect(focusedName()).toBe("Renommer le groupe Famille");
    });
  });

  it("renames the group with the form's text, trimmed", async () => {
    const group = groupWith(0, "Famille");
    const { wrapper, store } = await openScreen(group.id);
    await wrapper.find("button[title='Renommer']").trigger("click");
    await flushPromises();
    const input = wrapper.find("input[maxlength='60']");
    expect((input.element as HTMLInputElement).value).toBe("Famille");
    expect(document.activeElement).toBe(input.element);
    await input.setValue("  Cousins  ");
    await wrapper.find("form.row").trigger("submit");
    expect(store.find(group.id)!.name).toBe("Cousins");
    expect(wrapper.find("h1.page-title").text()).toBe("Cousins");
    expect(wrapper.find("input[maxlength='60']").exists()).toBe(false);
  });

  it.each([
    { confirmed: false, kept: true, path: (id: string) => `/groupe/${id}` },
    { confirmed: true, kept: false, path: () => "/" },
  ])("deleting, confirmed $confirmed, keeps the group: $kept", async ({ confirmed, kept, path }) => {
    const group = groupWith(3, "Collègues");
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(confirmed);
    const { wrapper, router, store } = await openScreen(group.id);
    await button(wrapper, "Supprimer le groupe")!.trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith("Supprimer le groupe « Collègues » et tous ses participants ?", "Supprimer", {
      destructive: true,
    });
    expect(store.find(group.id) !== undefined && store.find(group.id) !== null).toBe(kept);
    expect(router.currentRoute.value.fullPath).toBe(path(group.id));
  });

  it("says when the group no longer exists", async () => {
    const { wrapper } = await openScreen("5d3c1a7e-9b2f-4c1d-8e6a-000000000000");
    expect(wrapper.find(".card.empty").text()).toContain("Ce groupe n'existe plus.");
    const back = wrapper.findAll("a").find((a) => a.text() === "Retour à mes groupes")!;
    expect(back.attributes("href")).toBe("/");
  });

  it.each([
    { how: "following a link", deleting: false },
    { how: "after deleting the group", deleting: true },
  ])("keeps showing its group while it fades out, $how", async ({ deleting }) => {
    const group = groupWith(3, "Voisins");
    vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const router = testRouter(GroupPage);
    await router.push(`/groupe/${group.id}`);
    // Mounted outside a router view, the screen stays in place when the address changes, as it
    // does during the fade between two screens.
    const wrapper = mount(GroupPage, { global: { plugins: [router] } });
    if (deleting) await button(wrapper, "Supprimer le groupe")!.trigger("click");
    else await router.push("/");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/");
    expect(useGroupStore().find(group.id) === undefined).toBe(deleting);
    expect(wrapper.find("h1.page-title").text()).toBe("Voisins");
    expect(wrapper.text()).not.toContain("Ce groupe n'existe plus.");
  });
});
