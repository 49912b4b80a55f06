// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount, type VueWrapper } from "@vue/test-utils";
import DrawPanel from "./DrawPanel.vue";
import { useGroupStore, type Group } from "../../store/index.ts";
import { displayName, DRAW_PROBLEMS } from "../../domain/index.ts";
import { HostServices } from "../../host/index.ts";
import { testRouter } from "../../test-support/group-fixtures.ts";
import { fakeDispatch, freshStores, type FakeDispatch } from "../../test-support/dispatch-fixtures.ts";
import { accessibleName, description } from "../../test-support/accessible.ts";

let dispatch: FakeDispatch;

vi.mock("../../sending/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../sending/index.ts")>()),
  useDispatchController: () => dispatch,
}));

/** Anne, Bob, Chloé and Papi (without address), in a group drawn on this computer; no organizer. */
function family(): Group {
  const store = useGroupStore();
  const group = store.create("Famille");
  store.setInPerson(group.id, true);
  store.addParticipants(group.id, [
    { firstName: "Anne", lastName: "Martin", email: "anne@example.com" },
    { firstName: "Bob", lastName: "", email: "bob@example.com" },
    { firstName: "Chloé", lastName: "", email: "chloe@example.com" },
    { firstName: "Papi", lastName: "", email: "" },
  ]);
  return store.find(group.id)!;
}

let wrapper: VueWrapper;
let confirm: ReturnType<typeof vi.spyOn>;

async function mountPanel(group: Group): Promise<VueWrapper> {
  const router = testRouter(DrawPanel);
  await router.push("/");
  wrapper = mount(DrawPanel, {
    props: { group: useGroupStore().find(group.id)! },
    global: { plugins: [router] },
    attachTo: document.body,
  });
  return wrapper;
}

const button = (text: string) => wrapper.findAll("button").find((b) => b.text() === text);
const rowOf = (name: string) => wrapper.findAll("li").find((li) => li.find(".name").text() === name)!;
/** A row as read: its glyph, its name, its state line and its button. */
const rowParts = (li: ReturnType<typeof rowOf>) => [
  li.find("[aria-hidden=true]").text(),
  li.find(".name").text(),
  li.find(".sub").text(),
  li.find("button").text(),
];
const dialog = () => document.querySelector<HTMLElement>("[role=dialog]");
/** The receiver of `name` in the stored draw. */
function receiverOf(group: Group, name: string): string {
  const current = useGroupStore().find(group.id)!;
  const giver = current.participants.find((p) => displayName(p) === name)!;
  return displayName(current.participants.find((p) => p.id === current.draw!.pairs[giver.id])!);
}

/** Draws the group on this computer through the panel's button, the dialog confirmed. */
async function drawnInPerson(): Promise<Group> {
  const group = family();
  await mountPanel(group);
  await button("🖥️ Découvrir sur cet ordinateur")!.trigger("click");
  await flushPromises();
  return group;
}

beforeEach(() => {
  dispatch = fakeDispatch();
  freshStores({ organizer: false });
  confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
  vi.useFakeTimers({ toFake: ["setInterval", "clearInterval", "Date"] });
  vi.setSystemTime(new Date(2026, 11, 24, 18, 42, 5));
});

afterEach(() => {
  wrapper.unmount();
  vi.useRealTimers();
  vi.restoreAllMocks();
});

