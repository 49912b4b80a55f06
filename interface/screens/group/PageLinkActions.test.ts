// SPDX-License-Identifier: MIT
// The links to the participants' pages in the sending list: shown on the rows whose e-mail left
// with a page, copied without being opened, replaced after a confirmation.
import type { ServerResponse } from "node:http";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import DrawPanel from "./DrawPanel.vue";
import { useGroupStore, type Group } from "../../store/index.ts";
import { HostServices, startDeviceIdentity } from "../../host/index.ts";
import { drawn, groupWith, testRouter } from "../../test-support/group-fixtures.ts";
import { fakeDispatch, freshStores, type FakeDispatch } from "../../test-support/dispatch-fixtures.ts";
import { description } from "../../test-support/accessible.ts";
import { json, startLoopbackServer, type LoopbackServer } from "../../test-support/loopback-server.ts";
import { resetAppSingletonsForTests } from "../../app-singleton.ts";

let dispatch: FakeDispatch;
let server: LoopbackServer;

vi.mock("../../sending/index.ts", async (importOriginal) => ({
  ...(await importOriginal<typeof import("../../sending/index.ts")>()),
  useDispatchController: () => dispatch,
}));

const NOTE = "Ce lien est personnel : ne l'ouvrez pas vous-même, le participant verrait que la page a été ouverte";

const slot = (name: string) => ({ id: `${name}-id`, key: `${name}-key`, write: `${name}-write` });

/** Gives each participant of the drawn group a page and a list, as a sending with pages leaves them. */
function withPages(group: Group): Group {
  const store = useGroupStore();
  const draw = store.find(group.id)!.draw!;
  const pages = Object.fromEntries(
    Object.entries(draw.pairs).map(([giver, receiver], i) => [
      giver,
      { id: `page${i}`, key: `key${i}`, notify: `n${i}`, receiver, thread: slot(`t${i}`), marks: slot(`m${i}`) },
    ]),
  );
  const lists = Object.fromEntries(Object.keys(draw.pairs).map((id, i) => [id, slot(`l${i}`)]));
  store.recordPages(group.id, draw.id, pages, lists);
  return store.find(group.id)!;
}

/** The panel, once the receipts it asks for when it opens have been answered. */
async function mountPanel(group: Group) {
  const router = testRouter(DrawPanel);
  await router.push("/");
  const wrapper = mount(DrawPanel, {
    props: { group: useGroupStore().find(group.id)! },
    global: { plugins: [router] },
    attachTo: document.body,
  });
  await server.received(1);
  await flushPromises();
  return wrapper;
}

/** The page operations received, the receipts asked for when the panel opened left aside. */
const pageRequests = () => server.requests.filter((request) => request.url.startsWith("/api/app/pages/"));

/** Answers the receipts with none, and the page operations with `answer`. */
function answerPages(answer: (response: ServerResponse) => void): void {
  server.handle((request, response) =>
    request.url === "/api/app/draws/receipts" ? json(response, 200, { receipts: [] }) : answer(response),
  );
}

const buttons = (wrapper: Awaited<ReturnType<typeof mountPanel>>, text: string) =>
  wrapper.findAll("button").filter((b) => b.text() === text);

beforeEach(async () => {
  dispatch = fakeDispatch();
  vi.restoreAllMocks();
  freshStores({ organizer: true });
  server = await startLoopbackServer();
  answerPages((response) => json(response, 200, {}));
  window.__HOTTELUNE_CONFIG__ = { apiUrl: `${server.url}/` };
  resetAppSingletonsForTests("device identity");
  vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({ id: "ef".repeat(16), name: "Poste", platform: "linux" });
  await startDeviceIdentity();
});

afterEach(async () => {
  document.body.innerHTML = "";
  delete window.__HOTTELUNE_CONFIG__;
  await server.close();
});

