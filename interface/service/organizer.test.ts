// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostServices } from "../host/index.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { ERROR_MESSAGES, ServiceError, serviceErrorMessage } from "./client.ts";
import { ORGANIZER_KEY, useOrganizerStore } from "./organizer.ts";
import {
  json,
  startLoopbackServer,
  type LoopbackServer,
  type RecordedRequest,
} from "../test-support/loopback-server.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

let server: LoopbackServer;
let deviceCalls = 0;

/** Answers the code request with 200, and the verification with `verification` for a right code. */
function service(verification: unknown = { name: "Marie Dupont", email: "marie@exemple.fr", token: "tok-1" }): void {
  server.handle((request: RecordedRequest, response) => {
    const body = request.json as Record<string, unknown>;
    if (request.url === "/api/app/organizer/code") return json(response, 200, { ok: true });
    if (body["code"] !== "123456") return json(response, 400, { statusMessage: "CODE_INVALID" });
    json(response, 200, verification);
  });
}

async function failureOf(promise: Promise<unknown>): Promise<unknown> {
  try {
    await promise;
  } catch (failure) {
    return failure;
  }
  throw new Error("the operation succeeded");
}

beforeEach(async () => {
  server = await startLoopbackServer();
  window.__HOTTELUNE_CONFIG__ = { apiUrl: server.url + "/" };
  deviceCalls = 0;
  vi.spyOn(HostServices, "deviceInfo").mockImplementation(async () => {
    deviceCalls++;
    return { id: "0123456789abcdef0123456789abcdef", name: "Poste de Marie", platform: "linux" };
  });
  resetAppSingletonsForTests("organizer store");
});

afterEach(async () => {
  resetAppSingletonsForTests("organizer store");
  vi.restoreAllMocks();
  delete window.__HOTTELUNE_CONFIG__;
  await server.close();
});

describe("the verification", () => {
  it("requests a code, then stores the answer's identity and forgets the pending request", async () => {
    service({ name: "Marie D.", email: "marie@exemple.fr", token: "tok-1" });
    const store = useOrganizerStore();
    const asked = store.requestCode("Marie Dupont", "marie@exemple.fr");
    expect(store.busy).toBe(true);
    await asked;
    expect(store.busy).toBe(false);
    expect(store.pending).toEqual({ name: "Marie Dupont", email: "marie@exemple.fr" });
    expect(store.isVerified).toBe(false);

    await store.verify("123456");
    expect(store.organizer).toEqual({ name: "Marie D.", email: "marie@exemple.fr", token: "tok-1" });
    expect(store.pending).toBeNull();
    expect(store.isVerified).toBe(true);
    await Promise.resolve();
    expect(localStorage.getItem(ORGANIZER_KEY)).toBe('{"name":"Marie D.","email":"marie@exemple.fr","token":"tok-1"}');

    const [code, verify] = server.requests;
    expect(code?.url).toBe("/api/app/organizer/code");
    expect(code?.bytes.toString()).toBe(
      '{"name":"Marie Dupont","email":"marie@exemple.fr","deviceId":"0123456789abcdef0123456789abcdef"}',
    );
    expect(verify?.url).toBe("/api/app/organizer/verify");
    expect(verify?.bytes.toString()).toBe(
      '{"email":"marie@exemple.fr","name":"Marie Dupont","code":"123456",' +
        '"deviceId":"0123456789abcdef0123456789abcdef","deviceName":"Poste de Marie"}',
    );
    expect([code?.headers["authorization"], verify?.headers["authorization"]]).toEqual([undefined, undefined]);
    // The identity is asked afresh for each request.
    expect(deviceCalls).toBe(2);
  });

  it("keeps the pending request after a wrong code, so the right one then succeeds", async () => {
    service();
    const store = useOrganizerStore();
    await store.requestCode("Marie Dupont", "marie@exemple.fr");
    const failure = await failureOf(store.verify("654321"));
    expect(failure).toBeInstanceOf(ServiceError);
    expect((failure as ServiceError).code).toBe("CODE_INVALID");
    expect(store.busy).toBe(false);
    expect(store.pending).toEqual({ name: "Marie Dupont", email: "marie@exemple.fr" });
    expect(store.organizer).toBeNull();
    await store.verify("123456");
    expect(store.isVerified).toBe(true);
  });

  it("leaves everything as it was when a code request fails", async () => {
    service();
    const store = useOrganizerStore();
    await store.requestCode("Marie Dupont", "marie@exemple.fr");
    server.handle((_request, response) => json(response, 429, { statusMessage: "RATE_LIMITED" }));
    const failure = await failureOf(store.requestCode("Jean Martin", "jean@exemple.fr"));
    expect(serviceErrorMessage(failure)).toBe(ERROR_MESSAGES.RATE_LIMITED);
    expect(store.pending).toEqual({ name: "Marie Dupont", email: "marie@exemple.fr" });
    expect(store.busy).toBe(false);
  });

  it("does nothing to verify without a pending request", async () => {
    service();
    const store = useOrganizerStore();
    await store.verify("123456");
    expect(server.requests).toHaveLength(0);
    expect([store.busy, store.organizer, store.pending]).toEqual([false, null, null]);
    expect(deviceCalls).toBe(0);
  });

  it("refuses a verification answer without a token and keeps the request", async () => {
    service({ name: "Marie Dupont", email: "marie@exemple.fr" });
    const store = useOrganizerStore();
    await store.requestCode("Marie Dupont", "marie@exemple.fr");
    const failure = await failureOf(store.verify("123456"));
    expect(serviceErrorMessage(failure)).toBe(ERROR_MESSAGES.SERVER);
    expect(store.organizer).toBeNull();
    expect(store.pending).not.toBeNull();
  });
});

