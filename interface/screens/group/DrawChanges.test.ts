// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { nextTick } from "vue";
import DrawPanel from "./DrawPanel.vue";
import { useGroupStore } from "../../store/index.ts";
import type { Group } from "../../store/index.ts";
import { CHANGE_PROBLEMS, DRAW_PROBLEMS } from "../../domain/index.ts";
import { HostServices } from "../../host/index.ts";
import { drawn, groupWith, testRouter } from "../../test-support/group-fixtures.ts";
import { fakeDispatch, freshStores, type FakeDispatch } from "../../test-support/dispatch-fixtures.ts";
import { editGroupForTests } from "../../store/group-store.ts";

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
  // What the sending list and its card read: the rows' lines, then the card's sentence.
  const screen = () => ({
    rows: wrapper.findAll("li.list-item").map((row) => row.text()),
    card: wrapper.find(".alert[role=status]").text(),
  });
  return { wrapper, button, screen };
}

/** The e-mails of the change all left, as the sending would store it. */
function changeSent(groupId: string): void {
  editGroupForTests(groupId, (g) => {
    for (const id of Object.keys(g.draw!.changed ?? {})) g.draw!.status[id] = "sent";
    for (const id of Object.keys(g.draw!.status)) g.draw!.status[id] = "sent";
    delete g.draw!.changed;
  });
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
    const { wrapper, button, screen } = await mountPanel(group);
    const rowsBefore = screen().rows.filter((row) => !row.includes("Personne2"));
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
    expect(Object.keys(stored.draw!.changed!)).toEqual([p1]);
    expect(dispatch.send).toHaveBeenCalledWith(group.id);
    expect(wrapper.find("form").exists()).toBe(false);
    // The rows read as before: none tells who gave to the one who left.
    expect(screen().rows).toEqual(rowsBefore);
    expect(screen().rows.every((row) => row.includes("Email envoyé"))).toBe(true);
    // Once the change has left, the card tells what it sent, not the draw's running total.
    changeSent(group.id);
    await flushPromises();
    expect(screen().card).toBe(
      "🎅 1 email de changement parti ; les autres participants gardent la même personne à gâter. Chacun a le nom de la sienne, et peut vous confirmer sa réception d'un clic.",
    );
  });

  it("waits for every e-mail of the draw, but the one leaving's, before a change", async () => {
    // One giver's draw e-mail failed: retried with the change, it would tell by the count or by
    // its row turning to sent whether that giver is the one whose receiver changed.
    const group = drawn(groupWith(5), ["sent", "sent", "failed", "sent", "sent"], { 2: "Adresse refusée" });
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const { wrapper, button } = await mountPanel(group);
    await button("Quelqu'un se retire…").trigger("click");
    await wrapper.find("select").setValue(group.participants[1]!.id);
    await wrapper.find("form").trigger("submit");
    await flushPromises();
    expect(wrapper.find("p.alert-warn[role=alert]").text()).toBe(CHANGE_PROBLEMS.UNSENT);
    expect(confirm).not.toHaveBeenCalled();
    // The one whose e-mail failed may leave: « 1 personne recevra… », and one e-mail leaves.
    await wrapper.find("select").setValue(group.participants[2]!.id);
    await wrapper.find("form").trigger("submit");
    await flushPromises();
    expect(confirm.mock.calls[0]![0]).toContain("1 personne recevra un nouvel email");
    expect(Object.keys(useGroupStore().find(group.id)!.draw!.changed!)).toHaveLength(1);
  });

  it("says it is searching while no repair is found, the screen still answering", async () => {
    // Fifteen people who must form one loop, of whom, once Personne1 leaves, each may draw only
    // someone of their own parity: no loop goes through both halves, and the search runs long.
    const group = drawn(groupWith(15), Array(15).fill("sent"));
    useGroupStore().setOptions(group.id, { singleLoop: true });
    const ids = group.participants.map((p) => p.id);
    for (let i = 1; i < 15; i++)
      for (let j = i + 1; j < 15; j++) if (i % 2 !== j % 2) useGroupStore().addExclusion(group.id, ids[i]!, ids[j]!);
    const { wrapper, button } = await mountPanel(group);
    await button("Quelqu'un se retire…").trigger("click");
    await wrapper.find("select").setValue(ids[0]);
    await wrapper.find("form").trigger("submit");
    await nextTick();
    expect(wrapper.find("p[role=status].small").text()).toBe("Recherche d'un tirage qui garde les règles du groupe…");
    expect(button("Retirer du tirage").attributes("disabled")).toBeDefined();
    expect(button("Quelqu'un nous rejoint…").attributes("disabled")).toBeDefined();
    await vi.waitFor(() => expect(wrapper.find("p.alert-warn[role=alert]").text()).toBe(CHANGE_PROBLEMS.NO_REPAIR), {
      timeout: 10_000,
    });
    expect(wrapper.text()).not.toContain("Recherche d'un tirage");
    expect(button("Retirer du tirage").attributes("disabled")).toBeUndefined();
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
  it("checks the newcomer by the entry rules, then announces the e-mails, the rows naming only the newcomer", async () => {
    const group = drawn(groupWith(4), Array(4).fill("sent"));
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const { wrapper, button, screen } = await mountPanel(group);
    const rowsBefore = screen().rows;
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
      "Ajouter Camille au tirage ? 4 emails partiront : celui de Camille, et ceux des 3 personnes dont la personne à gâter change, choisies pour qu'aucune ne puisse deviner qui offre à qui ; les autres ne recevront rien.",
      "Ajouter",
    );
    const stored = useGroupStore().find(group.id)!;
    const newcomer = stored.participants.at(-1)!;
    expect(newcomer).toMatchObject({ firstName: "Camille", email: "camille@exemple.fr" });
    expect(dispatch.send).toHaveBeenCalledWith(group.id);
    // The rows of the group read as before; the newcomer's alone waits.
    expect(screen().rows).toEqual([...rowsBefore, "⏳CamilleEn attente · camille@exemple.fr Réessayer"]);
    changeSent(group.id);
    await flushPromises();
    expect(screen().card).toMatch(/^🎅 4 emails de changement partis ; /);
  });

  it("places the newcomer in a household and keeps them from the people ticked", async () => {
    for (let run = 0; run < 5; run++) {
      freshStores({ organizer: true });
      const group = drawn(groupWith(6), Array(6).fill("sent"));
      const ids = group.participants.map((p) => p.id);
      editGroupForTests(group.id, (g) => {
        g.households = [{ id: "h", name: "Les Martin", members: [ids[0]!, ids[1]!] }];
      });
      vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
      const { wrapper, button } = await mountPanel(group);
      await button("Quelqu'un nous rejoint…").trigger("click");
      const [first, , address] = wrapper.findAll("form input");
      await first!.setValue("Camille");
      await address!.setValue("camille@exemple.fr");
      await wrapper.find("form select").setValue("h");
      const boxes = wrapper.findAll("fieldset label");
      expect(boxes.map((box) => box.text())).toEqual(group.participants.map((p) => `${p.firstName} ${p.lastName}`));
      await boxes[2]!.find("input").setValue(true);
      await wrapper.find("form").trigger("submit");
      await flushPromises();
      const stored = useGroupStore().find(group.id)!;
      const camille = stored.participants.at(-1)!.id;
      expect(stored.households![0]!.members).toEqual([ids[0], ids[1], camille]);
      expect(stored.exclusions.map(({ a, b }) => [a, b])).toEqual([[camille, ids[2]]]);
      for (const other of [ids[0]!, ids[1]!, ids[2]!]) {
        expect(stored.draw!.pairs[camille]).not.toBe(other);
        expect(stored.draw!.pairs[other]).not.toBe(camille);
      }
      wrapper.unmount();
    }
  });
});
