// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import { groupFileText } from "../../domain/group-file.ts";
import { useGroupStore, type Group } from "../../store/index.ts";
import GroupImport from "./GroupImport.vue";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";

const GROUP: Group = {
  id: "g1",
  name: "Collègues",
  createdAt: 1,
  participants: [
    { id: "p1", firstName: "Marie", lastName: "", email: "marie@example.com" },
    { id: "p2", firstName: "Paul", lastName: "", email: "paul@example.com" },
  ],
  exclusions: [],
  options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
  draw: null,
  previousPairs: null,
};

async function choose(wrapper: VueWrapper, file: File): Promise<void> {
  const input = wrapper.find('input[type="file"]');
  Object.defineProperty(input.element, "files", { value: [file], configurable: true });
  await input.trigger("change");
  await flushPromises();
}

afterEach(() => resetAppSingletonsForTests("group store"));

describe("importing a group", () => {
  it("creates the group from its file and says what came in", async () => {
    const wrapper = mount(GroupImport);
    await choose(wrapper, new File([groupFileText(GROUP)], "collegues.json"));
    expect(wrapper.find('[role="status"]').text()).toBe("Groupe « Collègues » importé : 2 participants.");
    expect(useGroupStore().groups.map((group) => group.name)).toEqual(["Collègues"]);
  });

  it.each([
    ["an oversized file, unread", new File([new Uint8Array(64 * 1024 + 1)], "gros.json"), "trop volumineux"],
    [
      "a file that is not JSON",
      new File(["\u00ff\u00fe{"], "x.json"),
      "Import refusé : Ce fichier n'est pas un groupe Hottelune",
    ],
    ["a participant list file", new File(["Marie marie@example.com"], "liste.json"), "Import refusé"],
  ])("refuses %s with a message and creates nothing", async (_, file, message) => {
    const wrapper = mount(GroupImport);
    await choose(wrapper, file);
    expect(wrapper.find('[role="alert"]').text()).toContain(message);
    expect(useGroupStore().groups).toHaveLength(0);
  });
});
