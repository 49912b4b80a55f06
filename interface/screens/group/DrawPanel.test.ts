// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { nextTick } from "vue";
import DrawPanel from "./DrawPanel.vue";
import { useGroupStore } from "../../store/index.ts";
import type { Group, SendStatus } from "../../store/index.ts";
import { DRAW_PROBLEMS, FORCED_PAIR_WARNING, GUESSABLE_WARNING } from "../../domain/index.ts";
import { HostServices } from "../../host/index.ts";
import { useOrganizerStore } from "../../service/index.ts";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";
import { drawn, groupWith, testRouter } from "../../test-support/group-fixtures.ts";
import { fakeDispatch, freshStores, type FakeDispatch } from "../../test-support/dispatch-fixtures.ts";
import { accessibleName, description } from "../../test-support/accessible.ts";
import { editGroupForTests } from "../../store/group-store.ts";

let dispatch: FakeDispatch;

vi.mock("../../sending/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../sending/index.ts")>()),
  useDispatchController: () => dispatch,
}));

async function mountPanel(group: Group) {
  const router = testRouter(DrawPanel);
  await router.push("/");
  const store = useGroupStore();
  // The panel is given the store's own record, as the group screen does, so that it follows changes.
  const wrapper = mount(DrawPanel, {
    props: { group: store.find(group.id)! },
    global: { plugins: [router] },
  });
  return { wrapper, store, router };
}

function launchButton(wrapper: Awaited<ReturnType<typeof mountPanel>>["wrapper"]) {
  return wrapper.findAll("button").find((b) => b.text() === "🎰 Tirer au sort et envoyer les emails")!;
}

function buttonNamed(wrapper: Awaited<ReturnType<typeof mountPanel>>["wrapper"], text: string) {
  return wrapper.findAll("button").find((b) => b.text() === text);
}

beforeEach(() => {
  dispatch = fakeDispatch();
  vi.restoreAllMocks();
});

