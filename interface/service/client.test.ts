// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { callService, ERROR_MESSAGES, ServiceError, serviceErrorMessage } from "./client.ts";
import { json, startLoopbackServer, type LoopbackServer } from "../test-support/loopback-server.ts";

let server: LoopbackServer;

function useApiUrl(apiUrl: string): void {
  window.__HOTTELUNE_CONFIG__ = { apiUrl };
}

async function failureOf(promise: Promise<unknown>): Promise<ServiceError> {
  try {
    await promise;
  } catch (failure) {
    expect(failure).toBeInstanceOf(ServiceError);
    return failure as ServiceError;
  }
  throw new Error("the call succeeded");
}

beforeEach(async () => {
  server = await startLoopbackServer();
  useApiUrl(server.url);
});

afterEach(async () => {
  vi.useRealTimers();
  delete window.__HOTTELUNE_CONFIG__;
  await server.close();
});

describe("the request", () => {
  it.each([
    ["base ending in one slash", "/", "/api/app/organizer/code"],
    ["base without slash", "", "/api/app/organizer/code"],
    ["base ending in two slashes keeps one", "//", "//api/app/organizer/code"],
  ])("joins the URL: %s", async (_name, suffix, expectedPath) => {
    useApiUrl(server.url + suffix);
    await callService("/api/app/organizer/code", { body: {} });
    expect(server.requests.map((r) => r.url)).toEqual([expectedPath]);
  });

  it("sends a POST with a UTF-8 JSON body, unescaped, in the caller's order, without empty members", async () => {
    await callService("/api/app/organizer/code", {
      method: "post",
      body: { name: "Zoé Gaëlle", email: "zoe@exemple.fr", skipped: undefined, deviceId: "d" },
      token: "t0k3n",
    });
    const [request] = server.requests;
    expect(request?.method).toBe("POST");
    expect(request?.bytes.toString("utf8")).toBe('{"name":"Zoé Gaëlle","email":"zoe@exemple.fr","deviceId":"d"}');
    expect(request?.bytes.includes(Buffer.from("Zoé", "utf8"))).toBe(true);
    expect(request?.headers["content-type"]).toBe("application/json");
    expect(request?.headers["accept"]).toBe("application/json");
    expect(request?.headers["authorization"]).toBe("Bearer t0k3n");
  });

  it("sends no credential for an empty token and no body for a GET", async () => {
    await callService("/x", { method: "get", body: { a: 1 }, token: "" });
    const [request] = server.requests;
    expect(request?.method).toBe("GET");
    expect(request?.bytes.length).toBe(0);
    expect(request?.headers["authorization"]).toBeUndefined();
    expect(request?.headers["content-type"]).toBeUndefined();
  });

  it("neither sends nor keeps cookies", async () => {
    server.handle((_request, response) => {
      response.setHeader("set-cookie", "session=abc; Path=/");
      json(response, 200, {});
    });
    await callService("/a", { body: {} });
    await callService("/b", { body: {} });
    expect(server.requests.map((r) => r.headers["cookie"])).toEqual([undefined, undefined]);
  });
});

