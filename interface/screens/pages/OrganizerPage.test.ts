// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { HostServices } from "../../host/index.ts";
import { fakeOrganizerStore, type FakeOrganizer, type FakeOrganizerStore } from "../../test-support/organizer.ts";
import OrganizerPage from "./OrganizerPage.vue";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";
import { createMemoryHistory, type Router } from "vue-router";
import { createAppRouter } from "../router.ts";
import { useGroupStore } from "../../store/index.ts";

const current = vi.hoisted(() => ({ store: null as unknown }));
vi.mock("../../service/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../service/index.ts")>()),
  useOrganizerStore: () => current.store,
}));

const MARIE: FakeOrganizer = { name: "Marie Martin", email: "marie@example.com", token: "tok" };
let store: FakeOrganizerStore;

function use(organizer: FakeOrganizer | null) {
  store = fakeOrganizerStore(organizer && { ...organizer });
  current.store = store;
}

beforeEach(() => use(MARIE));
afterEach(() => {
  vi.useRealTimers();
  vi.restoreAllMocks();
});

let router: Router;
beforeEach(() => {
  router = createAppRouter(createMemoryHistory());
});
const screen = () => mount(OrganizerPage, { global: { plugins: [router] } });
const byText = (w: ReturnType<typeof screen>, selector: string, text: string) =>
  w.findAll(selector).find((e) => e.text() === text);
const nameField = (w: ReturnType<typeof screen>) => w.find(".sender-form input");
const saveButton = (w: ReturnType<typeof screen>) => byText(w, "button", "Enregistrer")!;

describe("organizer screen with a stored organizer whose token is gone", () => {
  it("offers the verification instead of claiming a verified address", () => {
    use({ ...MARIE, token: "" });
    const w = screen();
    expect(w.find(".badge.green").exists()).toBe(false);
    expect(w.find(".organizer-setup").exists()).toBe(true);
  });

  it("starts the verification from the name and address already known", () => {
    use({ ...MARIE, token: "" });
    const fields = screen().findAll(".organizer-setup input");
    expect(fields.map((f) => (f.element as HTMLInputElement).value)).toEqual(["Marie Martin", "marie@example.com"]);
  });
});

describe("organizer screen without the system's keyring", () => {
  const NOTICE =
    "Le trousseau de clés du système n'est pas disponible sur cet ordinateur : la vérification de votre adresse ne vaut que pour cette session. Au prochain lancement de Hottelune, il faudra la refaire avec un nouveau code.";
  beforeEach(() => resetAppSingletonsForTests("session notice"));

  it("says once that the verification lasts for this session only", async () => {
    use(null);
    store.sessionOnly = true;
    const first = screen();
    expect(first.text()).not.toContain(NOTICE);
    store.pending = { name: "Marie Martin", email: "marie@example.com" };
    await store.verify("123456");
    await flushPromises();
    expect(first.find("p.alert-warn").text()).toBe(NOTICE);
    first.unmount();

    expect(screen().text()).not.toContain(NOTICE);
  });

  it("says nothing when the keyring keeps the token", () => {
    expect(screen().text()).not.toContain(NOTICE);
  });
});

describe("organizer screen reached from a group", () => {
  it.each([
    { from: "the group", exists: true },
    { from: "a group deleted since", exists: false },
  ])("goes back to $from once the code is accepted: $exists", async ({ exists }) => {
    use(null);
    const group = useGroupStore().create("Famille");
    const id = exists ? group.id : "disparu";
    await router.push(`/organisateur?groupe=${id}`);
    const w = screen();
    store.pending = { name: "Marie Martin", email: "marie@example.com" };
    await flushPromises();
    await w.find(".input-code").setValue("123456");
    await w.find(".organizer-setup form").trigger("submit");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe(exists ? `/groupe/${id}` : `/organisateur?groupe=${id}`);
  });
});