describe("DrawPanel before the draw", () => {
  it.each([
    { organizer: true, count: 2, reason: DRAW_PROBLEMS.TOO_FEW },
    { organizer: false, count: 3, reason: `${DRAW_PROBLEMS.NO_ORGANIZER} Indiquer qui organise` },
    { organizer: true, count: 3, reason: "" },
  ])("describes the launch button by why it is disabled: « $reason »", async ({ organizer, count, reason }) => {
    freshStores({ organizer });
    const group = groupWith(count);
    const router = testRouter(DrawPanel);
    await router.push("/");
    const wrapper = mount(DrawPanel, {
      props: { group: useGroupStore().find(group.id)! },
      global: { plugins: [router] },
      attachTo: document.body,
    });
    expect(description(launchButton(wrapper).element)).toBe(reason);
    wrapper.unmount();
  });

  it.each([
    { organizer: true, count: 2, code: "TOO_FEW", style: "faint", enabled: false },
    { organizer: true, count: 3, code: null, style: null, enabled: true },
    { organizer: true, count: 16, code: "TOO_MANY", style: "alert alert-warn", enabled: false },
    { organizer: false, count: 2, code: "NO_ORGANIZER", style: "alert alert-warn", enabled: false },
    { organizer: false, count: 5, code: "NO_ORGANIZER", style: "alert alert-warn", enabled: false },
  ] as const)(
    "organizer $organizer, $count participants: problem $code",
    async ({ organizer, count, code, style, enabled }) => {
      freshStores({ organizer });
      const { wrapper } = await mountPanel(groupWith(count));
      const texts = Object.values(DRAW_PROBLEMS);
      const shown = wrapper.findAll("p").filter((p) => texts.some((t) => p.text().startsWith(t)));
      if (code === null) {
        expect(shown).toHaveLength(0);
      } else {
        expect(shown).toHaveLength(1);
        expect(shown[0]!.classes().join(" ")).toBe(style);
        expect(shown[0]!.text().startsWith(DRAW_PROBLEMS[code])).toBe(true);
      }
      expect(launchButton(wrapper).attributes("disabled")).toBe(enabled ? undefined : "");
    },
  );

  it("links the missing organizer warning to the organizer screen", async () => {
    freshStores({ organizer: false });
    const group = groupWith(4);
    const { wrapper } = await mountPanel(group);
    const warning = wrapper.find("p.alert-warn");
    expect(warning.text()).toBe(`${DRAW_PROBLEMS.NO_ORGANIZER} Indiquer qui organise`);
    const link = warning.find("a");
    expect(link.text()).toBe("Indiquer qui organise");
    // The organizer screen brings the user back to this group once the address is verified.
    expect(link.attributes("href")).toBe(`/organisateur?groupe=${group.id}`);
  });

  it("changes nothing when the launch is cancelled", async () => {
    freshStores({ organizer: true });
    const group = groupWith(4);
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(false);
    const { wrapper, store } = await mountPanel(group);
    await flushPromises();
    const before = localStorage.getItem("hottelune.groups");
    await launchButton(wrapper).trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Lancer le tirage pour 4 personnes ? Chacune recevra aussitôt un email avec le nom de la personne à gâter.",
      "Lancer le tirage",
    );
    expect(store.find(group.id)!.draw).toBeNull();
    expect(localStorage.getItem("hottelune.groups")).toBe(before);
    expect(dispatch.send).not.toHaveBeenCalled();
    expect(launchButton(wrapper).exists()).toBe(true);
  });

  it("draws and then sends to the whole group once confirmed", async () => {
    freshStores({ organizer: true });
    const group = groupWith(4);
    vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const { wrapper, store } = await mountPanel(group);
    await launchButton(wrapper).trigger("click");
    await flushPromises();
    const record = store.find(group.id)!.draw!;
    expect(Object.values(record.status)).toEqual(["pending", "pending", "pending", "pending"]);
    expect(dispatch.send).toHaveBeenCalledTimes(1);
    expect(dispatch.send).toHaveBeenCalledWith(group.id);
    expect(wrapper.text()).toContain("0 email envoyé sur 4.");
  });

  it("keeps the focus in the panel when the launch button goes with the draw, and on the launch button when it comes back", async () => {
    freshStores({ organizer: true });
    const group = groupWith(3);
    vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const router = testRouter(DrawPanel);
    await router.push("/");
    const wrapper = mount(DrawPanel, {
      props: { group: useGroupStore().find(group.id)! },
      global: { plugins: [router] },
      attachTo: document.body,
    });
    (launchButton(wrapper).element as HTMLButtonElement).focus();
    await launchButton(wrapper).trigger("click");
    await flushPromises();
    expect(document.activeElement).toBe(wrapper.find(".draw-panel").element);
    await buttonNamed(wrapper, "🔄 Nouveau tirage")!.trigger("click");
    await flushPromises();
    expect(document.activeElement).toBe(launchButton(wrapper).element);
    wrapper.unmount();
  });

  it("shows why a draw failed at launch, leaves the group open and clears the reason on the next launch", async () => {
    // The constraints are checked before the launch; a refusal at the launch itself (the group
    // changed while the dialog was open, say) is still told above the button.
    freshStores({ organizer: true });
    // Four without rules: no receiver is likely enough to be guessed, so no warning shows.
    const group = groupWith(4);
    const store = useGroupStore();
    dispatch.draw = () => "IMPOSSIBLE";
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const { wrapper } = await mountPanel(group);
    await launchButton(wrapper).trigger("click");
    await flushPromises();
    expect(wrapper.find("p[role='alert']").text()).toBe(DRAW_PROBLEMS.IMPOSSIBLE);
    expect(store.find(group.id)!.draw).toBeNull();
    expect(dispatch.send).not.toHaveBeenCalled();

    confirm.mockResolvedValue(false);
    await launchButton(wrapper).trigger("click");
    await flushPromises();
    expect(wrapper.find("p.alert-warn").exists()).toBe(false);
  });

  it("tells as soon as the exclusions leave no possible draw, before any launch", async () => {
    freshStores({ organizer: true });
    const group = groupWith(3);
    const store = useGroupStore();
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const { wrapper } = await mountPanel(group);
    const [a, b] = group.participants;
    store.addExclusion(group.id, a!.id, b!.id);
    await nextTick();
    expect(wrapper.find("p.alert-warn").text()).toBe(DRAW_PROBLEMS.IMPOSSIBLE);
    expect(launchButton(wrapper).attributes("disabled")).toBe("");
    await launchButton(wrapper).trigger("click");
    expect(confirm).not.toHaveBeenCalled();

    // A fourth participant makes it possible again.
    store.addParticipants(group.id, [{ firstName: "Quatre", lastName: "", email: "quatre@example.com" }]);
    await nextTick();
    expect(wrapper.find("p.alert-warn").exists()).toBe(false);
    expect(launchButton(wrapper).attributes("disabled")).toBeUndefined();
  });

  it("warns, once worked out in the background, when a receiver can be guessed one time in two", async () => {
    freshStores({ organizer: true });
    const group = groupWith(4);
    const store = useGroupStore();
    const { wrapper } = await mountPanel(group);
    const warning = () => wrapper.find("p.alert-warn");
    // Four without rules: a third each, nothing to warn of.
    await new Promise((resolve) => setTimeout(resolve, 20));
    expect(warning().exists()).toBe(false);
    // A–B excluded: A draws C or D, one chance in two each.
    const [a, b] = group.participants;
    store.addExclusion(group.id, a!.id, b!.id);
    await vi.waitFor(() => expect(warning().text()).toBe(GUESSABLE_WARNING));
    expect(launchButton(wrapper).attributes("disabled")).toBeUndefined();
    store.removeExclusion(group.id, store.find(group.id)!.exclusions[0]!.id);
    await nextTick();
    expect(warning().exists()).toBe(false);
  });

  it("warns of two couples of four, whose receivers are each one chance in two exactly", async () => {
    freshStores({ organizer: true });
    const group = groupWith(4);
    const store = useGroupStore();
    const [a, b, c, d] = group.participants.map((p) => p.id);
    store.addHousehold(group.id, "Couple 1", [a!, b!]);
    store.addHousehold(group.id, "Couple 2", [c!, d!]);
    const { wrapper } = await mountPanel(group);
    await vi.waitFor(() => expect(wrapper.find("p.alert-warn").text()).toBe(GUESSABLE_WARNING));
  });

  it.each([
    ["noMutual", DRAW_PROBLEMS.IMPOSSIBLE_NO_MUTUAL],
    ["singleLoop", DRAW_PROBLEMS.IMPOSSIBLE_SINGLE_LOOP],
  ] as const)("tells before launch that %s cannot be honoured", async (option, text) => {
    freshStores({ organizer: true });
    // A–B and A–C excluded among four: A and D must draw each other, and so must B and C.
    const group = groupWith(4);
    const store = useGroupStore();
    const [a, b, c] = group.participants.map((p) => p.id);
    store.addExclusion(group.id, a!, b!);
    store.addExclusion(group.id, a!, c!);
    const { wrapper } = await mountPanel(group);
    expect(wrapper.find("p.alert-warn").text()).toBe(FORCED_PAIR_WARNING);
    store.setOptions(group.id, { [option]: true });
    await nextTick();
    expect(wrapper.find("p.alert-warn").text()).toBe(text);
    expect(launchButton(wrapper).attributes("disabled")).toBe("");
  });

  // Past draws, newest first, as giver → receiver by index. Three people have two assignments,
  // the two circles: the last two draws used both. Four people have nine: the three draws below
  // use every pair between them, while the newest two leave A↔C, B↔D.
  it.each([
    {
      people: 3,
      past: [
        [1, 2, 0],
        [2, 0, 1],
      ],
      chosen: 2,
      offered: "le dernier tirage",
    },
    {
      people: 4,
      past: [
        [1, 2, 3, 0],
        [3, 0, 1, 2],
        [2, 3, 0, 1],
      ],
      chosen: 3,
      offered: "les 2 derniers tirages",
    },
  ])(
    "offers the deepest number of past draws that can still be avoided: $offered of $chosen",
    async ({ people, past, chosen, offered }) => {
      freshStores({ organizer: true });
      const group = groupWith(people);
      const store = useGroupStore();
      const ids = group.participants.map((p) => p.id);
      const pairs = (receivers: number[]) => Object.fromEntries(receivers.map((r, g) => [ids[g]!, ids[r]!]));
      editGroupForTests(group.id, (g) => {
        g.previousPairs = pairs(past[0]!);
        g.earlierPairs = past.slice(1).map(pairs);
      });
      store.setOptions(group.id, { avoidDepth: chosen });
      const router = testRouter(DrawPanel);
      await router.push("/");
      const wrapper = mount(DrawPanel, {
        props: { group: store.find(group.id)! },
        global: { plugins: [router] },
        attachTo: document.body,
      });
      const alert = wrapper.find(".alert-warn");
      expect(alert.attributes("role")).toBe("status");
      expect(alert.text()).toContain(DRAW_PROBLEMS.IMPOSSIBLE_WITH_DEPTH);
      expect(alert.text()).toContain(`Un tirage est possible en regardant seulement ${offered}.`);
      // Naming no one.
      expect(alert.text()).not.toMatch(/Personne\d/);
      expect(launchButton(wrapper).attributes("disabled")).toBe("");
      expect(launchButton(wrapper).attributes("aria-describedby")).toBe(alert.attributes("id"));
      const offer = buttonNamed(wrapper, `Regarder seulement ${offered}`)!;
      (offer.element as HTMLButtonElement).focus();
      await offer.trigger("click");
      await flushPromises();
      expect(store.find(group.id)!.options.avoidDepth).toBe(chosen - 1);
      expect(wrapper.text()).not.toContain(DRAW_PROBLEMS.IMPOSSIBLE_WITH_DEPTH);
      expect(launchButton(wrapper).attributes("disabled")).toBeUndefined();
      // The offer's button went with the offer: the launch button it made possible has the focus.
      expect(document.activeElement).toBe(launchButton(wrapper).element);
      wrapper.unmount();
    },
  );

  // Four participants A, B, C, D with A–B and A–C excluded admit one assignment only: A and D
  // draw each other, B and C draw each other. Its pairs are known without any draw.
  function tightGroup(previousAToD: boolean) {
    const group = groupWith(4);
    const store = useGroupStore();
    const [a, b, c, d] = group.participants.map((p) => p.id);
    store.addExclusion(group.id, a!, b!);
    store.addExclusion(group.id, a!, c!);
    editGroupForTests(group.id, (g) => {
      g.previousPairs = previousAToD ? { [a!]: d! } : null;
    });
    return { group, store };
  }

  it("names the real checkbox when only the previous pairs stand in the way, and unticking it helps", async () => {
    freshStores({ organizer: true });
    const { group, store } = tightGroup(true);
    const { wrapper } = await mountPanel(group);
    const warning = wrapper.find("p.alert-warn");
    expect(warning.text()).toBe(DRAW_PROBLEMS.IMPOSSIBLE_WITH_PREVIOUS);
    expect(warning.text()).toContain("« Éviter les paires du tirage précédent »");
    expect(launchButton(wrapper).attributes("disabled")).toBe("");

    store.setOptions(group.id, { avoidPrevious: false });
    await nextTick();
    expect(launchButton(wrapper).attributes("disabled")).toBeUndefined();
    expect(wrapper.find("p.alert-warn").text()).toBe(FORCED_PAIR_WARNING);
  });

  it.each([
    ["exclusions that leave a single assignment", true],
    ["no exclusion", false],
  ])("warns, naming no one, of constraints that give a pair away: %s", async (_, tight) => {
    freshStores({ organizer: true });
    const group = tight ? tightGroup(false).group : groupWith(4);
    const { wrapper } = await mountPanel(group);
    const warnings = wrapper.findAll("p.alert-warn").map((p) => p.text());
    expect(warnings).toEqual(tight ? [FORCED_PAIR_WARNING] : []);
    expect(FORCED_PAIR_WARNING).not.toMatch(/Personne\d/);
    // A warning, not a refusal: the organizer may still draw.
    expect(launchButton(wrapper).attributes("disabled")).toBeUndefined();
  });

  it("cannot be launched while another group's e-mails are being sent", async () => {
    freshStores({ organizer: true });
    const { wrapper } = await mountPanel(groupWith(3));
    expect(launchButton(wrapper).attributes("disabled")).toBeUndefined();
    dispatch.sending = true;
    await nextTick();
    expect(launchButton(wrapper).attributes("disabled")).toBe("");
  });

  it("does not draw when a sending started while the dialog was open", async () => {
    freshStores({ organizer: true });
    const group = groupWith(3);
    vi.spyOn(HostServices, "confirmDialog").mockImplementation(async () => {
      dispatch.sending = true;
      return true;
    });
    const { wrapper, store } = await mountPanel(group);
    await launchButton(wrapper).trigger("click");
    await flushPromises();
    expect(store.find(group.id)!.draw).toBeNull();
    expect(dispatch.send).not.toHaveBeenCalled();
  });
});

