// SPDX-License-Identifier: MIT
// The receipts call against the local stand-in of the service: what the organizer reads after a
// participant pressed the button of their confirmation link, what another organizer reads, and a
// service without the operation.
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostServices, startDeviceIdentity } from "../host/index.ts";
import { useGroupStore } from "../store/index.ts";
import { useDispatchController } from "../sending/index.ts";
import { callService, ServiceError } from "./client.ts";
import { useOrganizerStore } from "./organizer.ts";
import { fetchDrawReceipts, lacksReceipts } from "./receipts.ts";
import { serviceBinary, startStandin, type Standin } from "../test-support/service-process.ts";
import { confirmationLinks, pressConfirmation } from "../test-support/receipts.ts";
import { json, startLoopbackServer } from "../test-support/loopback-server.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

const binary = serviceBinary();

/** A verified organizer's token, asked of the service directly (the application holds one only). */
async function tokenOf(standin: Standin, email: string): Promise<string> {
  await callService("/api/app/organizer/code", { body: { name: "Jean", email, deviceId: "d" } });
  const answer = await callService("/api/app/organizer/verify", {
    body: { email, name: "Jean", code: await standin.code(email), deviceId: "d", deviceName: "Poste" },
  });
  return (answer as { token: string }).token;
}

describe.skipIf(binary === null)(
  "against the local stand-in (needs HOTTELUNE_BUILD_DIR with hottelune-standin built)",
  () => {
    let standin: Standin;

    beforeEach(async () => {
      vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({ id: "cd".repeat(16), name: "Poste", platform: "linux" });
      await startDeviceIdentity();
      standin = await startStandin(binary!);
      window.__HOTTELUNE_CONFIG__ = { apiUrl: standin.url };
      resetAppSingletonsForTests("group store", "organizer store", "dispatch controller");
    });

    afterEach(async () => {
      vi.restoreAllMocks();
      delete window.__HOTTELUNE_CONFIG__;
      await standin.stop();
    });

    /** A group of three drawn and sent by the application's verified organizer; its draw's id. */
    async function sentDraw(): Promise<string> {
      const organizers = useOrganizerStore();
      await organizers.requestCode("Marie Dupont", "marie@exemple.fr");
      await organizers.verify(await standin.code("marie@exemple.fr"));
      const store = useGroupStore();
      const group = store.create("Famille");
      store.addParticipants(
        group.id,
        ["Élise", "Paul", "Zoé"].map((firstName, i) => ({ firstName, lastName: "", email: `p${i}@exemple.fr` })),
      );
      expect(useDispatchController().draw(store.find(group.id)!)).toBeNull();
      await useDispatchController().send(group.id);
      expect(useDispatchController().error).toBe("");
      return store.find(group.id)!.draw!.id;
    }

    it("tells the organizer who sent the draw who confirmed and when, and another organizer nothing", async () => {
      const drawId = await sentDraw();
      const token = useOrganizerStore().organizer!.token;
      expect(await fetchDrawReceipts(token, drawId, "d")).toEqual([]);

      const before = Date.now();
      const [link] = confirmationLinks(standin, "p1@exemple.fr");
      expect(await pressConfirmation(link!)).toBe(200);
      const after = Date.now();
      const receipts = await fetchDrawReceipts(token, drawId, "d");
      expect(receipts).toEqual([{ email: "p1@exemple.fr", confirmedAt: expect.any(Number) as number }]);
      expect(receipts![0]!.confirmedAt).toBeGreaterThanOrEqual(before);
      expect(receipts![0]!.confirmedAt).toBeLessThanOrEqual(after);

      expect(await fetchDrawReceipts(await tokenOf(standin, "jean@exemple.fr"), drawId, "d")).toEqual([]);
      const unknown = await fetchDrawReceipts("0".repeat(64), drawId, "d").catch((caught: unknown) => caught);
      expect(unknown).toBeInstanceOf(ServiceError);
      expect((unknown as ServiceError).code).toBe("ORGANIZER_UNKNOWN");
    });

    it.each([
      [404, "NOT_FOUND"],
      [400, "INVALID"],
    ])("takes a service that answers %i %s for a service without the operation", async (status, statusMessage) => {
      const drawId = await sentDraw();
      await standin.control("POST", "/__control/faults", { path: "/api/app/draws/receipts", status, statusMessage });
      expect(await fetchDrawReceipts(useOrganizerStore().organizer!.token, drawId, "d")).toBeNull();
      const diagnostics = takeDiagnostics();
      expect(diagnostics).toHaveLength(1);
      expect(diagnostics[0]).toContain("le service ne donne pas les accusés de réception");
    });

    it("fails with any other failure of the service, without a diagnostic", async () => {
      const drawId = await sentDraw();
      await standin.control("POST", "/__control/faults", {
        path: "/api/app/draws/receipts",
        status: 429,
        statusMessage: "RATE_LIMITED",
      });
      const failure = await fetchDrawReceipts(useOrganizerStore().organizer!.token, drawId, "d").catch(
        (caught: unknown) => caught,
      );
      expect(failure).toBeInstanceOf(ServiceError);
      expect((failure as ServiceError).code).toBe("RATE_LIMITED");
      expect(lacksReceipts(failure)).toBe(false);
    });
  },
);

describe("an answer of another shape", () => {
  it.each([
    ["a list of texts", { receipts: ["p1@exemple.fr"] }],
    ["a time as text", { receipts: [{ email: "p1@exemple.fr", confirmedAt: "1797000000000" }] }],
    ["no receipts", {}],
  ])("is the service's generic problem: %s", async (_name, body) => {
    const server = await startLoopbackServer();
    server.handle((_request, response) => json(response, 200, body));
    window.__HOTTELUNE_CONFIG__ = { apiUrl: server.url };
    try {
      const failure = await fetchDrawReceipts("t", "d", "x").catch((caught: unknown) => caught);
      expect(failure).toBeInstanceOf(ServiceError);
      expect((failure as ServiceError).code).toBe("SERVER");
      expect(server.requests.map((request) => [request.url, request.headers["authorization"], request.json])).toEqual([
        ["/api/app/draws/receipts", "Bearer t", { drawId: "d", deviceId: "x" }],
      ]);
    } finally {
      delete window.__HOTTELUNE_CONFIG__;
      await server.close();
    }
  });
});