describe("reading the answer", () => {
  type Answer = { status: number; reason?: string; contentType?: string; body?: string };
  it.each<[string, Answer, unknown]>([
    ["a JSON object", { status: 200, contentType: "application/json", body: '{"ok":true}' }, { ok: true }],
    [
      "a +json type with parameters",
      { status: 201, contentType: "Application/Vnd.Hottelune+JSON; charset=utf-8", body: "[1]" },
      [1],
    ],
    ["JSON without a content type", { status: 200, body: '{"a":"é"}' }, { a: "é" }],
    ["invalid JSON stays text", { status: 200, contentType: "application/json", body: "pas du json" }, "pas du json"],
    ["another type stays undecoded", { status: 200, contentType: "text/html", body: '{"a":1}' }, undefined],
    ["204 has no body", { status: 204 }, undefined],
    ["an empty JSON body", { status: 200, contentType: "application/json", body: "" }, undefined],
  ])("succeeds with %s", async (_name, answer, expected) => {
    server.handle((_request, response) => {
      const headers: Record<string, string> = {};
      if (answer.contentType !== undefined) headers["content-type"] = answer.contentType;
      response.writeHead(answer.status, answer.reason ?? "OK", headers);
      response.end(answer.body);
    });
    await expect(callService("/x", { body: {} })).resolves.toEqual(expected);
  });

  it.each<[string, Answer, string, unknown]>([
    [
      "statusMessage without data",
      { status: 429, contentType: "application/json", body: '{"statusMessage":"RATE_LIMITED"}' },
      "RATE_LIMITED",
      {},
    ],
    [
      "an HTML 500 page",
      { status: 500, reason: "Internal Server Error", contentType: "text/html", body: "<h1>oups</h1>" },
      "SERVER",
      {},
    ],
    ["the reason phrase of an empty 400", { status: 400, reason: "INVALID" }, "INVALID", {}],
    [
      "an unknown code keeps its data",
      { status: 403, contentType: "application/json", body: '{"statusMessage":"NOPE","data":{"why":1}}' },
      "SERVER",
      { why: 1 },
    ],
    [
      "no fallback from an unknown statusMessage",
      { status: 400, reason: "INVALID", contentType: "application/json", body: '{"statusMessage":"NOPE"}' },
      "SERVER",
      {},
    ],
    [
      "a null statusMessage falls back",
      {
        status: 410,
        reason: "CODE_EXPIRED",
        contentType: "application/json",
        body: '{"statusMessage":null,"data":null}',
      },
      "CODE_EXPIRED",
      {},
    ],
    [
      "a statusMessage that is no text",
      { status: 400, reason: "INVALID", contentType: "application/json", body: '{"statusMessage":7}' },
      "SERVER",
      {},
    ],
    [
      "a problem+json body",
      { status: 401, contentType: "application/problem+json", body: '{"statusMessage":"ORGANIZER_UNKNOWN"}' },
      "ORGANIZER_UNKNOWN",
      {},
    ],
    [
      "a JSON text sent as text/plain",
      { status: 400, reason: "Bad Request", contentType: "text/plain", body: '{"statusMessage":"INVALID"}' },
      "SERVER",
      {},
    ],
    [
      "the daily limit",
      { status: 429, contentType: "application/json", body: '{"statusMessage":"DAILY_LIMIT","data":{"limit":50}}' },
      "DAILY_LIMIT",
      { limit: 50 },
    ],
    ["status 599", { status: 599, reason: "MAIL_FAILED" }, "MAIL_FAILED", {}],
    [
      "a name every object has",
      { status: 400, contentType: "application/json", body: '{"statusMessage":"toString"}' },
      "SERVER",
      {},
    ],
    [
      "data that is no object",
      { status: 409, contentType: "application/json", body: '{"statusMessage":"INVALID","data":[1]}' },
      "INVALID",
      [1],
    ],
    [
      "a JSON body that is no object",
      { status: 400, reason: "INVALID", contentType: "application/json", body: '["RATE_LIMITED"]' },
      "INVALID",
      {},
    ],
  ])("fails with %s", async (_name, answer, code, data) => {
    server.handle((_request, response) => {
      const headers: Record<string, string> = {};
      if (answer.contentType !== undefined) headers["content-type"] = answer.contentType;
      response.writeHead(answer.status, answer.reason ?? "Error", headers);
      response.end(answer.body);
    });
    const failure = await failureOf(callService("/x", { body: {} }));
    expect([failure.code, failure.data, failure.message]).toEqual([code, data, code]);
    expect(server.requests).toHaveLength(1);
  });

  it("fails with NETWORK when nobody listens", async () => {
    const url = server.url;
    await server.close();
    server = await startLoopbackServer();
    useApiUrl(url);
    const failure = await failureOf(callService("/x", { body: {} }));
    expect([failure.code, failure.data]).toEqual(["NETWORK", {}]);
  });
});

/** Lets real I/O run between steps of a test that fakes the timers. */
const turn = () => new Promise((resolve) => setImmediate(resolve));

