// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { startPersistence } from "../../test-support/persistence.ts";
import { useGroupStore } from "../../store/index.ts";
import { takeDiagnostics } from "../../test-support/diagnostics.ts";
import SavedCopyNotice from "./SavedCopyNotice.vue";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";
import { HostCommand } from "../../host/commands.ts";
import { storedGroup } from "../../test-support/stored-group.ts";

function group(name: string) {
  return storedGroup({ id: name, name });
}

function hostWithCopy(names: string[], write: () => unknown = () => null, unreadable: string[] = []): void {
  window.__HOST_BRIDGE__ = {
    invoke: async (command: string) => {
      if (command === HostCommand.savedCopyRead) {
        const text = JSON.stringify(names.map(group));
        return {
          copies: { "hottelune.groups": { revision: 1, savedAt: 1, text }, "hottelune.organizer": null },
          setAside: [],
          unreadable,
        };
      }
      if (command === HostCommand.savedCopyWrite) return write();
      return null;
    },
  };
}

afterEach(() => {
  resetAppSingletonsForTests("group store", "saved copy");
  delete window.__HOST_BRIDGE__;
});

describe("durable copy notice", () => {
  it.each([
    [["Famille"], "1 groupe a été restauré depuis la copie de secours"],
    [["Famille", "Amis", "Club"], "3 groupes ont été restaurés depuis la copie de secours"],
  ])("names how many groups came back, once, until OK", async (names, text) => {
    hostWithCopy(names);
    await startPersistence();
    takeDiagnostics();
    const wrapper = mount(SavedCopyNotice);
    expect(wrapper.find('[role="status"]').text()).toContain(text);
    await wrapper.find("button").trigger("click");
    expect(wrapper.find('[role="status"]').exists()).toBe(false);
  });

  it("says why the groups came back, and what was wrong with the copy, until OK", async () => {
    localStorage.setItem("hottelune.groups", JSON.stringify([group("Ancien")]));
    hostWithCopy(["Famille", "Amis"], () => null, ["hottelune.groups"]);
    await startPersistence();
    await flushPromises();
    takeDiagnostics();
    const wrapper = mount(SavedCopyNotice);
    const lines = wrapper.find('[role="status"]').text();
    expect(lines).toContain(
      "2 groupes ont été restaurés depuis la copie de secours : les dernières modifications manquaient aux données de l'application, qui ont été mises de côté.",
    );
    expect(lines).toContain("La copie de secours des groupes n'a pas pu être relue");
    await wrapper.find("button").trigger("click");
    expect(wrapper.find('[role="status"]').exists()).toBe(false);
  });

  it("says in the window when a change could not be copied", async () => {
    hostWithCopy([], () => {
      throw new Error(`${HostCommand.savedCopyWrite} : impossible de créer le dossier : Read-only file system`);
    });
    await startPersistence();
    const wrapper = mount(SavedCopyNotice);
    expect(wrapper.text()).toBe("");
    useGroupStore().create("Famille");
    await flushPromises();
    expect(wrapper.find('[role="alert"]').text()).toContain(
      "La copie de secours de vos données n'a pas pu être enregistrée",
    );
    expect(wrapper.find('[role="alert"]').text()).toContain("Read-only file system");
    takeDiagnostics();
  });
});
