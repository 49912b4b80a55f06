// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import ParticipantImport from "./ParticipantImport.vue";
import { useGroupStore } from "../../store/index.ts";
import { MAX_IMPORT_BYTES } from "../../draw/index.ts";
import { freshGroups, groupWith } from "./group-fixtures.ts";

const TOGGLE = "📋 Coller une liste ou importer un fichier (CSV, Excel)";

async function openImport(count: number) {
  const group = groupWith(count);
  const store = useGroupStore();
  const wrapper = mount(ParticipantImport, { props: { group: store.find(group.id)!, room: 15 - count } });
  await wrapper.find("button").trigger("click");
  const area = wrapper.find("textarea");
  const addButton = wrapper.findAll("button").find((b) => b.text() === "Ajouter ces personnes")!;
  return { wrapper, store, group, area, addButton };
}

async function choose(wrapper: Awaited<ReturnType<typeof openImport>>["wrapper"], file: File) {
  const input = wrapper.find("input[type='file']");
  Object.defineProperty(input.element, "files", { value: [file], configurable: true });
  await input.trigger("change");
  await flushPromises();
}

beforeEach(() => freshGroups());

describe("ParticipantImport", () => {
  it("opens and closes without losing its text", async () => {
    const { wrapper, area } = await openImport(0);
    expect(wrapper.find("button").text()).toBe("Fermer");
    expect(area.attributes("placeholder")).toBe("Marie Dupont marie@example.com\nPaul Martin paul@example.com");
    expect(wrapper.find("input[type='file']").attributes("accept")).toBe(".csv,.txt,text/csv,text/plain");
    await area.setValue("Marie marie@example.com");
    await wrapper.find("button").trigger("click");
    expect(wrapper.find("button").text()).toBe(TOGGLE);
    expect(wrapper.find("textarea").exists()).toBe(false);
    await wrapper.find("button").trigger("click");
    expect((wrapper.find("textarea").element as HTMLTextAreaElement).value).toBe("Marie marie@example.com");
  });

  it.each([
    {
      count: 0,
      text: "Prénom;Nom;Email\nMarie Dupont marie@example.com\nPaul Martin paul@example.com\nSans Adresse\nMARIE@example.com",
      added: 2,
      message: "2 participants ajoutés. 1 déjà dans le groupe. Lignes sans adresse valide : 4.",
      kept: false,
    },
    {
      count: 10,
      text: Array.from({ length: 20 }, (_, i) => `Invité${i} invite${i}@example.com`).join("\n"),
      added: 5,
      message: "5 participants ajoutés. 15 non ajoutés : un tirage compte au plus 15 participants.",
      kept: false,
    },
    { count: 3, text: "Prénom;Nom;Email\n", added: 0, message: "0 participant ajouté.", kept: true },
  ])("imports into a group of $count and says so: $message", async ({ count, text, added, message, kept }) => {
    const { wrapper, store, group, area, addButton } = await openImport(count);
    expect(addButton.attributes("disabled")).toBe("");
    await area.setValue("  \n ");
    expect(addButton.attributes("disabled")).toBe("");
    await area.setValue(text);
    await addButton.trigger("click");
    expect(store.find(group.id)!.participants).toHaveLength(count + added);
    expect(wrapper.find("p.alert-info").text()).toBe(message);
    expect((area.element as HTMLTextAreaElement).value).toBe(kept ? text : "");
  });

  it("refuses a file over the limit and keeps the text", async () => {
    const { wrapper, area } = await openImport(0);
    await area.setValue("déjà là");
    await choose(wrapper, new File([new Uint8Array(MAX_IMPORT_BYTES + 1)], "liste.csv", { type: "text/csv" }));
    expect(wrapper.find("p.alert-info").text()).toBe("Fichier trop volumineux (500 Ko maximum).");
    expect((area.element as HTMLTextAreaElement).value).toBe("déjà là");
  });

  it("loads a file at the limit as UTF-8, without its byte order mark, into the text area only", async () => {
    const { wrapper, store, group, area } = await openImport(0);
    const line = new TextEncoder().encode("Zoé zoe@example.com\n");
    const bytes = new Uint8Array(MAX_IMPORT_BYTES).fill(0x20);
    bytes.set([0xef, 0xbb, 0xbf], 0);
    bytes.set(line, 3);
    bytes.set([0xff], 3 + line.length);
    await choose(wrapper, new File([bytes], "liste.txt", { type: "text/plain" }));
    const text = (area.element as HTMLTextAreaElement).value;
    expect(text.startsWith("Zoé zoe@example.com\n\uFFFD ")).toBe(true);
    expect(text).toHaveLength(MAX_IMPORT_BYTES - 4);
    expect(wrapper.find("p.alert-info").exists()).toBe(false);
    expect(store.find(group.id)!.participants).toHaveLength(0);
  });

  it("says so in the window when the chosen file cannot be read, and keeps the text", async () => {
    const { wrapper, area } = await openImport(0);
    await area.setValue("déjà là");
    const file = new File(["Zoé zoe@example.com"], "liste.csv", { type: "text/csv" });
    // A file removed or made unreadable between the choice and the reading.
    Object.defineProperty(file, "arrayBuffer", { value: () => Promise.reject(new DOMException("gone", "NotReadableError")) });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await choose(wrapper, file);
    expect(wrapper.find("p.alert-info").text()).toBe("Impossible de lire ce fichier. Vérifiez qu'il est toujours là et réessayez.");
    expect((area.element as HTMLTextAreaElement).value).toBe("déjà là");
    expect(warn).toHaveBeenCalledTimes(1);
  });
});
