// SPDX-License-Identifier: MIT
// The receipts in the draw panel, against a service on loopback that answers what each test
// needs: asked once when the panel opens and again on « Actualiser », shown on the rows and as a
// count, and nothing at all from a service without the operation.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import DrawPanel from "./DrawPanel.vue";
import ReceiptsRefresh from "./ReceiptsRefresh.vue";
import { useGroupStore, type Group } from "../../store/index.ts";
import { ERROR_MESSAGES } from "../../service/index.ts";
import { drawn, groupWith, testRouter } from "../../test-support/group-fixtures.ts";
import { freshStores } from "../../test-support/dispatch-fixtures.ts";
import { json, startLoopbackServer, type LoopbackServer } from "../../test-support/loopback-server.ts";
import { takeDiagnostics } from "../../test-support/diagnostics.ts";
import { receiptCount, receiptLabel } from "../receipts.ts";

// Noon in local time, so that the day shown is the same in every time zone of the machine.
const DEC_12 = new Date(2026, 11, 12, 12).getTime();
const DEC_13 = new Date(2026, 11, 13, 12).getTime();

let server: LoopbackServer;

beforeEach(async () => {
  server = await startLoopbackServer();
  window.__HOTTELUNE_CONFIG__ = { apiUrl: server.url };
  freshStores({ organizer: true });
});

afterEach(async () => {
  delete window.__HOTTELUNE_CONFIG__;
  await server.close();
});

/** Answers each receipts request with the receipts of these addresses. */
function answerReceipts(receipts: Record<string, number>): void {
  server.handle((_request, response) =>
    json(response, 200, {
      receipts: Object.entries(receipts).map(([email, confirmedAt]) => ({ email, confirmedAt })),
    }),
  );
}

async function mountPanel(group: Group) {
  const router = testRouter(DrawPanel);
  await router.push("/");
  return mount(DrawPanel, {
    props: { group: useGroupStore().find(group.id)! },
    global: { plugins: [router] },
    attachTo: document.body,
  });
}

type Panel = Awaited<ReturnType<typeof mountPanel>>;

function rowTexts(wrapper: Panel): string[] {
  return wrapper.findAll(".list-item").map((row) => row.text());
}

function refreshButton(wrapper: Pick<Panel, "findAll">) {
  return wrapper.findAll("button").find((button) => button.text() === "Actualiser");
}

/** Three participants drawn, two e-mails sent and one failed. */
function sentGroup(): Group {
  return drawn(groupWith(3), ["sent", "sent", "failed"]);
}

