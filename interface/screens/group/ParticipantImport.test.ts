// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { enableAutoUnmount, flushPromises, mount } from "@vue/test-utils";
import ParticipantImport from "./ParticipantImport.vue";
import { useGroupStore } from "../../store/index.ts";
import { MAX_IMPORT_BYTES } from "../../domain/index.ts";
import { freshGroups, groupWith } from "../../test-support/group-fixtures.ts";
import { HostCommand } from "../../host/commands.ts";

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
// A mounted import listens on the window: none may outlive its test.
enableAutoUnmount(afterEach);

describe("ParticipantImport", () => {
  it("opens and closes without losing its text", async () => {
    const { wrapper, area } = await openImport(0);
    expect(wrapper.find("button").text()).toBe("Fermer");
    expect(area.attributes("placeholder")).toBe("Marie Dupont marie@example.com\nPaul Martin paul@example.com");
    expect(wrapper.find("input[type='file']").attributes("accept")).toBe(
      ".csv,.tsv,.txt,text/csv,text/tab-separated-values,text/plain",
    );
    await area.setValue("Marie marie@example.com");
    await wrapper.find("button").trigger("click");
    expect(wrapper.find("button").text()).toBe(TOGGLE);
    expect(wrapper.find("textarea").exists()).toBe(false);
    await wrapper.find("button").trigger("click");
    expect((wrapper.find("textarea").element as HTMLTextAreaElement).value).toBe("Marie marie@example.com");
  });

  it.each(["textarea", "Ajouter ces personnes", "Choisir un fichier…", "Fermer"])(
    "closes on Escape from « %s », keeps its text and gives the focus back to the toggle",
    async (from) => {
      const { wrapper, area } = await openImport(0);
      document.body.append(wrapper.element);
      await area.setValue("Marie marie@example.com");
      const target =
        from === "textarea" ? area : wrapper.findAll("button").find((candidate) => candidate.text() === from)!;
      await target.trigger("keydown", { key: "Escape" });
      await flushPromises();
      expect(wrapper.find("textarea").exists()).toBe(false);
      expect(wrapper.find("button").text()).toBe(TOGGLE);
      expect(document.activeElement).toBe(wrapper.find("button").element);
      await wrapper.find("button").trigger("keydown", { key: "Escape" });
      expect(wrapper.find("button").text()).toBe(TOGGLE);
      await wrapper.find("button").trigger("click");
      expect((wrapper.find("textarea").element as HTMLTextAreaElement).value).toBe("Marie marie@example.com");
      wrapper.element.remove();
    },
  );

  it.each([
    {
      count: 0,
      text: "Prénom;Nom;Email\nMarie Dupont marie@example.com\nPaul Martin paul@example.com\nSans Adresse\nMARIE@example.com",
      added: 2,
      message:
        "2 participants ajoutés. 1 déjà dans le groupe, ligne 2 : marie@example.com (Marie Dupont). Lignes sans adresse valide : 1.",
      kept: "Sans Adresse\nMARIE@example.com",
    },
    {
      count: 10,
      text: Array.from({ length: 20 }, (_, i) => `Invité${i} invite${i}@example.com`).join("\n"),
      added: 5,
      message: "5 participants ajoutés. 15 non ajoutés, lignes 1 à 15 : un tirage compte au plus 15 participants.",
      kept: Array.from({ length: 15 }, (_, i) => `Invité${i + 5} invite${i + 5}@example.com`).join("\n"),
    },
    { count: 3, text: "Prénom;Nom;Email\n", added: 0, message: "0 participant ajouté.", kept: "Prénom;Nom;Email\n" },
    {
      count: 0,
      text: "  Léa sans adresse \nZoé zoe@example.com\r\nAm\ufffdlie amelie@example.com\n\nPaul paul@\nLéo leo@example.com",
      added: 2,
      message: "2 participants ajoutés. Lignes sans adresse valide : 1, 3. Lignes avec des caractères illisibles : 2.",
      kept: "Léa sans adresse\nAm\ufffdlie amelie@example.com\nPaul paul@",
    },
  ])("imports into a group of $count and says so: $message", async ({ count, text, added, message, kept }) => {
    const { wrapper, store, group, area, addButton } = await openImport(count);
    expect(addButton.attributes("disabled")).toBe("");
    await area.setValue("  \n ");
    expect(addButton.attributes("disabled")).toBe("");
    await area.setValue(text);
    await addButton.trigger("click");
    expect(store.find(group.id)!.participants).toHaveLength(count + added);
    expect(wrapper.find("p.alert-info").text()).toBe(message);
    expect((area.element as HTMLTextAreaElement).value).toBe(kept);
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
    await choose(wrapper, new File([bytes], "liste.txt", { type: "text/plain" }));
    const text = (area.element as HTMLTextAreaElement).value;
    expect(text.startsWith("Zoé zoe@example.com\n ")).toBe(true);
    expect(text).toHaveLength(MAX_IMPORT_BYTES - 4);
    expect(wrapper.find("p.alert-info").exists()).toBe(false);
    expect(store.find(group.id)!.participants).toHaveLength(0);
  });

  it("reads a file saved by a French spreadsheet (Windows-1252, semicolons, CRLF) with its accents", async () => {
    const { wrapper, store, group, area, addButton } = await openImport(0);
    // "Prénom;Nom;Email", "Amélie;Dubois;…", "Jérôme;Noël;…" in Windows-1252.
    const latin = (text: string): number[] => Array.from(text, (c) => c.charCodeAt(0));
    const bytes = new Uint8Array(
      latin(
        "Pr\xe9nom;Nom;Email\r\nAm\xe9lie;Dubois;amelie@example.com\r\nJ\xe9r\xf4me;No\xebl;jerome@example.com\r\n",
      ),
    );
    await choose(wrapper, new File([bytes], "invites.csv", { type: "text/csv" }));
    expect((area.element as HTMLTextAreaElement).value).toContain("Amélie;Dubois");
    await addButton.trigger("click");
    expect(store.find(group.id)!.participants.map((p) => `${p.firstName} ${p.lastName}`)).toEqual([
      "Amélie Dubois",
      "Jérôme Noël",
    ]);
  });

  it("says so in the window when the chosen file cannot be read, and keeps the text", async () => {
    const { wrapper, area } = await openImport(0);
    await area.setValue("déjà là");
    const file = new File(["Zoé zoe@example.com"], "liste.csv", { type: "text/csv" });
    // A file removed or made unreadable between the choice and the reading.
    Object.defineProperty(file, "arrayBuffer", {
      value: () => Promise.reject(new DOMException("gone", "NotReadableError")),
    });
    const warn = vi.spyOn(console, "warn").mockImplementation(() => undefined);
    await choose(wrapper, file);
    expect(wrapper.find("p.alert-info").text()).toBe(
      "Impossible de lire ce fichier. Vérifiez qu'il est toujours là et réessayez.",
    );
    expect((area.element as HTMLTextAreaElement).value).toBe("déjà là");
    expect(warn).toHaveBeenCalledTimes(1);
  });

  describe("a file dropped on the window", () => {
    /** Drops `files` on the window as the browser view would; answers whether the page took the drop. */
    function drop(files: File[], types = ["Files"]): boolean {
      const events = ["dragenter", "dragover", "drop"].map((type) => new Event(type, { cancelable: true }));
      for (const event of events) {
        Object.defineProperty(event, "dataTransfer", { value: { types, files, dropEffect: "none" } });
        window.dispatchEvent(event);
      }
      return events.every((event) => event.defaultPrevented);
    }

    function mountClosed(count: number) {
      const group = groupWith(count);
      const store = useGroupStore();
      const wrapper = mount(ParticipantImport, { props: { group: store.find(group.id)!, room: 15 - count } });
      return { wrapper, store, group };
    }

    it.each([
      { name: "liste.csv", type: "text/csv" },
      { name: "LISTE.TSV", type: "text/tab-separated-values" },
      { name: "invités.txt", type: "" },
    ])("imports a list file ($name) at once, shows the summary and keeps the typed text", async ({ name, type }) => {
      const { wrapper, store, group } = mountClosed(1);
      await wrapper.find("button").trigger("click");
      await wrapper.find("textarea").setValue("en cours de saisie");
      const list = new File(
        ["Prénom;Nom;Email\nZoé;Roux;zoe@example.com\nLéo;Roux;leo@example.com\nSans adresse"],
        name,
        { type },
      );
      expect(drop([new File(["<p>x</p>"], "page.html"), list])).toBe(true);
      await flushPromises();
      expect(
        store
          .find(group.id)!
          .participants.slice(1)
          .map((p) => p.email),
      ).toEqual(["zoe@example.com", "leo@example.com"]);
      expect(wrapper.find("p.alert-info").text()).toBe("2 participants ajoutés. Lignes sans adresse valide : 4.");
      expect(wrapper.emitted("imported")).toEqual([["2 participants ajoutés. Lignes sans adresse valide : 4."]]);
      expect((wrapper.find("textarea").element as HTMLTextAreaElement).value).toBe("en cours de saisie");
    });

    it("opens the panel and refuses a file over the limit, as the file chooser does", async () => {
      const { wrapper, store, group } = mountClosed(0);
      expect(drop([new File([new Uint8Array(MAX_IMPORT_BYTES + 1)], "liste.csv", { type: "text/csv" })])).toBe(true);
      await flushPromises();
      expect(wrapper.find("p.alert-info").text()).toBe("Fichier trop volumineux (500 Ko maximum).");
      expect(store.find(group.id)!.participants).toHaveLength(0);
    });

    it("takes the drop of any other file without importing it, and leaves drags of text alone", async () => {
      const { wrapper, store, group } = mountClosed(0);
      expect(drop([new File(["<script>alert(1)</script>"], "page.html", { type: "text/html" })])).toBe(true);
      expect(drop([], ["text/plain"])).toBe(false);
      await flushPromises();
      expect(wrapper.find("textarea").exists()).toBe(false);
      expect(store.find(group.id)!.participants).toHaveLength(0);
    });

    it("stops listening once the screen is gone", async () => {
      const { wrapper, store, group } = mountClosed(0);
      wrapper.unmount();
      expect(drop([new File(["Zoé zoe@example.com"], "liste.csv")])).toBe(false);
      await flushPromises();
      expect(store.find(group.id)!.participants).toHaveLength(0);
    });

    describe("inside the host, which names a dragged file by its address only", () => {
      afterEach(() => {
        delete window.__HOST_BRIDGE__;
      });

      function hostDropping(answer: unknown) {
        const invoke = vi.fn((command: string) =>
          command === HostCommand.droppedFile
            ? Promise.resolve(answer)
            : Promise.reject(new Error(`command ${command} does not exist`)),
        );
        window.__HOST_BRIDGE__ = { invoke };
        return invoke;
      }

      const base64 = (text: string) => btoa(String.fromCharCode(...new TextEncoder().encode(text)));

      it.each([
        {
          what: "a list file, imported with its summary",
          answer: { name: "invités.csv", size: 20, content: base64("Zoé;Roux;zoe@example.com\n") },
          imported: ["zoe@example.com"],
          message: "1 participant ajouté.",
        },
        {
          what: "a list file over the limit, refused unread",
          answer: { name: "invités.csv", size: MAX_IMPORT_BYTES + 1, content: null },
          imported: [],
          message: "Fichier trop volumineux (500 Ko maximum).",
        },
        {
          what: "another file, ignored",
          answer: { name: "page.html", size: 12, content: null },
          imported: [],
          message: null,
        },
        { what: "nothing dropped after all", answer: null, imported: [], message: null },
      ])("asks the host for $what", async ({ answer, imported, message }) => {
        const invoke = hostDropping(answer);
        const { wrapper, store, group } = mountClosed(0);
        expect(drop([], ["text/uri-list"])).toBe(true);
        await flushPromises();
        expect(invoke).toHaveBeenCalledWith(HostCommand.droppedFile, {});
        expect(store.find(group.id)!.participants.map((p) => p.email)).toEqual(imported);
        const summary = wrapper.find("p.alert-info");
        expect(summary.exists() ? summary.text() : null).toBe(message);
      });
    });
  });
});