describe("the stored organizer", () => {
  it("renames with the name trimmed, and does nothing without an organizer", async () => {
    const store = useOrganizerStore();
    store.rename("  Personne ");
    await Promise.resolve();
    expect(localStorage.getItem(ORGANIZER_KEY)).toBeNull();

    localStorage.setItem(ORGANIZER_KEY, '{"name":"Marie","email":"marie@exemple.fr","token":"tok-1"}');
    resetAppSingletonsForTests("organizer store");
    const loaded = useOrganizerStore();
    loaded.rename("  Marie Dupont \u00a0");
    await Promise.resolve();
    expect(localStorage.getItem(ORGANIZER_KEY)).toBe(
      '{"name":"Marie Dupont","email":"marie@exemple.fr","token":"tok-1"}',
    );
    expect(server.requests).toHaveLength(0);
  });

  it("signs out, forgetting the pending request too", async () => {
    service();
    localStorage.setItem(ORGANIZER_KEY, '{"name":"Marie","email":"marie@exemple.fr","token":"tok-1"}');
    const store = useOrganizerStore();
    await store.requestCode("Jean Martin", "jean@exemple.fr");
    store.signOut();
    await Promise.resolve();
    expect([store.organizer, store.pending, store.isVerified]).toEqual([null, null, false]);
    expect(localStorage.getItem(ORGANIZER_KEY)).toBeNull();
    expect(server.requests).toHaveLength(1);
  });

  it("keeps the verified organizer across a restart, not the pending request", async () => {
    service();
    const store = useOrganizerStore();
    await store.requestCode("Marie Dupont", "marie@exemple.fr");
    resetAppSingletonsForTests("organizer store");
    const restarted = useOrganizerStore();
    expect(restarted.pending).toBeNull();
    await restarted.verify("123456");
    expect(server.requests).toHaveLength(1);

    await restarted.requestCode("Marie Dupont", "marie@exemple.fr");
    await restarted.verify("123456");
    resetAppSingletonsForTests("organizer store");
    expect(useOrganizerStore().isVerified).toBe(true);
  });

  it.each<[string, string | null, boolean, boolean, number]>([
    ["nothing stored", null, false, false, 0],
    ["an empty text", "", false, false, 0],
    ["an empty token", '{"name":"Marie","email":"marie@exemple.fr","token":""}', true, false, 0],
    ["a text that is not JSON", "{pas du json", false, false, 1],
    ["a record without address", '{"name":"Marie","token":"t"}', false, false, 1],
  ])("reads %s", (_name, stored, present, verified, diagnostics) => {
    if (stored !== null) localStorage.setItem(ORGANIZER_KEY, stored);
    const store = useOrganizerStore();
    expect([store.organizer !== null, store.isVerified]).toEqual([present, verified]);
    expect(takeDiagnostics()).toHaveLength(diagnostics);
    // An unreadable value stays in storage until a new verification replaces it.
    expect(localStorage.getItem(ORGANIZER_KEY)).toBe(stored);
  });
});
