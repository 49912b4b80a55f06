// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { createMemoryHistory, type Router } from "vue-router";
import App from "./App.vue";
import { createAppRouter } from "./screens/router.ts";
import { fakeOrganizerStore, type FakeOrganizerStore } from "./test-support/organizer.ts";
import { useGroupStore } from "./store/index.ts";
import { resetAppSingletonsForTests } from "./app-singleton.ts";

const current = vi.hoisted(() => ({ store: null as unknown }));
vi.mock("./service/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("./service/index.ts")>()),
  useOrganizerStore: () => current.store,
}));
// The group screen has its own tests; here it only has to be the screen at "/groupe/{id}".
vi.mock("./screens/pages/GroupPage.vue", async () => {
  const { defineComponent, h } = await import("vue");
  return { default: defineComponent({ name: "GroupPage", render: () => h("div", { class: "group-screen" }) }) };
});

let organizer: FakeOrganizerStore;
let router: Router;
let wrapper: ReturnType<typeof mount> | null = null;

beforeEach(() => {
  resetAppSingletonsForTests("group store", "update state");
  organizer = fakeOrganizerStore();
  current.store = organizer;
  router = createAppRouter(createMemoryHistory());
});
afterEach(() => {
  wrapper?.unmount();
  wrapper = null;
});

async function open(path: string) {
  await router.push(path);
  await router.isReady();
  wrapper = mount(App, { global: { plugins: [router] } });
  await flushPromises();
  return wrapper;
}

const navLink = (w: ReturnType<typeof mount>, text: string) => w.findAll(".nav a").find((a) => a.text() === text)!;

describe("the shell", () => {
  it("frames the screen with snow, brand, navigation and footer", async () => {
    const w = await open("/");
    expect(w.find(".snow").attributes("aria-hidden")).toBe("true");
    const brand = w.find(".topbar a.brand");
    expect(brand.attributes("href")).toBe("/");
    expect(brand.find("img").attributes()).toMatchObject({ src: "/logo.png", alt: "" });
    expect(brand.text()).toBe("Hottelune");
    expect(w.findAll(".nav a").map((a) => [a.text(), a.attributes("href")])).toEqual([
      ["Mes groupes", "/"],
      ["Organisateur", "/organisateur"],
    ]);
    expect(w.find(".footer").text()).toBe("Hottelune 1.0.1 · une application Ostrevo · Joyeuses fêtes ! 🎄");
  });

  it.each([
    { path: "/", active: "Mes groupes", title: "Mes groupes" },
    { path: "/organisateur", active: "Organisateur", title: "Organisateur" },
    { path: "/groupe/inconnu", active: null, title: "Groupe" },
  ])("at $path lights $active and titles the document $title", async ({ path, active, title }) => {
    const w = await open(path);
    const lit = w.findAll(".nav a.active").map((a) => a.text());
    expect(lit).toEqual(active ? [active] : []);
    if (active) expect(navLink(w, active).attributes("aria-current")).toBe("page");
    expect(document.title).toBe(title);
  });

  it("titles a group screen with the group's name, following a rename", async () => {
    const groups = useGroupStore();
    const group = groups.create("Noël en famille");
    await open(`/groupe/${group.id}`);
    expect(document.title).toBe("Noël en famille");
    expect(wrapper!.find(".group-screen").exists()).toBe(true);
    groups.rename(group.id, "Collègues");
    await flushPromises();
    expect(document.title).toBe("Collègues");
  });

  it("shows the organizer's name at once after verification and removes it at sign-out", async () => {
    const w = await open("/");
    expect(w.find(".topbar .organizer-name").exists()).toBe(false);
    organizer.pending = { name: "Marie Dupont", email: "marie@example.com" };
    await organizer.verify("123456");
    await flushPromises();
    expect(w.find(".topbar .organizer-name").text()).toBe("Marie Dupont");
    organizer.signOut();
    await flushPromises();
    expect(w.find(".topbar .organizer-name").exists()).toBe(false);
  });

  it("names no organizer in the top bar while the address is not verified", async () => {
    // A stored organizer whose token did not come back from the keyring must verify again.
    organizer.organizer = { name: "Marie Dupont", email: "marie@example.com", token: "" };
    const w = await open("/");
    expect(w.find(".topbar .organizer-name").exists()).toBe(false);
    organizer.organizer = { name: "Marie Dupont", email: "marie@example.com", token: "t" };
    await flushPromises();
    expect(w.find(".topbar .organizer-name").text()).toBe("Marie Dupont");
  });

  it("navigates inside the document and keeps the shell", async () => {
    const w = await open("/");
    const shell = w.find(".shell").element;
    await navLink(w, "Organisateur").trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/organisateur");
    expect(w.find(".page-title").text()).toBe("🎅 Organisateur");
    expect(w.find(".shell").element).toBe(shell);
  });
});

describe("an unknown address", () => {
  it("shows the not-found page outside the shell, whose link leads back to the groups list", async () => {
    const w = await open("/nulle/part");
    expect(w.find(".shell").exists()).toBe(false);
    const back = w.find('a[href="/"]');
    expect(back.exists()).toBe(true);
    await back.trigger("click");
    await flushPromises();
    expect(router.currentRoute.value.fullPath).toBe("/");
    expect(w.find(".shell").exists()).toBe(true);
    expect(w.find(".page-title").text()).toBe("🎄 Mes groupes");
  });
});

describe("the keyboard focus on a screen change", () => {
  // The real transitions run here (not the test utilities' stub): the focus moves once the new
  // screen has faded in.
  async function openAttached(path: string) {
    await router.push(path);
    await router.isReady();
    wrapper = mount(App, { global: { plugins: [router], stubs: { transition: false } }, attachTo: document.body });
    await flushPromises();
    return wrapper;
  }

  async function settle(): Promise<void> {
    for (let i = 0; i < 5; i++) {
      await new Promise((resolve) => setTimeout(resolve, 30));
      await flushPromises();
    }
  }

  it("goes to the new screen's heading, but not on the first screen of the run", async () => {
    const w = await openAttached("/");
    await settle();
    expect(document.activeElement).toBe(document.body);
    (w.findAll(".nav a")[1]!.element as HTMLElement).focus();
    await router.push("/organisateur");
    await settle();
    expect(document.activeElement?.tagName).toBe("H1");
    expect(document.activeElement?.textContent).toBe("🎅 Organisateur");
    expect(document.activeElement?.getAttribute("tabindex")).toBe("-1");
  });

  it("stays where the user already went in the new screen", async () => {
    const w = await openAttached("/organisateur");
    await router.push("/");
    // The user clicks into the new screen's field as soon as it shows, before it has faded in.
    const field = () => w.find('input[placeholder="Noël en famille 2026"]');
    while (!field().exists()) await new Promise((resolve) => setTimeout(resolve, 1));
    (field().element as HTMLElement).focus();
    await settle();
    expect(document.activeElement).toBe(field().element);
  });
});
