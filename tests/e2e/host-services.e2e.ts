// SPDX-License-Identifier: MIT
// The host's bridge and services in the real application: the device identity, the address
// patterns of open_external, the permission check against a document of another origin, and
// the native confirmation dialog answered with the keyboard.
import { createHash } from "node:crypto";
import { readFileSync } from "node:fs";
import { createServer, type Server } from "node:http";
import { afterEach, describe, expect, it } from "vitest";
import { HostCommand } from "../../interface/host/commands.ts";
import { APP_ORIGIN, buildSetting, launchApp, pressKeys, sleep, waitForInterface, windowIds } from "./harness.ts";

/**
 * What a bridge call gave the page: its answer, or the text it was rejected with. (Not named
 * "error": WebdriverIO reads a script result with an "error" member as a failed command.)
 */
type Outcome = { ok: true; value: unknown } | { ok: false; refusal: string };

/**
 * Calls a host command through the page's bridge, as the interface does. The name is a
 * HostCommand member, or a name the host does not know.
 */
async function invoke(browser: WebdriverIO.Browser, command: string, args: object = {}): Promise<Outcome> {
  return browser.executeAsync(
    (command: string, args: object, done: (outcome?: Outcome) => void) => {
      const bridge = window.__HOST_BRIDGE__;
      if (bridge === undefined) {
        done({ ok: false, refusal: "no bridge in this document" });
        return;
      }
      bridge.invoke(command, args).then(
        (value) => done({ ok: true, value }),
        (error: unknown) => done({ ok: false, refusal: String(error) }),
      );
    },
    command,
    args,
  );
}

/** Posts a raw message to the host's handler, bypassing the bridge script (as a hostile page would). */
async function postRaw(browser: WebdriverIO.Browser, message: string): Promise<Outcome> {
  return browser.executeAsync((message: string, done: (outcome?: Outcome) => void) => {
    const handlers = (
      window as unknown as {
        webkit?: { messageHandlers?: Record<string, { postMessage(m: string): Promise<unknown> }> };
      }
    ).webkit?.messageHandlers;
    const handler = handlers?.["hottelune"];
    if (handler === undefined) {
      done({ ok: false, refusal: "no message handler in this document" });
      return;
    }
    handler.postMessage(message).then(
      (value) => done({ ok: true, value }),
      (error: unknown) => done({ ok: false, refusal: error instanceof Error ? error.message : String(error) }),
    );
  }, message);
}

/** The build's application identifier, as CMake cached it. */
function applicationId(): string {
  const id = buildSetting("HOTTELUNE_APP_ID");
  if (id === undefined) throw new Error("HOTTELUNE_APP_ID not found in the build's cache");
  return id;
}

function machineId(): string | null {
  for (const path of ["/etc/machine-id", "/var/lib/dbus/machine-id"]) {
    try {
      return readFileSync(path, "utf8").trim();
    } catch {
      // Try the next one.
    }
  }
  return null;
}

/** The visible X windows titled exactly "Hottelune": the dialogs (the main window's title is longer). */
function dialogWindows(): string[] {
  return windowIds("Hottelune");
}

async function waitForDialog(): Promise<string> {
  const deadline = Date.now() + 15_000;
  while (Date.now() < deadline) {
    const [dialog] = dialogWindows();
    if (dialog !== undefined) return dialog;
    await sleep(100);
  }
  throw new Error("no dialog appeared");
}

let server: Server | undefined;
afterEach(async () => {
  await new Promise<void>((resolve) => (server ? server.close(() => resolve()) : resolve()));
  server = undefined;
});

/** A page of another origin, served on loopback. */
async function foreignPage(): Promise<string> {
  server = createServer((_request, response) => {
    response.writeHead(200, { "Content-Type": "text/html; charset=utf-8" });
    response.end("<!doctype html><title>Ailleurs</title><p>Une autre origine</p>");
  });
  await new Promise<void>((resolve) => server?.listen(0, "127.0.0.1", resolve));
  const address = server.address();
  if (address === null || typeof address !== "object") throw new Error("no port");
  return `http://127.0.0.1:${address.port}/`;
}

