// SPDX-License-Identifier: MIT
// The service client, the organizer store and the dispatch controller against the local
// stand-in of the service: its wire format, its rules and its failures, over loopback.
import { afterAll, afterEach, beforeAll, beforeEach, describe, expect, it, vi } from "vitest";
import { HostServices, startDeviceIdentity } from "../host/index.ts";
import { isValidEmail } from "../domain/index.ts";
import { useGroupStore, type Group } from "../store/index.ts";
import { callService, ERROR_MESSAGES, ServiceError, serviceErrorMessage } from "./client.ts";
import { useDispatchController } from "../sending/index.ts";
import { ORGANIZER_KEY, useOrganizerStore } from "./organizer.ts";
import { serviceBinary, startStandin, type Standin } from "../test-support/service-process.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { editGroupForTests } from "../store/group-store.ts";

const binary = serviceBinary();

function freshApplication(apiUrl: string): void {
  window.__HOTTELUNE_CONFIG__ = { apiUrl };
  resetAppSingletonsForTests("group store", "organizer store", "dispatch controller", "device identity");
}

async function verifiedOrganizer(standin: Standin, email = "marie@exemple.fr"): Promise<void> {
  const organizers = useOrganizerStore();
  await organizers.requestCode("Marie Dupont", email);
  await organizers.verify(await standin.code(email));
}

function drawnGroup(count: number): Group {
  const store = useGroupStore();
  const group = store.create("Famille");
  store.addParticipants(
    group.id,
    Array.from({ length: count }, (_, i) => ({ firstName: `Élise${i}`, lastName: "Noël", email: `p${i}@exemple.fr` })),
  );
  expect(useDispatchController().draw(store.find(group.id)!)).toBeNull();
  return store.find(group.id)!;
}

function statuses(group: Group): string[] {
  const current = useGroupStore().find(group.id)!;
  return current.participants.map((p) => current.draw!.status[p.id]!);
}

