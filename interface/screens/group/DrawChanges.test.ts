// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import DrawPanel from "./DrawPanel.vue";
import { useGroupStore } from "../../store/index.ts";
import type { Group } from "../../store/index.ts";
import { CHANGE_PROBLEMS, DRAW_PROBLEMS } from "../../domain/index.ts";
import { HostServices } from "../../host/index.ts";
import { drawn, groupWith, testRouter } from "../../test-support/group-fixtures.ts";
import { fakeDispatch, freshStores, type FakeDispatch } from "../../test-support/dispatch-fixtures.ts";

let dispatch: FakeDispatch;

vi.mock("../../sending/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../sending/index.ts")>()),
  useDispatchController: () => dispatch,
}));

async function mountPanel(group: Group) {
  const router = testRouter(DrawPanel);
  await router.push("/");
  const wrapper = mount(DrawPanel, {
    props: { group: useGroupStore().find(group.id)! },
    global: { plugins: [router] },
  });
  const button = (text: string) => wrapper.findAll("button").find((b) => b.text() === text)!;
  return { wrapper, button };
}

beforeEach(() => {
  freshStores({ organizer: true });
  dispatch = fakeDispatch();
  vi.restoreAllMocks();
});

describe("someone leaving a drawn group", () => {
  it("asks with the number of new e-mails, naming nobody else, then stores the repair and sends", async () => {
    // A circle Personne1 → Personne2 → … → Personne5 → Personne1.
    const group = drawn(groupWith(5), Array(5).fill("sent"));
    const [p1, p2, p3] = group.participants.map((p) => p.id);
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const { wrapper, button } = await mountPanel(group);
    await button("Quelqu'un se retire…").trigger("click");
    await wrapper.find("select").setValue(p2);
    await wrapper.find("form").trigger("submit");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Retirer Personne2 Test du tirage ? 1 personne recevra un nouvel email avec le nom de sa nouvelle personne à gâter ; les autres ne recevront rien.",
      "Retirer",
    );
    const stored = useGroupStore().find(group.id)!;
    expect(stored.participants).toHaveLength(4);
    expect(stored.draw!.pairs[p1!]).toBe(p3);
    expect(stored.draw!.status[p1!]).toBe("pending");
    expect(Object.keys(stored.draw!.changed!)).toEqual([p1]);
    expect(dispatch.send).toHaveBeenCalledWith(group.id);
    expect(wrapper.find("form").exists()).toBe(false);
  });

  it("changes nothing when the organizer cancels, and tells when the group is too small", async () => {
    const group = drawn(groupWith(4), Array(4).fill("sent"));
    vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(false);
    const { wrapper, button } = await mountPanel(group);
    const before = JSON.stringify(useGroupStore().find(group.id));
    await button("Quelqu'un se retire…").trigger("click");
    await wrapper.find("select").setValue(group.participants[0]!.id);
    await wrapper.find("form").trigger("submit");
    await flushPromises();
    expect(JSON.stringify(useGroupStore().find(group.id))).toBe(before);
    expect(dispatch.send).not.toHaveBeenCalled();

    const three = drawn(groupWith(3, "Petit"), Array(3).fill("sent"));
    const small = await mountPanel(three);
    await small.button("Quelqu'un se retire…").trigger("click");
    await small.wrapper.find("select").setValue(three.participants[0]!.id);
    await small.wrapper.find("form").trigger("submit");
    await flushPromises();
    expect(small.wrapper.find("p.alert-warn[role=alert]").text()).toBe(DRAW_PROBLEMS.TOO_FEW);
  });

  it("says when no draw keeps the rules, leaving « Nouveau tirage »", async () => {
    // Without Personne4, Personne1 may draw nobody but Personne2, nor Personne2 anybody but Personne1.
    const group = drawn(groupWith(4), Array(4).fill("sent"));
    const [p1, p2, p3] = group.participants.map((p) => p.id);
    useGroupStore().addExclusion(group.id, p1!, p3!);
    useGroupStore().addExclusion(group.id, p2!, p3!);
    const { wrapper, button } = await mountPanel(group);
    await button("Quelqu'un se retire…").trigger("click");
    await wrapper.find("select").setValue(group.participants[3]!.id);
    await wrapper.find("form").trigger("submit");
    await flushPromises();
    expect(wrapper.find("p.alert-warn[role=alert]").text()).toBe(CHANGE_PROBLEMS.NO_REPAIR);
    expect(button("🔄 Nouveau tirage").exists()).toBe(true);
  });
});

describe("someone joining a drawn group", () => {
  it("checks the newcomer by the entry rules, then announces two e-mails", async () => {
    const group = drawn(groupWith(3), Array(3).fill("sent"));
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const { wrapper, button } = await mountPanel(group);
    await button("Quelqu'un nous rejoint…").trigger("click");
    const [first, , address] = wrapper.findAll("form input");
    await address!.setValue(group.participants[0]!.email);
    await wrapper.find("form").trigger("submit");
    expect(wrapper.findAll(".error-text").map((e) => e.text())).toHaveLength(2);
    expect(confirm).not.toHaveBeenCalled();

    await first!.setValue("camille");
    await address!.setValue("Camille@Exemple.fr ");
    await wrapper.find("form").trigger("submit");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Ajouter Camille au tirage ? 2 emails partiront : celui de Camille, et celui de la personne qui lui offrira un cadeau.",
      "Ajouter",
    );
    const stored = useGroupStore().find(group.id)!;
    const newcomer = stored.participants.at(-1)!;
    expect(newcomer).toMatchObject({ firstName: "Camille", email: "camille@exemple.fr" });
    expect(stored.draw!.status[newcomer.id]).toBe("pending");
    expect(Object.values(stored.draw!.status).filter((s) => s === "pending")).toHaveLength(2);
    expect(dispatch.send).toHaveBeenCalledWith(group.id);
  });
});