describe("a draw on this computer", () => {
  it("offers the draw without e-mail beside the e-mail one, which names who has no address", async () => {
    await mountPanel(family());
    const mailing = button("🎰 Tirer au sort et envoyer les emails")!;
    expect(mailing.attributes("disabled")).toBe("");
    expect(description(mailing.element)).toBe(`${DRAW_PROBLEMS.NO_ADDRESS} Sans adresse : Papi.`);
    const inPerson = button("🖥️ Découvrir sur cet ordinateur")!;
    expect(inPerson.attributes("disabled")).toBeUndefined();

    await inPerson.trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Tirer au sort pour 4 personnes sur cet ordinateur ? Aucun email ne partira : chacun viendra ici découvrir le nom de la personne à gâter.",
      "Lancer le tirage",
    );
    expect(dispatch.send).not.toHaveBeenCalled();
    // The list names each participant with their state only: no receiver anywhere on the page.
    expect(wrapper.findAll("li").map(rowParts)).toEqual(
      ["Anne Martin", "Bob", "Chloé", "Papi"].map((name) => ["🎁", name, "Pas encore vu", "C'est moi"]),
    );
    expect(dialog()).toBeNull();
  });

  it("refuses two people of the same name before the draw on this computer", async () => {
    const group = family();
    useGroupStore().addParticipants(group.id, [{ firstName: "Bob", lastName: "", email: "" }]);
    await mountPanel(group);
    const inPerson = button("🖥️ Découvrir sur cet ordinateur")!;
    expect(inPerson.attributes("disabled")).toBe("");
    expect(description(inPerson.element)).toBe(DRAW_PROBLEMS.SAME_NAME);
  });

  it("shows a result after « C'est bien moi », until 30 s pass, then lists it seen at that time", async () => {
    const group = await drawnInPerson();
    confirm.mockClear();
    await rowOf("Bob").find("button").trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Vous êtes bien Bob ? Le nom de la personne à gâter va s'afficher : que personne d'autre ne regarde l'écran.",
      "C'est bien moi",
    );
    const open = dialog()!;
    expect(accessibleName(open)).toBe("Bob, vous offrez un cadeau à");
    expect(description(open)).toBe(receiverOf(group, "Bob"));
    expect(open.getAttribute("aria-modal")).toBe("true");
    expect(document.activeElement?.textContent?.trim()).toBe("J'ai retenu");
    // Stored as soon as it shows, before it is closed.
    expect(useGroupStore().find(group.id)!.draw!.reveals).toEqual({
      [group.participants[1]!.id]: [new Date(2026, 11, 24, 18, 42, 5).getTime()],
    });

    await vi.advanceTimersByTimeAsync(29_000);
    expect(dialog()).not.toBeNull();
    expect(open.textContent).toContain("Ce nom disparaît dans 1 s.");
    await vi.advanceTimersByTimeAsync(1_000);
    await flushPromises();
    expect(dialog()).toBeNull();
    expect(rowParts(rowOf("Bob"))).toEqual(["👀", "Bob", "Vu à 18 h 42", "Revoir"]);
    expect(accessibleName(document.activeElement!)).toBe("Revoir le résultat de Bob");
  });

  it("closes on « J'ai retenu » or Escape, counts a « Revoir » in the list, and records nothing when cancelled", async () => {
    const group = await drawnInPerson();
    await rowOf("Anne Martin").find("button").trigger("click");
    await flushPromises();
    await (dialog()!.querySelector("button") as HTMLButtonElement).click();
    await flushPromises();
    expect(dialog()).toBeNull();

    vi.setSystemTime(new Date(2026, 11, 24, 18, 50, 0));
    confirm.mockClear();
    await rowOf("Anne Martin").find("button").trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Revoir le résultat d'Anne Martin ? La liste le montrera : « Vu 2 fois ».",
      "C'est bien moi",
    );
    // Other rows cannot be opened while a result shows.
    expect(rowOf("Papi").find("button").attributes("disabled")).toBe("");
    dialog()!.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    await flushPromises();
    expect(dialog()).toBeNull();
    expect(rowParts(rowOf("Anne Martin"))).toEqual([
      "👀",
      "Anne Martin",
      "Vu 2 fois · la dernière à 18 h 50",
      "Revoir",
    ]);

    confirm.mockResolvedValue(false);
    await rowOf("Papi").find("button").trigger("click");
    await flushPromises();
    expect(dialog()).toBeNull();
    expect(Object.keys(useGroupStore().find(group.id)!.draw!.reveals!)).toEqual([group.participants[0]!.id]);
    expect(wrapper.find("[role=status]").text()).toBe("1 résultat vu sur 4");
  });

  it("starts afresh with a new draw", async () => {
    const group = await drawnInPerson();
    await rowOf("Bob").find("button").trigger("click");
    await flushPromises();
    await (dialog()!.querySelector("button") as HTMLButtonElement).click();
    await button("🔄 Nouveau tirage")!.trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenLastCalledWith(
      "Préparer un nouveau tirage ? Le tirage actuel sera oublié, et les noms déjà découverts ne vaudront plus.",
      "Nouveau tirage",
      { destructive: true },
    );
    expect(useGroupStore().find(group.id)!.draw).toBeNull();
    await button("🖥️ Découvrir sur cet ordinateur")!.trigger("click");
    await flushPromises();
    expect(useGroupStore().find(group.id)!.draw!.reveals).toEqual({});
    expect(rowParts(rowOf("Bob"))).toEqual(["🎁", "Bob", "Pas encore vu", "C'est moi"]);
  });
});
