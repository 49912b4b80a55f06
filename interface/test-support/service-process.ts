// SPDX-License-Identifier: MIT
// Starts the local stand-in of the service for a test, on a free loopback port, with its
// control endpoint, and reads the verification codes it prints.
import { spawn, type ChildProcess } from "node:child_process";
import { existsSync, mkdtempSync, readdirSync, readFileSync, rmSync } from "node:fs";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";

/**
 * The service's test executable (the service with the control endpoint) of the build named by
 * HOTTELUNE_BUILD_DIR, or null when there is none.
 */
export function serviceBinary(): string | null {
  const buildDir = process.env["HOTTELUNE_BUILD_DIR"];
  if (buildDir === undefined || buildDir === "") return null;
  const binary = join(buildDir, "service", "hottelune-service-test");
  return existsSync(binary) ? binary : null;
}

export interface Standin {
  url: string;
  mailbox: string;
  /** The last code printed for the address; waits for it a little. */
  code(email: string): Promise<string>;
  /** The .eml files written so far, in order. */
  messages(): string[];
  /** Calls the control endpoint. */
  control(method: "GET" | "POST" | "DELETE", path: string, body?: unknown): Promise<unknown>;
  stop(): Promise<void>;
}

export async function startStandin(binary: string, extraArguments: string[] = []): Promise<Standin> {
  const mailbox = mkdtempSync(join(tmpdir(), "hottelune-mailbox-"));
  const child: ChildProcess = spawn(
    binary,
    // happy-dom's documents have this origin.
    ["--port=0", `--mailbox=${mailbox}`, "--test-control", "--allow-origin=http://localhost:3000", ...extraArguments],
    { stdio: ["ignore", "pipe", "inherit"] },
  );
  let output = "";
  const url = await new Promise<string>((resolve, reject) => {
    child.on("exit", (code) => reject(new Error(`the stand-in ended (${String(code)}) before listening`)));
    child.stdout!.on("data", (chunk: Buffer) => {
      output += chunk.toString("utf8");
      const listening = /^LISTENING (\S+)$/m.exec(output);
      if (listening) resolve(listening[1]!);
    });
  });

  function request(method: string, path: string, body?: unknown): Promise<unknown> {
    return new Promise((resolve, reject) => {
      // No kept-alive connection: the stand-in would wait for it when asked to stop.
      const options = { method, agent: false, headers: { "content-type": "application/json", connection: "close" } };
      const sent = http.request(`${url}${path}`, options, (answer) => {
        let text = "";
        answer.on("data", (chunk: Buffer) => (text += chunk.toString("utf8")));
        answer.on("end", () => resolve(text === "" ? undefined : JSON.parse(text)));
      });
      sent.on("error", reject);
      sent.end(body === undefined ? undefined : JSON.stringify(body));
    });
  }

  return {
    url,
    mailbox,
    async code(email) {
      for (let attempt = 0; attempt < 50; attempt++) {
        const codes = [...output.matchAll(/^CODE (\S+) (\d{6})$/gm)].filter((match) => match[1] === email);
        if (codes.length > 0) return codes[codes.length - 1]![2]!;
        await new Promise((resolve) => setTimeout(resolve, 20));
      }
      throw new Error(`no code printed for ${email}`);
    },
    messages() {
      return readdirSync(mailbox)
        .sort()
        .map((name) => readFileSync(join(mailbox, name), "utf8"));
    },
    control: request,
    async stop() {
      const ended = new Promise((resolve) => child.once("exit", resolve));
      child.kill("SIGTERM");
      await ended;
      rmSync(mailbox, { recursive: true, force: true });
    },
  };
}