describe.skipIf(binary === null)(
  "against the local stand-in (needs HOTTELUNE_BUILD_DIR with hottelune-service-test built)",
  () => {
    const standins: Standin[] = [];

    async function standin(...extraArguments: string[]): Promise<Standin> {
      const started = await startStandin(binary!, extraArguments);
      standins.push(started);
      freshApplication(started.url);
      return started;
    }

    beforeAll(() => {
      expect(binary).not.toBeNull();
    });

    beforeEach(async () => {
      vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({ id: "cd".repeat(16), name: "Poste", platform: "linux" });
      await startDeviceIdentity();
    });

    afterEach(async () => {
      vi.restoreAllMocks();
      delete window.__HOTTELUNE_CONFIG__;
      while (standins.length > 0) await standins.pop()!.stop();
    });

    afterAll(() => {
      resetAppSingletonsForTests("organizer store");
    });

    it("verifies the organizer and sends a draw of 15 in two requests, one e-mail each", async () => {
      const service = await standin();
      await verifiedOrganizer(service);
      expect(useOrganizerStore().isVerified).toBe(true);
      const group = drawnGroup(15);
      await useDispatchController().send(group.id);
      expect(useDispatchController().error).toBe("");
      expect(statuses(group)).toEqual(Array(15).fill("sent"));
      const requests = (await service.control("GET", "/__control/requests")) as { path: string; body: string }[];
      const sends = requests.filter((request) => request.path === "/api/app/draws/send");
      expect(sends.map((request) => (JSON.parse(request.body) as { items: unknown[] }).items.length)).toEqual([10, 5]);
      const messages = service.messages();
      expect(messages).toHaveLength(16);
      expect(
        messages.slice(1).every((message) => message.includes('Reply-To: "Marie Dupont" <marie@exemple.fr>')),
      ).toBe(true);
    });

    it("sends to every address the entry rules accept, a backslash in it included", async () => {
      const service = await standin();
      await verifiedOrganizer(service);
      const store = useGroupStore();
      const group = store.create("Famille");
      const typed = ["a\\b@exemple.fr", "o'neil|x@exemple.fr", "zoé@exemple.fr"];
      for (const [i, email] of typed.entries()) {
        expect(isValidEmail(email)).toBe(true);
        store.addParticipants(group.id, [{ firstName: `Élise${i}`, lastName: "Noël", email }]);
      }
      expect(useDispatchController().draw(store.find(group.id)!)).toBeNull();
      await useDispatchController().send(group.id);
      expect(useDispatchController().error).toBe("");
      expect(statuses(group)).toEqual(["sent", "sent", "sent"]);
      const recipients = service
        .messages()
        .slice(1)
        .map((message) => /^To: .*<(.*)>\r$/m.exec(message)?.[1]);
      expect(recipients.sort()).toEqual(['"a\\\\b"@exemple.fr', "o'neil|x@exemple.fr", "zoé@exemple.fr"].sort());
    });

    it("refuses a wrong code, then an expired one", async () => {
      const service = await standin("--code-ttl=60");
      const organizers = useOrganizerStore();
      await organizers.requestCode("Marie Dupont", "marie@exemple.fr");
      const code = await service.code("marie@exemple.fr");
      const wrong = code === "000000" ? "111111" : "000000";
      await expect(organizers.verify(wrong)).rejects.toMatchObject({ code: "CODE_INVALID" });
      await service.control("POST", "/__control/clock", { advanceMs: 61_000 });
      const failure = await organizers.verify(code).catch((caught: unknown) => caught);
      expect(serviceErrorMessage(failure)).toBe("Ce code a expiré. Demandez-en un nouveau.");
      expect(organizers.pending).not.toBeNull();
    });

    it("stops at RATE_LIMITED on the second batch and resumes only the participants not sent", async () => {
      const service = await standin("--rate-limit=1", "--rate-window=60");
      await verifiedOrganizer(service);
      const group = drawnGroup(15);
      await service.control("POST", "/__control/faults", {
        path: "/api/app/draws/send",
        omitResultFor: ["p4@exemple.fr"],
      });
      const dispatch = useDispatchController();
      await dispatch.send(group.id);
      expect(dispatch.error).toBe(ERROR_MESSAGES.RATE_LIMITED);
      const stored = useGroupStore().find(group.id)!;
      expect(stored.draw!.errors[stored.participants[4]!.id]).toBe("Échec d'envoi");
      expect(statuses(group).slice(10)).toEqual(Array(5).fill("pending"));

      await service.control("POST", "/__control/clock", { advanceMs: 61_000 });
      await dispatch.send(group.id);
      expect(dispatch.error).toBe("");
      expect({ ...dispatch.progress }).toEqual({ done: 6, total: 6 });
      expect(statuses(group)).toEqual(Array(15).fill("sent"));
    });

    it("shows the daily limit with its figure, and keeps the draw for the next day", async () => {
      const service = await standin("--daily-limit=12");
      await verifiedOrganizer(service);
      const group = drawnGroup(15);
      await useDispatchController().send(group.id);
      expect(useDispatchController().error).toContain("Vous avez atteint les 12 emails par jour");
      expect(statuses(group).filter((status) => status === "sent")).toHaveLength(10);
      await service.control("POST", "/__control/clock", { advanceMs: 24 * 3600 * 1000 });
      await useDispatchController().send(group.id);
      expect(statuses(group)).toEqual(Array(15).fill("sent"));
    });

    it("signs out an organizer whose token the service does not know", async () => {
      const service = await standin();
      localStorage.setItem(ORGANIZER_KEY, '{"name":"Marie","email":"marie@exemple.fr","token":"inconnu"}');
      freshApplication(service.url);
      const group = drawnGroup(3);
      await useDispatchController().send(group.id);
      expect(useDispatchController().error).toBe(ERROR_MESSAGES.ORGANIZER_UNKNOWN);
      expect(useOrganizerStore().organizer).toBeNull();
    });

    it("limits the resends of one participant", async () => {
      const service = await standin("--resend-limit=1");
      await verifiedOrganizer(service);
      const group = drawnGroup(3);
      const dispatch = useDispatchController();
      await dispatch.send(group.id);
      const target = group.participants[1]!.id;
      await dispatch.send(group.id, target);
      expect(dispatch.error).toBe("");
      await dispatch.send(group.id, target);
      expect(dispatch.error).toBe(ERROR_MESSAGES.RESEND_LIMIT);
      expect(statuses(group)).toEqual(["sent", "sent", "sent"]);
      expect(service.messages()).toHaveLength(5);
    });

    it.each<[string, object, string]>([
      [
        "a failure code with data",
        { status: 403, statusMessage: "SENDING_PAUSED", data: { hours: 3 } },
        "SENDING_PAUSED",
      ],
      ["a non-JSON 500 page", { html500: true }, "SERVER"],
      ["an unknown code", { status: 418, statusMessage: "TEAPOT" }, "SERVER"],
    ])("reads %s", async (_name, fault, code) => {
      const service = await standin();
      await service.control("POST", "/__control/faults", fault);
      const failure = await callService("/api/app/organizer/code", {
        body: { name: "Marie", email: "marie@exemple.fr", deviceId: "" },
      }).catch((caught: unknown) => caught);
      expect(failure).toBeInstanceOf(ServiceError);
      expect((failure as ServiceError).code).toBe(code);
    });

    it("says whose data the service refuses: the participant its answer names, or those over the entry rules", async () => {
      const service = await standin();
      await verifiedOrganizer(service);
      const group = drawnGroup(3);
      const store = useGroupStore();
      const dispatch = useDispatchController();

      // A last name stored before the limits held: the service refuses the batch without saying why.
      const [, second, third] = group.participants;
      editGroupForTests(group.id, (g) => {
        g.participants[1]!.lastName = "Noël".repeat(12);
      });
      await dispatch.send(group.id);
      expect(dispatch.error).toBe(
        `${ERROR_MESSAGES.INVALID} Informations refusées : ${second!.firstName} ${"Noël".repeat(12)} (${second!.email}).`,
      );
      expect(statuses(group)).toEqual(["pending", "pending", "pending"]);

      // Corrected, then refused again by an answer that names a participant.
      store.updateParticipant(group.id, { ...second!, lastName: "Noël" });
      await service.control("POST", "/__control/faults", {
        path: "/api/app/draws/send",
        status: 400,
        statusMessage: "INVALID",
        data: { email: third!.email },
      });
      await dispatch.send(group.id);
      expect(dispatch.error).toBe(
        `${ERROR_MESSAGES.INVALID} Informations refusées : ${third!.firstName} Noël (${third!.email}).`,
      );

      await dispatch.send(group.id);
      expect(dispatch.error).toBe("");
      expect(statuses(group)).toEqual(["sent", "sent", "sent"]);
    });

    it("gives up on an answer slower than the time limit, having sent one request", async () => {
      const service = await standin();
      await service.control("POST", "/__control/faults", { delayMs: 60_000 });
      // Fake timers: the limit runs out only once the request has reached the stand-in.
      vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
      try {
        const failure = callService("/api/app/organizer/code", {
          body: { name: "Marie", email: "marie@exemple.fr", deviceId: "" },
          timeout: 1_000,
        }).catch((caught: unknown) => caught);
        let requests: unknown[] = [];
        while (requests.length === 0) requests = (await service.control("GET", "/__control/requests")) as unknown[];
        vi.advanceTimersByTime(1_000);
        expect(((await failure) as ServiceError).code).toBe("NETWORK");
      } finally {
        vi.useRealTimers();
      }
      await new Promise((resolve) => setTimeout(resolve, 200));
      expect((await service.control("GET", "/__control/requests")) as unknown[]).toHaveLength(1);
    });
  },
);