describe("the page links of the sending list", () => {
  it("are offered on the rows sent with a page, each named for its participant and described by the warning", async () => {
    const group = withPages(drawn(groupWith(3), ["sent", "failed", "sent"]));
    const wrapper = await mountPanel(group);
    const copies = buttons(wrapper, "Copier le lien");
    expect(copies.map((b) => b.attributes("aria-label"))).toEqual([
      "Copier le lien de Personne1 Test",
      "Copier le lien de Personne3 Test",
    ]);
    expect(buttons(wrapper, "Remplacer le lien")).toHaveLength(2);
    expect(wrapper.findAll("p").filter((p) => p.text() === NOTE)).toHaveLength(1);
    expect(description(copies[0]!.element)).toBe(NOTE);
    wrapper.unmount();
  });

  it.each([
    ["a draw sent before pages", (group: Group) => group],
    [
      "a draw whose service has no pages",
      (group: Group) => {
        const paged = withPages(group);
        useGroupStore().recordNoPages(paged.id, paged.draw!.id);
        return paged;
      },
    ],
  ])("are not offered for %s", async (_, prepare) => {
    const group = prepare(drawn(groupWith(3), ["sent", "sent", "sent"]));
    const wrapper = await mountPanel(group);
    expect(buttons(wrapper, "Copier le lien")).toEqual([]);
    expect(wrapper.text()).not.toContain(NOTE);
    wrapper.unmount();
  });

  it("copies the page's link, its key in the fragment, without opening it", async () => {
    const group = withPages(drawn(groupWith(3), ["sent", "sent", "sent"]));
    const writeText = vi.spyOn(navigator.clipboard, "writeText");
    const wrapper = await mountPanel(group);
    await buttons(wrapper, "Copier le lien")[1]!.trigger("click");
    await flushPromises();
    expect(writeText).toHaveBeenCalledWith(`${server.url}/p/page1#key1`);
    expect(await navigator.clipboard.readText()).toBe(`${server.url}/p/page1#key1`);
    expect(wrapper.findAll('[role="status"]').map((s) => s.text())).toContain("Lien copié");
    expect(pageRequests()).toEqual([]);
    wrapper.unmount();
  });

  it("says so when the clipboard refuses the link", async () => {
    const group = withPages(drawn(groupWith(3), ["sent", "sent", "sent"]));
    vi.spyOn(navigator.clipboard, "writeText").mockRejectedValue(new DOMException("refusé", "NotAllowedError"));
    const warn = vi.spyOn(console, "warn").mockImplementation(() => {});
    const wrapper = await mountPanel(group);
    await buttons(wrapper, "Copier le lien")[0]!.trigger("click");
    await flushPromises();
    expect(wrapper.find('[role="alert"]').text()).toBe("Copie impossible : le presse-papiers n'a pas accepté le lien.");
    expect(warn).toHaveBeenCalledTimes(1);
    wrapper.unmount();
  });

  it("replaces a link after a confirmation, then copies the new one; nothing without it", async () => {
    const group = withPages(drawn(groupWith(3), ["sent", "sent", "sent"]));
    const confirm = vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(false);
    const wrapper = await mountPanel(group);
    await buttons(wrapper, "Remplacer le lien")[0]!.trigger("click");
    await flushPromises();
    expect(confirm).toHaveBeenCalledWith(
      "Remplacer le lien de Personne1 Test ? L'ancien lien ne montrera plus la page : il dira qu'il a été remplacé. Le nouveau garde la liste d'idées et les questions.",
      "Remplacer le lien",
      { destructive: true },
    );
    expect(pageRequests()).toEqual([]);

    confirm.mockResolvedValue(true);
    await buttons(wrapper, "Remplacer le lien")[0]!.trigger("click");
    await vi.waitFor(() => expect(wrapper.text()).toContain("Nouveau lien prêt : copiez-le pour l'envoyer."));
    const [request] = pageRequests();
    expect(request!.url).toBe("/api/app/pages/replace");
    const first = group.participants[0]!.id;
    const page = useGroupStore().find(group.id)!.draw!.pages![first]!;
    expect(request!.json).toMatchObject({ old: "page0", page: { id: page.id } });
    expect([page.id, page.key]).not.toContain("page0");
    await buttons(wrapper, "Copier le lien")[0]!.trigger("click");
    await flushPromises();
    expect(await navigator.clipboard.readText()).toBe(`${server.url}/p/${page.id}#${page.key}`);
    wrapper.unmount();
  });

  it("says why a replacement failed, and keeps the link", async () => {
    const group = withPages(drawn(groupWith(3), ["sent", "sent", "sent"]));
    answerPages((response) => json(response, 400, { statusMessage: "INVALID" }));
    vi.spyOn(HostServices, "confirmDialog").mockResolvedValue(true);
    const wrapper = await mountPanel(group);
    await buttons(wrapper, "Remplacer le lien")[2]!.trigger("click");
    await vi.waitFor(() => expect(wrapper.find('[role="alert"]').exists()).toBe(true));
    expect(wrapper.find('[role="alert"]').text()).toBe(
      "Certaines informations sont invalides. Vérifiez les noms et les adresses email.",
    );
    expect(useGroupStore().find(group.id)!.draw!.pages![group.participants[2]!.id]!.id).toBe("page2");
    wrapper.unmount();
  });
});