describe("host services in the application", () => {
  it("answers device_info with the same identity twice, derived from the machine id", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const first = await invoke(browser, HostCommand.deviceInfo);
    const second = await invoke(browser, HostCommand.deviceInfo);
    expect(first.ok).toBe(true);
    expect(second).toEqual(first);
    const info = (first as { value: { id: string; name: string; platform: string } }).value;
    expect(Object.keys(info).sort()).toEqual(["id", "name", "platform"]);
    expect(info.id).toMatch(/^[0-9a-f]{32}$/);
    expect(info.platform).toBe("linux");
    const machine = machineId();
    if (machine !== null) {
      const expected = createHash("sha256").update(`${applicationId()}:${machine}`).digest("hex").slice(0, 32);
      expect(info.id).toBe(expected);
    }
  });

  it("refuses unknown commands, and open_external outside the address patterns", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    expect(await invoke(browser, "format_disk")).toEqual({ ok: false, refusal: "command format_disk does not exist" });
    for (const url of [
      "https://evil.example/",
      "http://ostrevo.fr/telechargement/hottelune",
      "https://ostrevo.fr@evil.example/",
      "file:///etc/passwd",
      "javascript:alert(1)",
      `${APP_ORIGIN}/`,
    ]) {
      const outcome = await invoke(browser, HostCommand.openExternal, { url });
      expect(outcome, url).toEqual({ ok: false, refusal: `address not allowed: ${url}` });
    }
    expect(
      await invoke(browser, HostCommand.openExternal, { url: "https://ostrevo.fr/", with: "/bin/sh" }),
    ).toMatchObject({
      ok: false,
    });
  });

  it("answers nothing, device_info included, to a document of another origin", async () => {
    const elsewhere = await foreignPage();
    // The window shows no foreign page of its own accord: test builds let this one in, to check
    // what the host would tell it.
    const { browser } = await launchApp({ env: { HOTTELUNE_AUTOMATION_SHOWN_ORIGIN: new URL(elsewhere).origin } });
    await waitForInterface(browser);
    await browser.url(elsewhere);
    await browser.waitUntil(async () => (await browser.getTitle()) === "Ailleurs", { timeout: 10_000 });
    expect(await browser.getUrl()).toBe(elsewhere);
    expect(await browser.execute(() => "__HOST_BRIDGE__" in window)).toBe(false);

    for (const command of [
      HostCommand.deviceInfo,
      HostCommand.messageDialog,
      HostCommand.updateCheck,
      HostCommand.openExternal,
      HostCommand.tokenLoad,
      "format_disk",
    ]) {
      // WebKit offers the message handler to every document of the view: the host must refuse.
      const outcome = await postRaw(
        browser,
        JSON.stringify({ command, args: { message: "Perdu ?", url: "https://ostrevo.fr/" } }),
      );
      expect(outcome, command).toEqual({ ok: false, refusal: `command ${command} is not allowed from this document` });
    }
    await sleep(500);
    expect(dialogWindows()).toEqual([]);

    // Back on the application's own document, the same commands pass the check again.
    await browser.url(`${APP_ORIGIN}/`);
    await waitForInterface(browser);
    const update = await invoke(browser, HostCommand.updateCheck);
    expect(update.ok).toBe(false);
    expect((update as { refusal: string }).refusal).not.toMatch(/not allowed/);
  });

  it("answers the confirmation dialog with the label pressed, and keeps answering while it is open", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const ask = () =>
      invoke(browser, HostCommand.messageDialog, {
        message: "Supprimer le groupe « Famille » ?",
        title: "Hottelune",
        kind: "warning",
        buttons: ["Supprimer", "Annuler"],
      });

    // Return presses the default button, the confirm label. While the dialog waits, the host
    // still answers other requests.
    // The page script cannot import: the command names come in as its arguments.
    const both = browser.executeAsync(
      (dialogCommand: string, deviceCommand: string, done: (result: unknown) => void) => {
        const bridge = window.__HOST_BRIDGE__;
        if (bridge === undefined) return done("no bridge");
        let dialogAnswered = false;
        let deviceBeforeDialog = false;
        const dialog = bridge.invoke(dialogCommand, {
          message: "Lancer le tirage ?",
          buttons: ["Lancer le tirage", "Annuler"],
        });
        void bridge.invoke(deviceCommand).then(() => (deviceBeforeDialog = !dialogAnswered));
        dialog.then(
          (label) => {
            dialogAnswered = true;
            done({ label, deviceBeforeDialog });
          },
          (failure: unknown) => done(String(failure)),
        );
      },
      HostCommand.messageDialog,
      HostCommand.deviceInfo,
    );
    pressKeys(await waitForDialog(), ["Return"]);
    expect(await both).toEqual({ label: "Lancer le tirage", deviceBeforeDialog: true });

    let answer = ask();
    pressKeys(await waitForDialog(), ["Return"]);
    expect(await answer).toEqual({ ok: true, value: "Supprimer" });

    // Shift+Tab moves to "Annuler", which space presses.
    answer = ask();
    const dialog = await waitForDialog();
    pressKeys(dialog, ["shift+Tab", "space"]);
    expect(await answer).toEqual({ ok: true, value: "Annuler" });

    // Escape closes the dialog, which answers the cancel label.
    answer = ask();
    pressKeys(await waitForDialog(), ["Escape"]);
    expect(await answer).toEqual({ ok: true, value: "Annuler" });

    // A destructive confirmation starts on "Annuler": Return keeps what it would destroy, and
    // only moving to the confirmation deletes.
    const askDestructive = () =>
      invoke(browser, HostCommand.messageDialog, {
        message: "Supprimer le groupe « Famille » ?",
        title: "Hottelune",
        kind: "warning",
        buttons: ["Supprimer", "Annuler"],
        destructive: true,
      });
    answer = askDestructive();
    pressKeys(await waitForDialog(), ["Return"]);
    expect(await answer).toEqual({ ok: true, value: "Annuler" });
    answer = askDestructive();
    pressKeys(await waitForDialog(), ["Tab", "space"]);
    expect(await answer).toEqual({ ok: true, value: "Supprimer" });
  });

  it("replaces the document's confirm with the native dialog, answered later", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const confirmed = () =>
      browser.executeAsync((done: (answer: unknown) => void) => {
        Promise.resolve(window.confirm("Continuer ?")).then(done, (error: unknown) => done(String(error)));
      });
    const yes = confirmed();
    pressKeys(await waitForDialog(), ["Return"]);
    expect(await yes).toBe(true);
    const no = confirmed();
    pressKeys(await waitForDialog(), ["Escape"]);
    expect(await no).toBe(false);
  });

  it("fails the update check with the host's text when the update server cannot be reached", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const outcome = await invoke(browser, HostCommand.updateCheck);
    expect(outcome.ok).toBe(false);
    expect((outcome as { refusal: string }).refusal).toMatch(/^the update server could not be reached: /);
  });
});
