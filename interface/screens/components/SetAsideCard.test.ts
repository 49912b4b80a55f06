// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { HostServices } from "../../host/index.ts";
import { startPersistence } from "../../test-support/persistence.ts";
import SetAsideCard from "./SetAsideCard.vue";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";
import { HostCommand } from "../../host/commands.ts";

afterEach(() => {
  vi.restoreAllMocks();
  resetAppSingletonsForTests("saved copy");
});

describe("data set aside", () => {
  it("shows nothing when nothing was set aside", async () => {
    await startPersistence();
    expect(mount(SetAsideCard).find("section").exists()).toBe(false);
  });

  it("lists each text set aside and saves the one chosen to a file", async () => {
    localStorage.setItem("hottelune.groups.unreadable.1797249600000", '[{"id":"g1","name":"Famil');
    await startPersistence();
    const saved = vi.spyOn(HostServices, "exportFile").mockResolvedValue("mis-de-cote.txt");
    const wrapper = mount(SetAsideCard);
    expect(wrapper.find("h2").text()).toContain("Données mises de côté");
    expect(wrapper.find(".list-item").text()).toContain("25 caractères");
    await wrapper.find("button").trigger("click");
    await flushPromises();
    expect(saved).toHaveBeenCalledWith(
      "hottelune-donnees-mises-de-cote-1797249600000.txt",
      '[{"id":"g1","name":"Famil',
      "Exporter les données mises de côté",
    );
    expect(wrapper.find('[role="status"]').text()).toBe("Données enregistrées dans « mis-de-cote.txt ».");
  });

  it("says when the file could not be written", async () => {
    localStorage.setItem("hottelune.groups.unreadable.1", "x");
    await startPersistence();
    vi.spyOn(HostServices, "exportFile").mockRejectedValue(new Error(`${HostCommand.exportFile} : Permission denied`));
    const wrapper = mount(SetAsideCard);
    await wrapper.find("button").trigger("click");
    await flushPromises();
    expect(wrapper.find('[role="alert"]').text()).toBe(
      "L'enregistrement du fichier a échoué (export_file : Permission denied).",
    );
  });
});
