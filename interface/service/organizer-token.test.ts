// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HostServices } from "../host/index.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import { localOrganizerKeeping, ORGANIZER_KEY, organizerReady, useOrganizerStore } from "./organizer.ts";
import {
  hostOrganizerKeeping,
  hostTokenVault,
  TokenKeeper,
  type HostInvoke,
  type TokenVault,
} from "./organizer-token.ts";
import { json, startLoopbackServer, type LoopbackServer } from "../test-support/loopback-server.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { HostCommand, type HostCommandArguments, type HostCommandName } from "../host/commands.ts";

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
      await new Promise((resolve) => setTimeout(resolve, command === HostCommand.tokenStore ? 5 : 1));
      host.calls.push(command);
      if (host.down) throw new Error(`${command} : trousseau de clés indisponible (no secrets service)`);
      if (command === HostCommand.tokenLoad) return { token: host.kept };
      if (command === HostCommand.tokenStore) host.kept = String((args as { token?: string } | undefined)?.token);
      else if (command === HostCommand.tokenClear) host.kept = null;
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

/** The host keeping over a vault whose load answers only when the test calls `answer`. */
function keepingWithLateLoad() {
  let answer: (token: string | null) => void = () => undefined;
  const vault: TokenVault = {
    load: () => new Promise((resolve) => (answer = resolve)),
    store: async () => undefined,
    clear: async () => undefined,
  };
  const keeping = hostOrganizerKeeping(localOrganizerKeeping(), new TokenKeeper(vault), 20);
  return { keeping, answer: (token: string | null) => answer(token) };
}
describe("hostTokenVault", () => {
  it("maps its operations onto the three host commands", async () => {
    const calls: unknown[] = [];
    const vault = hostTokenVault(async (command, args) => {
      calls.push([command, args]);
      return command === HostCommand.tokenLoad ? { token: TOKEN } : null;
    });
    expect(await vault.load()).toBe(TOKEN);
    await vault.store(TOKEN);
    await vault.clear();
    expect(calls).toEqual([
      [HostCommand.tokenLoad, {}],
      [HostCommand.tokenStore, { token: TOKEN }],
      [HostCommand.tokenClear, {}],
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
    expect(host.calls).toEqual([HostCommand.tokenLoad]);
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
    expect(host.calls).toEqual([HostCommand.tokenStore, HostCommand.tokenClear, HostCommand.tokenLoad]);
    expect(host.kept).toBeNull();
    expect(await restored).toEqual({ token: "", moved: false });
  });
});

describe("the organizer inside the host", () => {
  const STORED = (token: string) => `{"name":"Marie","email":"marie@exemple.fr","token":"${token}"}`;
  let host: FakeHost;
  let server: LoopbackServer;

  beforeEach(async () => {
    host = fakeHost();
    window.__HOST_BRIDGE__ = {
      invoke: (command, args) => host.invoke(command as HostCommandName, args as HostCommandArguments[HostCommandName]),
    };
    vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({
      id: "0123456789abcdef0123456789abcdef",
      name: "Poste de Marie",
      platform: "linux",
    });
    server = await startLoopbackServer();
    server.handle((request, response) => {
      if (request.url === "/api/app/organizer/code") return json(response, 200, {});
      json(response, 200, { name: "Marie", email: "marie@exemple.fr", token: TOKEN });
    });
    window.__HOTTELUNE_CONFIG__ = { apiUrl: server.url };
    resetAppSingletonsForTests("organizer store");
  });

  afterEach(async () => {
    resetAppSingletonsForTests("organizer store");
    vi.restoreAllMocks();
    delete window.__HOST_BRIDGE__;
    delete window.__HOTTELUNE_CONFIG__;
    await server.close();
  });

  async function restart() {
    resetAppSingletonsForTests("organizer store");
    await organizerReady();
    return useOrganizerStore();
  }

  it("keeps a verified token in the host, never in local storage, and finds it after a restart", async () => {
    const store = useOrganizerStore();
    await store.requestCode("Marie", "marie@exemple.fr");
    await store.verify("123456");
    expect(store.isVerified).toBe(true);
    expect(store.organizer?.token).toBe(TOKEN);
    expect(host.kept).toBe(TOKEN);
    await Promise.resolve();
    expect(localStorage.getItem(ORGANIZER_KEY)).toBe(STORED(""));

    store.rename("Marie Dupont");
    const restarted = await restart();
    expect(restarted.isVerified).toBe(true);
    expect(restarted.organizer).toEqual({ name: "Marie Dupont", email: "marie@exemple.fr", token: TOKEN });
    expect(localStorage.getItem(ORGANIZER_KEY)).not.toContain(TOKEN);
    expect(host.calls).toEqual([HostCommand.tokenStore, HostCommand.tokenLoad]);
  });

  it("moves a clear-text token into the host without asking to verify again", async () => {
    localStorage.setItem(ORGANIZER_KEY, STORED(TOKEN));
    const store = useOrganizerStore();
    expect(store.isVerified).toBe(true);
    await organizerReady();
    expect(host.kept).toBe(TOKEN);
    expect(store.organizer?.token).toBe(TOKEN);
    await Promise.resolve();
    expect(localStorage.getItem(ORGANIZER_KEY)).toBe(STORED(""));
    expect((await restart()).isVerified).toBe(true);
  });

  it("says a verification lasts for the session only exactly while the host cannot keep its token", async () => {
    host.down = true;
    const store = useOrganizerStore();
    await store.requestCode("Marie", "marie@exemple.fr");
    await store.verify("123456");
    takeDiagnostics();
    expect(store.sessionOnly).toBe(true);
    store.rename("Marie Dupont");
    expect(store.sessionOnly).toBe(true);

    store.signOut();
    await Promise.resolve();
    takeDiagnostics();
    expect(store.sessionOnly).toBe(false);

    host.down = false;
    await store.requestCode("Marie", "marie@exemple.fr");
    await store.verify("123456");
    expect(store.sessionOnly).toBe(false);
    expect(host.kept).toBe(TOKEN);
  });

  it("leaves a clear-text token in place when the host cannot keep it", async () => {
    host.down = true;
    localStorage.setItem(ORGANIZER_KEY, STORED(TOKEN));
    const store = useOrganizerStore();
    await organizerReady();
    expectWarningWithoutToken("reste dans le stockage local");
    store.rename("Marie Dupont");
    await Promise.resolve();
    expect(store.isVerified).toBe(true);
    expect(localStorage.getItem(ORGANIZER_KEY)).toBe(
      `{"name":"Marie Dupont","email":"marie@exemple.fr","token":"${TOKEN}"}`,
    );
  });

  it("verifies and sends for the run when the host keeps no token, and says so", async () => {
    host.down = true;
    const store = useOrganizerStore();
    await store.requestCode("Marie", "marie@exemple.fr");
    await store.verify("123456");
    expectWarningWithoutToken("perdu à la fermeture");
    expect(store.organizer?.token).toBe(TOKEN);
    expect(store.isVerified).toBe(true);
    // The screens tell the organizer that this verification lasts for this session only.
    expect(store.sessionOnly).toBe(true);
    await Promise.resolve();
    expect(localStorage.getItem(ORGANIZER_KEY)).toBe(STORED(""));

    const restarted = await restart();
    expectWarningWithoutToken("n'a pas pu être lu");
    expect(restarted.organizer).toEqual({ name: "Marie", email: "marie@exemple.fr", token: "" });
    expect(restarted.isVerified).toBe(false);
  });

  it("forgets the token in the host at sign-out", async () => {
    host.kept = TOKEN;
    localStorage.setItem(ORGANIZER_KEY, STORED(""));
    const store = await restart();
    expect(store.isVerified).toBe(true);
    store.signOut();
    await vi.waitFor(() => expect(host.kept).toBeNull());
    expect(localStorage.getItem(ORGANIZER_KEY)).toBeNull();
    expect((await restart()).organizer).toBeNull();
  });

  it("does not wait for ever on a host that takes its time, and takes its answer when it comes", async () => {
    localStorage.setItem(ORGANIZER_KEY, STORED(""));
    const { keeping, answer } = keepingWithLateLoad();
    await keeping.ready;
    expect(keeping.current?.token).toBe("");
    answer(TOKEN);
    await vi.waitFor(() => expect(keeping.current?.token).toBe(TOKEN));
    keeping.stop();
  });

  it("takes a late answer of the host after a mere rename", async () => {
    localStorage.setItem(ORGANIZER_KEY, STORED(""));
    const { keeping, answer } = keepingWithLateLoad();
    await keeping.ready;
    await keeping.save({ name: "Marie Dupont", email: "marie@exemple.fr", token: "" });
    answer(TOKEN);
    await vi.waitFor(() =>
      expect(keeping.current).toEqual({ name: "Marie Dupont", email: "marie@exemple.fr", token: TOKEN }),
    );
    keeping.stop();
  });

  it("lets a change made meanwhile win over a late answer of the host", async () => {
    localStorage.setItem(ORGANIZER_KEY, STORED(""));
    const { keeping, answer } = keepingWithLateLoad();
    await keeping.ready;
    const saved = keeping.save({ name: "Marie", email: "marie@exemple.fr", token: "newer-token" });
    answer("older-token");
    await saved;
    await new Promise((resolve) => setTimeout(resolve, 5));
    expect(keeping.current?.token).toBe("newer-token");
    keeping.stop();
  });
});