describe("DrawPanel with a draw", () => {
  beforeEach(() => freshStores({ organizer: true }));

  it("tells a screen reader how the sending goes, how it ended and why it stopped", async () => {
    const group = drawn(groupWith(3));
    const { wrapper, store } = await mountPanel(group);
    dispatch.sending = true;
    dispatch.progress = { done: 1, total: 3 };
    await nextTick();
    const bar = wrapper.find("[role='progressbar']");
    expect(accessibleName(bar.element)).toBe("Envoi des emails");
    expect(bar.attributes("aria-valuenow")).toBe("33");
    expect(bar.attributes("aria-valuetext")).toBe("1 sur 3");
    expect(wrapper.find("[role='status']").text()).toBe("Envoi des emails… 1 / 3");

    store.recordSendResults(
      group.id,
      group.draw!.id,
      group.participants.map((p) => ({ participantId: p.id, sent: true })),
    );
    dispatch.sending = false;
    await nextTick();
    expect(wrapper.find("[role='status']").text()).toContain("Les 3 emails sont partis.");

    dispatch.error = "Trop de demandes en peu de temps. Patientez quelques minutes.";
    await nextTick();
    expect(wrapper.find("[role='alert']").text()).toBe(dispatch.error);
  });

  it("follows the progress of a sending of 12 e-mails", async () => {
    const group = drawn(groupWith(12));
    const { wrapper } = await mountPanel(group);
    dispatch.sending = true;
    for (const [done, percent] of [
      [0, "0%"],
      [10, "83%"],
      [12, "100%"],
    ] as const) {
      dispatch.progress = { done, total: 12 };
      await nextTick();
      expect(wrapper.find("p.small").text()).toBe(`Envoi des emails… ${done} / 12`);
      expect(wrapper.find(".progress > *").attributes("style")).toContain(`width: ${percent}`);
    }
    // No summary while the sending runs.
    expect(wrapper.find(".alert-warn").exists()).toBe(false);
    expect(wrapper.find(".alert-ok").exists()).toBe(false);
  });

  it("shows a failed e-mail with its text, the counts and the way to resume", async () => {
    const statuses = Array.from({ length: 12 }, (_, i): SendStatus => (i === 4 ? "failed" : "sent"));
    const group = drawn(groupWith(12), statuses, { 4: "Adresse refusée par le serveur" });
    const { wrapper } = await mountPanel(group);
    const rows = wrapper.findAll("li.list-item");
    expect(rows).toHaveLength(12);
    const failed = rows[4]!;
    expect(failed.classes()).toContain("ko");
    expect(failed.find("[aria-hidden='true']").text()).toBe("⚠️");
    expect(failed.find(".sub").text()).toBe("Adresse refusée par le serveur · personne5@example.com");
    const retry = failed.findAll("button").find((b) => b.text() === "Réessayer")!;
    expect(retry.attributes("title")).toBe("Réessayer");
    expect(rows[0]!.classes()).toContain("ok");
    expect(rows[0]!.find(".sub").text()).toBe("Email envoyé · personne1@example.com");
    expect(wrapper.find("p.alert-warn").text()).toBe(
      "11 emails envoyés sur 12. Les autres partiront avec le même tirage : corrigez l'adresse si besoin, puis reprenez l'envoi.",
    );

    await retry.trigger("click");
    expect(dispatch.send).toHaveBeenLastCalledWith(group.id, group.participants[4]!.id);
    await buttonNamed(wrapper, "Reprendre l'envoi")!.trigger("click");
    expect(dispatch.send).toHaveBeenLastCalledWith(group.id);
  });

  it.each([
    { statuses: ["sent", "pending", "failed"], line: "1 email envoyé sur 3." },
    { statuses: ["pending", "pending", "failed"], line: "0 email envoyé sur 3." },
    { statuses: ["sent", "sent", "failed"], line: "2 emails envoyés sur 3." },
  ] as const)("counts $line", async ({ statuses, line }) => {
    const { wrapper } = await mountPanel(drawn(groupWith(3), [...statuses]));
    expect(wrapper.find("p.alert-warn").text().startsWith(`${line} Les autres partiront`)).toBe(true);
    const glyphs = wrapper.findAll("li [aria-hidden='true']").map((g) => g.text());
    expect(glyphs).toEqual(statuses.map((s) => ({ sent: "✉️", failed: "⚠️", pending: "⏳" })[s]));
  });

  it("says before any sending that the organizer must verify again, and keeps the sending buttons for after", async () => {
    // A restart without a keyring keeps the organizer's name and address, not the token.
    localStorage.setItem(
      "hottelune.organizer",
      JSON.stringify({ name: "Claire Noël", email: "claire@example.com", token: "" }),
    );
    resetAppSingletonsForTests("organizer store");
    const group = drawn(groupWith(3), ["sent", "failed", "pending"]);
    const { wrapper } = await mountPanel(group);
    const notice = wrapper.find("p.alert-warn:not([role])");
    expect(notice.text()).toBe("Votre adresse d'organisateur doit être vérifiée à nouveau. Vérifier mon adresse");
    expect(notice.find("a").attributes("href")).toBe(`/organisateur?groupe=${group.id}`);
    const sendingButtons = [
      buttonNamed(wrapper, "Reprendre l'envoi")!,
      buttonNamed(wrapper, "Renvoyer")!,
      ...wrapper.findAll("button").filter((b) => b.text() === "Réessayer"),
    ];
    expect(sendingButtons).toHaveLength(4);
    for (const button of sendingButtons) {
      expect(button.attributes("disabled")).toBeDefined();
      expect(button.attributes("aria-describedby")).toBe(notice.attributes("id"));
    }
    expect(useOrganizerStore().organizer).toMatchObject({ name: "Claire Noël", email: "claire@example.com" });

    // Verified again: the same buttons send.
    localStorage.setItem(
      "hottelune.organizer",
      JSON.stringify({ name: "Claire Noël", email: "claire@example.com", token: "t" }),
    );
    resetAppSingletonsForTests("organizer store");
    const again = (await mountPanel(group)).wrapper;
    expect(again.find("p.alert-warn:not([role])").exists()).toBe(false);
    await buttonNamed(again, "Reprendre l'envoi")!.trigger("click");
    expect(dispatch.send).toHaveBeenLastCalledWith(group.id);
  });

  it("shows a pending participant as waiting", async () => {
    const { wrapper } = await mountPanel(drawn(groupWith(3)));
    expect(wrapper.findAll("li .sub")[1]!.text()).toBe("En attente · personne2@example.com");
  });

  it("offers to resend every e-mail once all are sent, and no resuming", async () => {
    const group = drawn(groupWith(3), ["sent", "sent", "sent"]);
    const { wrapper } = await mountPanel(group);
    expect(wrapper.find("p.alert-ok").text()).toBe(
      "🎅 Les 3 emails sont partis. Chaque participant a reçu le nom de la personne à gâter, et peut vous confirmer sa réception d'un clic.",
    );
    expect(buttonNamed(wrapper, "Reprendre l'envoi")).toBeUndefined();
    const links = wrapper.findAll("li button");
    expect(links.map((b) => b.text())).toEqual(["Renvoyer", "Renvoyer", "Renvoyer"]);
    expect(links[0]!.attributes("title")).toBe("Renvoyer le même email (par exemple s'il a été supprimé par erreur)");
    await links[2]!.trigger("click");
    expect(dispatch.send).toHaveBeenCalledWith(group.id, group.participants[2]!.id);
  });

  it("mends a failed address in its own row, then offers « Réessayer » with the focus on it", async () => {
    const group = drawn(groupWith(3), ["sent", "failed", "sent"], { 1: "Adresse inconnue" });
    const router = testRouter(DrawPanel);
    await router.push("/");
    const store = useGroupStore();
    const wrapper = mount(DrawPanel, {
      props: { group: store.find(group.id)! },
      global: { plugins: [router] },
      attachTo: document.body,
    });
    const link = wrapper.find("a.failed-link");
    expect(link.text()).toBe("Voir les emails non partis");
    await link.trigger("click");
    expect(document.activeElement).toBe(wrapper.findAll("li.list-item")[1]!.element);

    await buttonNamed(wrapper, "Corriger l'adresse")!.trigger("click");
    const editor = wrapper.find("[role=group]");
    expect(editor.attributes("aria-label")).toBe(
      `Modifier ${group.participants[1]!.firstName} ${group.participants[1]!.lastName}`.trim(),
    );
    const email = editor.find("input[type=email]");
    await email.setValue("pas-une-adresse");
    await buttonNamed(wrapper, "Enregistrer")!.trigger("click");
    expect(editor.find(".error-text").text()).toBe("Adresse email invalide");
    await email.setValue("  Corrigee@Example.com ");
    await buttonNamed(wrapper, "Enregistrer")!.trigger("click");
    await flushPromises();
    expect(store.find(group.id)!.participants[1]!.email).toBe("corrigee@example.com");
    expect(wrapper.find("[role=group]").exists()).toBe(false);
    const retry = wrapper
      .findAll("li.list-item")[1]!
      .findAll("button")
      .find((b) => b.text() === "Réessayer")!;
    expect(document.activeElement).toBe(retry.element);
    await retry.trigger("click");
    expect(dispatch.send).toHaveBeenLastCalledWith(group.id, group.participants[1]!.id);
    wrapper.unmount();
  });

  it.each([
    { outcome: "sent", error: "", shown: /^Renvoyé à \d{1,2} h \d{2}$/ },
    { outcome: "failed", error: "", shown: /^Renvoi impossible : Boîte pleine$/ },
    { outcome: "sent", error: "Service injoignable.", shown: /^Renvoi impossible : Service injoignable\.$/ },
  ] as const)("says how a resend went ($outcome $error) until the row changes", async ({ outcome, error, shown }) => {
    const group = drawn(groupWith(3), ["sent", "sent", "sent"]);
    const { wrapper, store } = await mountPanel(group);
    const target = group.participants[0]!.id;
    dispatch.send.mockImplementation(async () => {
      dispatch.error = error;
      store.recordSendResults(group.id, group.draw!.id, [
        outcome === "sent"
          ? { participantId: target, sent: true }
          : { participantId: target, sent: false, error: "Boîte pleine" },
      ]);
    });
    await wrapper
      .findAll("li")[0]!
      .findAll("button")
      .find((b) => b.text() === "Renvoyer")!
      .trigger("click");
    await flushPromises();
    expect(wrapper.find(".resent").text()).toMatch(shown);
    store.updateParticipant(group.id, { ...group.participants[0]!, firstName: "Autre" });
    await nextTick();
    expect(wrapper.find(".resent").exists()).toBe(false);
  });

  it("disables every button while any sending runs and shows the sending error", async () => {
    const { wrapper } = await mountPanel(drawn(groupWith(3), ["sent", "failed", "pending"]));
    dispatch.sending = true;
    dispatch.progress = { done: 0, total: 2 };
    await nextTick();
    const buttons = wrapper.findAll("button");
    expect(buttons.map((b) => b.text())).toEqual([
      "Renvoyer",
      "Corriger l'adresse",
      "Réessayer",
      "Réessayer",
      "Reprendre l'envoi",
      "🔄 Nouveau tirage",
      "Quelqu'un se retire…",
      "Quelqu'un nous rejoint…",
    ]);
    for (const button of buttons) expect(button.attributes("disabled")).toBe("");

    dispatch.sending = false;
    dispatch.error = "Trop de demandes en peu de temps. Patientez quelques minutes.";
    await nextTick();
    expect(wrapper.find("p.alert-error").text()).toBe("Trop de demandes en peu de temps. Patientez quelques minutes.");
    for (const button of wrapper.findAll("button")) expect(button.attributes("disabled")).toBeUndefined();
  });

  it.each([
    { confirmed: false, open: false },
    { confirmed: true, open: true },
  ])("new draw confirmed $confirmed reopens the group: $open", async ({ confirmed, open }) => {
    const group = drawn(groupWith(3), ["sent", "sent", "sent"]);
    const pairs = { ...group.draw!.pairs };
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(confirmed);
    const { wrapper, store } = await mountPanel(group);
    await buttonNamed(wrapper, "🔄 Nouveau tirage")!.trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Préparer un nouveau tirage ? Le tirage actuel sera oublié (les emails déjà reçus restent valables pour les participants).",
      "Nouveau tirage",
      { destructive: true },
    );
    const after = store.find(group.id)!;
    expect(after.draw === null).toBe(open);
    expect(after.previousPairs).toEqual(open ? pairs : null);
    expect(launchButton(wrapper) !== undefined).toBe(open);
  });
});