describe("the receipts of the draw panel", () => {
  it("asks once when the panel opens, then shows « Reçu le » on the rows that confirmed and the count", async () => {
    const group = sentGroup();
    answerReceipts({ "personne1@example.com": DEC_12, "autre@example.com": DEC_13 });
    const wrapper = await mountPanel(group);
    await vi.waitFor(() => expect(wrapper.text()).toContain("Confirmations de réception : 1/3 reçus"));
    const rows = rowTexts(wrapper);
    expect(rows[0]).toContain("✅ Reçu le 12/12");
    expect(rows.slice(1).some((row) => row.includes("Reçu le"))).toBe(false);
    await flushPromises();
    expect(server.requests.map((request) => [request.url, request.headers["authorization"], request.json])).toEqual([
      ["/api/app/draws/receipts", "Bearer jeton-de-test", { drawId: group.draw!.id, deviceId: expect.any(String) }],
    ]);
    wrapper.unmount();
  });

  it("asks again on « Actualiser », and only then", async () => {
    const group = sentGroup();
    answerReceipts({ "personne1@example.com": DEC_12 });
    const wrapper = await mountPanel(group);
    await vi.waitFor(() => expect(wrapper.text()).toContain("1/3 reçus"));
    answerReceipts({ "personne1@example.com": DEC_12, "personne3@example.com": DEC_13 });
    await refreshButton(wrapper)!.trigger("click");
    await vi.waitFor(() => expect(wrapper.text()).toContain("2/3 reçus"));
    expect(rowTexts(wrapper)[2]).toContain("Reçu le 13/12");
    expect(server.requests).toHaveLength(2);
    expect(useGroupStore().find(group.id)!.draw!.receipts).toEqual({
      [group.participants[0]!.id]: DEC_12,
      [group.participants[2]!.id]: DEC_13,
    });
    wrapper.unmount();
  });

  it.each([
    [404, "NOT_FOUND"],
    [400, "INVALID"],
  ])("shows nothing more than before from a service that answers %i %s", async (status, statusMessage) => {
    const group = sentGroup();
    server.handle((_request, response) => json(response, status, { statusCode: status, statusMessage }));
    const wrapper = await mountPanel(group);
    await server.received(1);
    await vi.waitFor(() => expect(takeDiagnostics()).toHaveLength(1));
    await flushPromises();
    expect(wrapper.text()).not.toContain("Confirmations de réception");
    expect(wrapper.text()).not.toContain("Reçu le");
    expect(refreshButton(wrapper)).toBeUndefined();
    expect(wrapper.find("[role='alert']").exists()).toBe(false);
    expect(useGroupStore().find(group.id)!.draw!.receipts).toBeUndefined();
    wrapper.unmount();
  });

  it("says nothing of a failure when the panel opens, and says one asked for with « Actualiser »", async () => {
    const group = sentGroup();
    useGroupStore().recordReceipts(group.id, group.draw!.id, { [group.participants[1]!.id]: DEC_12 });
    let answered = 0;
    server.handle((_request, response) => {
      answered += 1;
      json(response, 503, { statusCode: 503, statusMessage: "SERVER" });
    });
    const wrapper = await mountPanel(group);
    await vi.waitFor(() => expect(answered).toBe(1));
    await flushPromises();
    // What the service said earlier stays.
    expect(wrapper.text()).toContain("Confirmations de réception : 1/3 reçus");
    expect(rowTexts(wrapper)[1]).toContain("Reçu le 12/12");
    expect(wrapper.find("[role='alert']").exists()).toBe(false);

    await refreshButton(wrapper)!.trigger("click");
    await vi.waitFor(() => expect(wrapper.find("[role='alert']").exists()).toBe(true));
    expect(wrapper.find("[role='alert']").text()).toBe(ERROR_MESSAGES.SERVER);
    wrapper.unmount();
  });
});

describe("a draw sent from the screen", () => {
  it("asks once when its sending ends, then only on « Actualiser »", async () => {
    const group = drawn(groupWith(3), ["pending", "pending", "pending"]);
    answerReceipts({});
    const wrapper = mount(ReceiptsRefresh, {
      props: { group: useGroupStore().find(group.id)!, sending: true },
      attachTo: document.body,
    });
    await flushPromises();
    drawn(useGroupStore().find(group.id)!, ["sent", "sent", "sent"]);
    await wrapper.setProps({ sending: false });
    await vi.waitFor(() => expect(wrapper.text()).toContain("Confirmations de réception : 0/3 reçus"));
    // Another sending that ends (a resend): the screen knows the service tells receipts.
    await wrapper.setProps({ sending: true });
    await wrapper.setProps({ sending: false });
    await refreshButton(wrapper)!.trigger("click");
    await server.received(2);
    await flushPromises();
    expect(server.requests).toHaveLength(2);
    wrapper.unmount();
  });
});

describe("the words of the receipts", () => {
  const draw = {
    id: "d",
    at: 1,
    pairs: { a: "b", b: "c", c: "a" },
    status: {},
    errors: {},
  };

  it.each([
    ["none known", undefined, null, [null, null, null]],
    ["nobody yet", {}, "0/3 reçus", [null, null, null]],
    ["one", { b: DEC_12 }, "1/3 reçus", [null, "Reçu le 12/12", null]],
    ["someone no longer in the draw", { b: DEC_12, gone: DEC_13 }, "1/3 reçus", [null, "Reçu le 12/12", null]],
  ])("%s", (_name, receipts, count, labels) => {
    const record = receipts === undefined ? draw : { ...draw, receipts };
    expect(receiptCount({ draw: record })).toBe(count);
    expect(["a", "b", "c"].map((id) => receiptLabel(record, id))).toEqual(labels);
  });

  it("has no count for a group without a draw or drawn on this computer", () => {
    expect(receiptCount({ draw: null })).toBeNull();
    expect(receiptCount({ draw: { ...draw, reveals: {}, receipts: {} } })).toBeNull();
  });
});
