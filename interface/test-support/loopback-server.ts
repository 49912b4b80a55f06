// SPDX-License-Identifier: MIT
// A small HTTP server on loopback for the service tests: it records every request and answers
// each one with whatever the test's handler writes. It answers CORS for any origin, as the
// test document's fetch sends a preflight before a JSON POST.
import http from "node:http";
import type { AddressInfo } from "node:net";
// The module's own timer, which tests that fake the global timers leave running.
import { setTimeout as serverTimeout } from "node:timers";

export interface RecordedRequest {
  method: string;
  url: string;
  headers: http.IncomingHttpHeaders;
  /** The raw body bytes, to check the encoding. */
  bytes: Buffer;
  /** The body decoded as UTF-8 and parsed as JSON, or undefined when it is not JSON. */
  json: unknown;
}

export type Handler = (request: RecordedRequest, response: http.ServerResponse) => void;

export interface LoopbackServer {
  /** Base URL, without a trailing slash. */
  url: string;
  /** The requests received, preflights excluded. */
  requests: RecordedRequest[];
  /** Replaces the handler for the next requests. */
  handle(handler: Handler): void;
  /** Holds every CORS preflight this long before answering it. */
  preflightDelayMs: number;
  /** Resolves when the given number of requests (preflights excluded) has been received. */
  received(count: number): Promise<void>;
  close(): Promise<void>;
}

/** Answers with a JSON body (and a reason phrase when given). */
export function json(response: http.ServerResponse, status: number, body: unknown, reason?: string): void {
  const headers = { "content-type": "application/json; charset=utf-8" };
  if (reason === undefined) response.writeHead(status, headers);
  else response.writeHead(status, reason, headers);
  response.end(JSON.stringify(body));
}

export async function startLoopbackServer(): Promise<LoopbackServer> {
  const requests: RecordedRequest[] = [];
  const waiters: { count: number; resolve: () => void }[] = [];
  const open = new Set<http.ServerResponse>();
  let handler: Handler = (_request, response) => json(response, 200, {});

  const server = http.createServer((incoming, response) => {
    response.setHeader("access-control-allow-origin", "*");
    if (incoming.method === "OPTIONS") {
      const answer = () => {
        if (response.destroyed) return;
        response.writeHead(204, {
          "access-control-allow-methods": "GET, POST",
          "access-control-allow-headers": "Authorization, Content-Type",
        });
        response.end();
      };
      if (result.preflightDelayMs === 0) return answer();
      open.add(response);
      response.on("close", () => open.delete(response));
      serverTimeout(answer, result.preflightDelayMs).unref();
      return;
    }
    const chunks: Buffer[] = [];
    incoming.on("data", (chunk: Buffer) => chunks.push(chunk));
    incoming.on("end", () => {
      const bytes = Buffer.concat(chunks);
      let parsed: unknown;
      try {
        parsed = JSON.parse(bytes.toString("utf8"));
      } catch {
        parsed = undefined;
      }
      const request = {
        method: incoming.method ?? "",
        url: incoming.url ?? "",
        headers: incoming.headers,
        bytes,
        json: parsed,
      };
      requests.push(request);
      open.add(response);
      response.on("close", () => open.delete(response));
      handler(request, response);
      for (const waiter of waiters.filter((w) => requests.length >= w.count)) {
        waiters.splice(waiters.indexOf(waiter), 1);
        waiter.resolve();
      }
    });
  });
  await new Promise<void>((resolve) => server.listen(0, "127.0.0.1", resolve));
  const { port } = server.address() as AddressInfo;

  const result: LoopbackServer = {
    url: `http://127.0.0.1:${port}`,
    requests,
    preflightDelayMs: 0,
    handle(next) {
      handler = next;
    },
    received(count) {
      if (requests.length >= count) return Promise.resolve();
      return new Promise((resolve) => waiters.push({ count, resolve }));
    },
    close() {
      for (const response of open) response.destroy();
      server.closeAllConnections();
      return new Promise((resolve) => server.close(() => resolve()));
    },
  };
  return result;
}
