// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { hostTokenVault, TokenKeeper, type HostInvoke } from "./organizer-token.ts";

const TOKEN = "tok_9f8e7d6c5b4a";

/** A host whose credential commands keep one token, and fail while `down` is true. */
interface FakeHost {
  kept: string | null;
  down: boolean;
  calls: string[];
  invoke: HostInvoke;
}

function fakeHost(initial: string | null = null): FakeHost {
  const host: FakeHost = {
    kept: initial,
    down: false,
    calls: [],
    invoke: async (command, args) => {
      // Answers come back later, as they do from the real bridge; a store takes longest, so
      // that a later call overtakes it unless the keeper waits.
      await new Promise((resolve) => setTimeout(resolve, command === "token_store" ? 5 : 1));
      host.calls.push(command);
      if (host.down) throw new Error(`${command} : trousseau de clés indisponible (no secrets service)`);
      if (command === "token_load") return { token: host.kept };
      if (command === "token_store") host.kept = String(args?.["token"]);
      else if (command === "token_clear") host.kept = null;
      return null;
    },
  };
  return host;
}

function expectWarningWithoutToken(fragment: string): void {
  const diagnostics = takeDiagnostics();
  expect(diagnostics).toHaveLength(1);
  expect(diagnostics[0]).toContain("[hottelune] trousseau de clés indisponible");
  expect(diagnostics[0]).toContain(fragment);
  expect(diagnostics[0]).not.toContain(TOKEN);
}

describe("hostTokenVault", () => {
  it("maps its operations onto the three host commands", async () => {
    const calls: unknown[] = [];
    const vault = hostTokenVault(async (command, args) => {
      calls.push([command, args]);
      return command === "token_load" ? { token: TOKEN } : null;
    });
    expect(await vault.load()).toBe(TOKEN);
    await vault.store(TOKEN);
    await vault.clear();
    expect(calls).toEqual([
      ["token_load", {}],
      ["token_store", { token: TOKEN }],
      ["token_clear", {}],
    ]);
  });

  it.each([
    ["a token", { token: TOKEN }, TOKEN],
    ["no token", { token: null }, null],
  ])("reads %s from token_load", async (_, answer, expected) => {
    expect(await hostTokenVault(async () => answer).load()).toBe(expected);
  });

  it.each([[null], [{}], [{ token: "" }], [{ token: 42 }], [[TOKEN]], [TOKEN]])(
    "refuses the token_load answer %j",
    async (answer) => {
      await expect(hostTokenVault(async () => answer).load()).rejects.toThrow("réponse inattendue");
    },
  );
});

describe("TokenKeeper", () => {
  it("restores the token kept by the host", async () => {
    const host = fakeHost(TOKEN);
    const keeper = new TokenKeeper(hostTokenVault(host.invoke));
    expect(await keeper.restore("")).toEqual({ token: TOKEN, moved: false });
    expect(host.calls).toEqual(["token_load"]);
  });

  it("moves a token found in clear text into the host, replacing an older one", async () => {
    const host = fakeHost("older-token");
    const keeper = new TokenKeeper(hostTokenVault(host.invoke));
    expect(await keeper.restore(TOKEN)).toEqual({ token: TOKEN, moved: true });
    expect(host.kept).toBe(TOKEN);
  });

  it("leaves a clear-text token where it is when the host cannot keep it", async () => {
    const host = fakeHost();
    host.down = true;
    const keeper = new TokenKeeper(hostTokenVault(host.invoke));
    expect(await keeper.restore(TOKEN)).toEqual({ token: TOKEN, moved: false });
    expectWarningWithoutToken("reste dans le stockage local");
  });

  it("restores no token when the host cannot read its store", async () => {
    const host = fakeHost(TOKEN);
    host.down = true;
    const keeper = new TokenKeeper(hostTokenVault(host.invoke));
    expect(await keeper.restore("")).toEqual({ token: "", moved: false });
    expectWarningWithoutToken("n'a pas pu être lu");
  });

  it("keeps a new token, or says why it will not survive the run", async () => {
    const host = fakeHost();
    const keeper = new TokenKeeper(hostTokenVault(host.invoke));
    expect(await keeper.keep(TOKEN)).toBe(true);
    expect(host.kept).toBe(TOKEN);

    host.down = true;
    expect(await keeper.keep("another-token")).toBe(false);
    expectWarningWithoutToken("perdu à la fermeture");
  });

  it("forgets the token, and reports a host that cannot", async () => {
    const host = fakeHost(TOKEN);
    const keeper = new TokenKeeper(hostTokenVault(host.invoke));
    await keeper.forget();
    expect(host.kept).toBeNull();

    host.down = true;
    await keeper.forget();
    expectWarningWithoutToken("n'a pas pu être effacé");
  });

  it("runs the operations in the order asked, even when not awaited", async () => {
    const host = fakeHost();
    const keeper = new TokenKeeper(hostTokenVault(host.invoke));
    const kept = keeper.keep(TOKEN);
    const forgotten = keeper.forget();
    const restored = keeper.restore("");
    await Promise.all([kept, forgotten, restored]);
    expect(host.calls).toEqual(["token_store", "token_clear", "token_load"]);
    expect(host.kept).toBeNull();
    expect(await restored).toEqual({ token: "", moved: false });
  });
});
