// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { enableAutoUnmount, flushPromises, mount } from "@vue/test-utils";
import { ERROR_MESSAGES, ServiceError } from "../../service/index.ts";
import { fakeOrganizerStore, type FakeOrganizerStore } from "../../test-support/organizer.ts";
import OrganizerSetup from "./OrganizerSetup.vue";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";

const current = vi.hoisted(() => ({ store: null as unknown }));
vi.mock("../../service/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../service/index.ts")>()),
  useOrganizerStore: () => current.store,
}));

// Mounted on the document (focus is checked): each test leaves it empty for the next.
enableAutoUnmount(afterEach);

let store: FakeOrganizerStore;
beforeEach(() => {
  store = fakeOrganizerStore();
  current.store = store;
});

function setup() {
  return mount(OrganizerSetup, { attachTo: document.body });
}

const button = (w: ReturnType<typeof setup>, text: string) => w.findAll("button").find((b) => b.text() === text)!;

async function requestWith(w: ReturnType<typeof setup>, name: string, email: string) {
  await w.find('input[autocomplete="name"]').setValue(name);
  await w.find('input[type="email"]').setValue(email);
}

describe("OrganizerSetup, asking for the code", () => {
  it.each([
    { name: "M", email: "marie@example.com", enabled: false },
    { name: "  M  ", email: "marie@example.com", enabled: false },
    { name: "Marie", email: "marie@", enabled: false },
    { name: "Marie", email: "marie", enabled: false },
    { name: "Marie", email: "marie@example", enabled: false },
    { name: "Mo", email: "marie@example.com", enabled: true },
    { name: "Marie", email: " Marie@Example.com ", enabled: true },
    // Invisible characters are removed from the name: what is left is too short to send.
    { name: "M\u200b\u202e", email: "marie@example.com", enabled: false },
    { name: "Marie", email: "marie\u200b@example.com", enabled: false },
  ])("name $name and address $email: enabled $enabled", async ({ name, email, enabled }) => {
    const w = setup();
    await requestWith(w, name, email);
    expect(button(w, "Recevoir mon code").attributes("disabled")).toBe(enabled ? undefined : "");
  });

  it("sends the normalised name and the trimmed, lower-cased address, then asks for the code", async () => {
    const w = setup();
    await requestWith(w, "  marie   dupont ", "  Marie.Dupont@Example.COM ");
    await w.find("form").trigger("submit");
    await flushPromises();
    expect(store.requestCode).toHaveBeenCalledWith("Marie Dupont", "marie.dupont@example.com");
    expect(w.find("strong").text()).toBe("marie.dupont@example.com");
    const code = w.find(".input-code");
    expect(code.attributes("maxlength")).toBe("6");
    expect(document.activeElement).toBe(code.element);
  });

  it("shows the spinner and disables the button while a request runs", async () => {
    const w = setup();
    await requestWith(w, "Marie", "marie@example.com");
    store.busy = true;
    await flushPromises();
    const b = button(w, "Recevoir mon code");
    expect(b.attributes("disabled")).toBe("");
    expect(b.find(".spinner").exists()).toBe(true);
  });

  it("shows the service's sentence on failure and keeps the fields", async () => {
    store.requestCode.mockRejectedValueOnce(new ServiceError("RATE_LIMITED"));
    const w = setup();
    await requestWith(w, "Marie", "marie@example.com");
    await w.find("form").trigger("submit");
    await flushPromises();
    const alert = w.find('[role="alert"]');
    expect(alert.text()).toBe(ERROR_MESSAGES.RATE_LIMITED);
    expect(alert.classes()).toEqual(expect.arrayContaining(["alert", "alert-error"]));
    expect((w.find('input[autocomplete="name"]').element as HTMLInputElement).value).toBe("Marie");
    expect(button(w, "Recevoir mon code").exists()).toBe(true);
  });
});