describe("organizer screen with a verified organizer", () => {
  it("shows the verified address and the stored name in the field", () => {
    const w = screen();
    expect(w.find(".badge.green").text()).toBe("Adresse vérifiée");
    expect(w.find(".identity strong").text()).toBe("marie@example.com");
    expect((nameField(w).element as HTMLInputElement).value).toBe("Marie Martin");
    expect(w.find(".organizer-setup").exists()).toBe(false);
  });

  it.each([
    { typed: "M", enabled: false },
    { typed: "  M   ", enabled: false },
    { typed: "", enabled: false },
    { typed: "Mo", enabled: true },
  ])("sender name '$typed': Enregistrer enabled $enabled", async ({ typed, enabled }) => {
    const w = screen();
    await nameField(w).setValue(typed);
    expect(saveButton(w).attributes("disabled")).toBe(enabled ? undefined : "");
    await w.find(".sender-form").trigger("submit");
    expect(store.rename).toHaveBeenCalledTimes(enabled ? 1 : 0);
  });

  it("hides the confirmation 2.5 s after the first of two saves", async () => {
    vi.useFakeTimers();
    const w = screen();
    const confirmation = () => byText(w, ".alert-ok", "Nom enregistré.");
    await nameField(w).setValue("  Marie Dupont ");
    await w.find(".sender-form").trigger("submit");
    expect(store.rename).toHaveBeenLastCalledWith("  Marie Dupont ");
    expect(confirmation()).toBeDefined();
    await vi.advanceTimersByTimeAsync(1000);
    await w.find(".sender-form").trigger("submit");
    await vi.advanceTimersByTimeAsync(1499);
    expect(confirmation()).toBeDefined();
    await vi.advanceTimersByTimeAsync(1);
    expect(confirmation()).toBeUndefined();
  });

  it("takes the stored name into the field when it changes", async () => {
    const w = screen();
    await nameField(w).setValue("brouillon");
    store.organizer = { ...MARIE, name: "Jeanne" };
    await flushPromises();
    expect((nameField(w).element as HTMLInputElement).value).toBe("Jeanne");
  });

  it.each([
    { answer: true, signedOut: true },
    { answer: false, signedOut: false },
  ])("'Changer d'organisateur' answered $answer signs out: $signedOut", async ({ answer, signedOut }) => {
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(answer);
    const w = screen();
    await byText(w, "button", "Changer d'organisateur")!.trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Changer d'organisateur ? Il faudra vérifier la nouvelle adresse avec un code.",
      "Changer",
      { destructive: true },
    );
    expect(store.signOut).toHaveBeenCalledTimes(signedOut ? 1 : 0);
    expect(w.find(".organizer-setup").exists()).toBe(signedOut);
    if (signedOut) {
      expect((w.find('.organizer-setup input[autocomplete="name"]').element as HTMLInputElement).value).toBe("");
    }
  });
});

describe("the e-mail preview", () => {
  it.each([
    { organizer: null, sender: "Marie Dupont" },
    { organizer: { ...MARIE, name: "" }, sender: "Marie Dupont" },
    { organizer: MARIE, sender: "Marie Martin" },
  ])("names $sender as the sender", ({ organizer, sender }) => {
    use(organizer);
    const w = screen();
    expect(w.find(".preview .name").text()).toBe(`${sender} via Hottelune`);
    expect(w.find(".preview .sub").text()).toBe(`🎅 Ton Père Noël secret — ${sender} t'a tiré au sort !`);
  });

  it("shows the verification when there is no organizer", () => {
    use(null);
    expect(screen().find(".organizer-setup").exists()).toBe(true);
  });
});

describe("organizer screen's sender name", () => {
  it('keeps the sender name without the characters that would turn " via Hottelune" around', async () => {
    const w = screen();
    await nameField(w).setValue("\u202eMarie\u2066 Martin\u200b");
    await w.find(".sender-form").trigger("submit");
    expect(store.rename).toHaveBeenLastCalledWith("Marie Martin");
  });
});
