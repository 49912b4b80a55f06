// SPDX-License-Identifier: MIT
// Start-up inside the host: the interface is drawn only once the organizer's token is back from
// the host's credential store, so that a verified organizer never sees the organizer card. And
// in a plain browser (the development server), where no host answers anything.
import { afterEach, beforeEach, expect, it, vi } from "vitest";
import { ORGANIZER_KEY } from "./service/index.ts";
import { HostCommand } from "./host/commands.ts";
import { storedGroup } from "./test-support/stored-group.ts";

// The snowfall keeps timers of its own that outlive this file's page, which is never unmounted;
// start-up is the subject here, so the shell draws it as nothing.
vi.mock("./screens/AppSnow.vue", () => ({ default: { render: () => null } }));

// Each test evaluates main.ts afresh, as a new page does.
beforeEach(() => {
  vi.resetModules();
});

afterEach(() => {
  delete window.__HOST_BRIDGE__;
  document.body.innerHTML = "";
});

it("draws the groups list only once the token has come back, without the organizer card", async () => {
  localStorage.setItem(ORGANIZER_KEY, '{"name":"Marie","email":"marie@exemple.fr","token":""}');
  let giveToken: (answer: unknown) => void = () => undefined;
  const tokenLoaded = new Promise((resolve) => (giveToken = resolve));
  window.__HOST_BRIDGE__ = {
    invoke: async (command: string) => {
      if (command === HostCommand.tokenLoad) return tokenLoaded;
      if (command === HostCommand.deviceInfo)
        return { id: "0123456789abcdef0123456789abcdef", name: "Poste", platform: "linux" };
      if (command === HostCommand.updateCheck) return null;
      if (command === HostCommand.savedCopyRead) return { copies: {}, setAside: [] };
      if (command === HostCommand.savedCopyWrite) return null;
      if (command === HostCommand.menuState) return null;
      throw new Error(`${command} : inattendu`);
    },
  };
  document.body.innerHTML = '<div id="app"></div>';
  const app = () => document.querySelector("#app")!;

  await import("./main.ts");
  await new Promise((resolve) => setTimeout(resolve, 50));
  expect(app().children).toHaveLength(0);

  giveToken({ token: "tok-1" });
  await vi.waitFor(() => expect(app().textContent).toContain("Mes groupes"), { timeout: 10_000 });
  expect(app().textContent).not.toContain("Qui organise");
}, 30_000);

it("draws the groups in a plain browser from local storage, and counts no revision", async () => {
  const famille = storedGroup();
  localStorage.setItem("hottelune.groups", JSON.stringify([famille]));
  document.body.innerHTML = '<div id="app"></div>';
  await import("./main.ts");
  await vi.waitFor(() => expect(document.querySelector("#app")!.textContent).toContain("Famille"), {
    timeout: 10_000,
  });
  expect(localStorage.getItem("hottelune.revisions")).toBeNull();
}, 30_000);