describe("the time limit", () => {
  // The timers are faked so that a busy machine, on which a preflight alone may take longer
  // than a short limit, cannot change the outcome; the network stays real.
  beforeEach(() => {
    vi.useFakeTimers({ toFake: ["setTimeout", "clearTimeout"] });
  });

  it("aborts a request whose headers do not come in time, and sends it once", async () => {
    server.handle(() => undefined);
    const outcome = callService("/x", { body: {}, timeout: 5_000 }).then(
      () => "succeeded",
      (failure: ServiceError) => failure.code,
    );
    await server.received(1);
    vi.advanceTimersByTime(5_000);
    await expect(outcome).resolves.toBe("NETWORK");
    vi.useRealTimers();
    await new Promise((resolve) => setTimeout(resolve, 200));
    expect(server.requests).toHaveLength(1);
  });

  it("does not bound the reading of the body", async () => {
    let finish = () => {};
    server.handle((_request, response) => {
      response.writeHead(200, { "content-type": "application/json" });
      response.write('{"results":');
      finish = () => response.end("[]}");
    });
    const outcome = callService("/x", { body: {}, timeout: 5_000 });
    // The limit's timer goes once the status line and headers are in.
    for (let i = 0; i < 10_000 && vi.getTimerCount() > 0; i++) await turn();
    expect(vi.getTimerCount()).toBe(0);
    vi.advanceTimersByTime(60_000);
    finish();
    await expect(outcome).resolves.toEqual({ results: [] });
  });

  it("fails at the limit even while the preflight is still out", async () => {
    server.preflightDelayMs = 60_000;
    const outcome = callService("/x", { body: {}, timeout: 5_000 }).then(
      () => "succeeded",
      (failure: ServiceError) => failure.code,
    );
    await turn();
    vi.advanceTimersByTime(5_000);
    await expect(outcome).resolves.toBe("NETWORK");
    expect(server.requests).toHaveLength(0);
  });

  it("waits 20 seconds by default", async () => {
    server.handle(() => undefined);
    const outcome = callService("/x", { body: {} }).then(
      () => "succeeded",
      (failure: ServiceError) => failure.code,
    );
    await server.received(1);
    vi.advanceTimersByTime(19_999);
    await turn();
    let settled = false;
    void outcome.then(() => (settled = true));
    await turn();
    expect(settled).toBe(false);
    vi.advanceTimersByTime(1);
    await expect(outcome).resolves.toBe("NETWORK");
  });
});

describe("serviceErrorMessage", () => {
  const limitSentence =
    "Vous avez atteint les 50 emails par jour autorisés par organisateur (pour que l'envoi reste disponible pour tous). " +
    "Les emails restants pourront partir demain avec « Reprendre l'envoi » : le tirage est conservé.";
  it.each<[string, unknown, string]>([
    ["a daily limit of 50", new ServiceError("DAILY_LIMIT", { limit: 50 }), limitSentence],
    ["a daily limit given as text", new ServiceError("DAILY_LIMIT", { limit: "50" }), limitSentence],
    ["a daily limit of 0", new ServiceError("DAILY_LIMIT", { limit: 0 }), ERROR_MESSAGES.DAILY_LIMIT],
    ["a daily limit of empty text", new ServiceError("DAILY_LIMIT", { limit: "" }), ERROR_MESSAGES.DAILY_LIMIT],
    ["a daily limit without limit", new ServiceError("DAILY_LIMIT"), ERROR_MESSAGES.DAILY_LIMIT],
    ["rate limited", new ServiceError("RATE_LIMITED"), "Trop de demandes en peu de temps. Patientez quelques minutes."],
    ["a plain error", new Error("boom"), ERROR_MESSAGES.SERVER],
    ["a thrown text", "boom", ERROR_MESSAGES.SERVER],
    ["nothing", undefined, ERROR_MESSAGES.SERVER],
  ])("gives the sentence for %s", (_name, failure, sentence) => {
    expect(serviceErrorMessage(failure)).toBe(sentence);
  });

  it("has twelve sentences with plain spaces and apostrophes", () => {
    expect(Object.keys(ERROR_MESSAGES)).toHaveLength(12);
    for (const sentence of Object.values(ERROR_MESSAGES)) expect(sentence).not.toMatch(/[\u00a0\u202f\u2019]/);
  });
});