describe("OrganizerSetup, entering the code", () => {
  beforeEach(() => {
    store.pending = { name: "Marie Dupont", email: "marie@example.com" };
  });

  it.each([
    { code: "12345", enabled: false },
    { code: "12a456", enabled: false },
    { code: "123 56", enabled: false },
    { code: "١٢٣٤٥٦", enabled: false },
    { code: "123456", enabled: true },
    { code: " 123456", enabled: true },
  ])("code '$code': Valider enabled $enabled", async ({ code, enabled }) => {
    const w = setup();
    await w.find(".input-code").setValue(code);
    expect(button(w, "Valider").attributes("disabled")).toBe(enabled ? undefined : "");
  });

  it("keeps a wrong code in the field and shows the service's sentence", async () => {
    store.verify.mockRejectedValueOnce(new ServiceError("CODE_INVALID"));
    const w = setup();
    await w.find(".input-code").setValue("123456");
    await w.find("form").trigger("submit");
    await flushPromises();
    expect(store.verify).toHaveBeenCalledWith("123456");
    expect(w.find('[role="alert"]').text()).toBe(ERROR_MESSAGES.CODE_INVALID);
    expect((w.find(".input-code").element as HTMLInputElement).value).toBe("123456");
  });

  it("clears the error and the code once verified", async () => {
    store.verify.mockRejectedValueOnce(new ServiceError("CODE_EXPIRED"));
    const w = setup();
    await w.find(".input-code").setValue("123456");
    await w.find("form").trigger("submit");
    await flushPromises();
    store.pending = { name: "Marie Dupont", email: "marie@example.com" };
    await w.find("form").trigger("submit");
    await flushPromises();
    expect(store.isVerified).toBe(true);
    expect(w.find('[role="alert"]').exists()).toBe(false);
  });

  it("resends the code to the same name and address", async () => {
    const w = setup();
    await button(w, "Renvoyer le code").trigger("click");
    await flushPromises();
    expect(store.requestCode).toHaveBeenCalledWith("Marie Dupont", "marie@example.com");
    store.busy = true;
    await flushPromises();
    expect(button(w, "Renvoyer le code").attributes("disabled")).toBe("");
  });

  it("'Changer d'adresse' returns to the first form with the name and address as they were, error kept", async () => {
    store.verify.mockRejectedValueOnce(new ServiceError("CODE_INVALID"));
    const w = setup();
    await w.find(".input-code").setValue("654321");
    await w.find("form").trigger("submit");
    await flushPromises();
    await button(w, "Changer d'adresse").trigger("click");
    expect(store.pending).toBeNull();
    expect((w.find('input[autocomplete="name"]').element as HTMLInputElement).value).toBe("Marie Dupont");
    expect((w.find('input[type="email"]').element as HTMLInputElement).value).toBe("marie@example.com");
    expect(w.find('[role="alert"]').text()).toBe(ERROR_MESSAGES.CODE_INVALID);
    await flushPromises();
    // The button went with the code form: the address, the thing to change, takes the focus.
    expect(document.activeElement).toBe(w.find('input[type="email"]').element);
  });

  it("tells the screen that the address is verified, once it is", async () => {
    const w = setup();
    await w.find(".input-code").setValue("123456");
    await w.find("form").trigger("submit");
    await flushPromises();
    expect(w.emitted("verified")).toHaveLength(1);
  });
});

describe("OrganizerSetup with the application's organizer store", () => {
  it("continues a request made elsewhere, and 'Changer d'adresse' clears it in the store", async () => {
    const real = await vi.importActual<typeof import("../../service/index.ts")>("../../service/index.ts");
    resetAppSingletonsForTests("organizer store");
    const organizer = real.useOrganizerStore();
    organizer.pending = { name: "Marie Dupont", email: "marie@example.com" };
    current.store = organizer;
    const w = setup();
    expect(w.find("strong").text()).toBe("marie@example.com");
    await button(w, "Changer d'adresse").trigger("click");
    expect(organizer.pending).toBeNull();
    expect((w.find('input[autocomplete="name"]').element as HTMLInputElement).value).toBe("Marie Dupont");
    expect((w.find('input[type="email"]').element as HTMLInputElement).value).toBe("marie@example.com");
    resetAppSingletonsForTests("organizer store");
  });
});
