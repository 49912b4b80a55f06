// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { HostServices } from "../../host/index.ts";
import type { Group } from "../../store/index.ts";
import GroupExportButton from "./GroupExportButton.vue";
import { HostCommand } from "../../host/commands.ts";

const GROUP: Group = {
  id: "g1",
  name: "Noël 2026",
  createdAt: 1,
  participants: [{ id: "p1", firstName: "Marie", lastName: "", email: "marie@example.com" }],
  exclusions: [],
  options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
  draw: { id: "d1", at: 1, pairs: { p1: "p1" }, status: { p1: "sent" }, errors: {} },
  previousPairs: null,
};

afterEach(() => vi.restoreAllMocks());

async function press(answer: () => Promise<string | null>) {
  const exported = vi.spyOn(HostServices, "exportFile").mockImplementation(answer);
  const wrapper = mount(GroupExportButton, { props: { group: GROUP } });
  await wrapper.find("button").trigger("click");
  await flushPromises();
  return { wrapper, exported };
}

describe("exporting a group", () => {
  it("offers the group's file under its name, without the draw, and says where it went", async () => {
    const { wrapper, exported } = await press(async () => "Noël 2026.hottelune.json");
    const [name, text, title] = exported.mock.calls[0]!;
    expect([name, title]).toEqual(["Noël 2026.hottelune.json", "Exporter le groupe"]);
    expect(text).not.toContain("d1");
    expect(wrapper.find('[role="status"]').text()).toBe("Groupe exporté dans « Noël 2026.hottelune.json ».");
  });

  it("says nothing when the user cancels, and the reason when saving fails", async () => {
    expect((await press(async () => null)).wrapper.find("p").exists()).toBe(false);
    const { wrapper } = await press(async () => {
      throw new Error(`${HostCommand.exportFile} : impossible d'écrire : No space left on device`);
    });
    expect(wrapper.find('[role="alert"]').text()).toContain("L'export du groupe a échoué");
  });
});
