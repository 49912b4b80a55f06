// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import {
  DEVICE_KEY,
  HostError,
  HostServices,
  useDeviceIdentity,
  insideHost,
  startDeviceIdentity,
  type HostBridge,
} from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { HostCommand } from "./commands.ts";

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const HOST_DEVICE = { id: "a7477ca63c6de031074dff7c4b27b632", name: "poste-noël", platform: "linux" };
const DEVICE_WARNING = "warn: [hottelune] device_info indisponible, identifiant local utilisé";

type Answer = (args: Record<string, unknown>) => unknown;

/** Installs a bridge answering each command with its function (a throw becomes a rejection). */
function fakeHost(answers: Record<string, Answer>) {
  const invoke = vi.fn(async (command: string, args: Record<string, unknown> = {}) => {
    const answer = answers[command];
    if (answer === undefined) throw `command ${command} does not exist`;
    return answer(args);
  });
  const bridge: HostBridge = { invoke };
  window.__HOST_BRIDGE__ = bridge;
  return invoke;
}

function rejectWith(text: string): Answer {
  return () => {
    throw text;
  };
}

afterEach(() => {
  delete window.__HOST_BRIDGE__;
  resetAppSingletonsForTests("device identity");
  vi.restoreAllMocks();
  vi.unstubAllGlobals();
});

describe("outside the host", () => {
  it("is not inside the host and offers no update check", async () => {
    expect(insideHost()).toBe(false);
    expect(HostServices.insideHost()).toBe(false);
    await expect(HostServices.checkForUpdate()).rejects.toBeInstanceOf(HostError);
  });

  it("keeps one local identity across calls, named Navigateur", async () => {
    const first = await HostServices.deviceInfo();
    const second = await HostServices.deviceInfo();
    expect(first.id).toMatch(UUID);
    expect(second).toEqual(first);
    expect(first.name).toBe("Navigateur");
    expect(localStorage.getItem(DEVICE_KEY)).toBe(first.id);
  });

  it("reuses a stored identifier and replaces an empty one", async () => {
    localStorage.setItem(DEVICE_KEY, "9b2c6f1e-0000-4000-8000-000000000001");
    expect((await HostServices.deviceInfo()).id).toBe("9b2c6f1e-0000-4000-8000-000000000001");
    localStorage.setItem(DEVICE_KEY, "");
    const fresh = (await HostServices.deviceInfo()).id;
    expect(fresh).toMatch(UUID);
    expect(localStorage.getItem(DEVICE_KEY)).toBe(fresh);
  });

  it.each([
    ["Mozilla/5.0 (Macintosh; Intel Mac OS X 14_0) AppleWebKit/605.1.15", "macos"],
    ["Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36", "windows"],
    ["Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15", "linux"],
    ["Mozilla/5.0 (X11; CrOS x86_64) mac win", "linux"],
  ])("takes the platform from the user agent %s", async (userAgent, platform) => {
    vi.spyOn(navigator, "userAgent", "get").mockReturnValue(userAgent);
    expect((await HostServices.deviceInfo()).platform).toBe(platform);
  });

  it("gives a different unstored identifier on each call when the storage throws", async () => {
    const refuse = () => {
      throw new DOMException("Le stockage est désactivé", "SecurityError");
    };
    vi.stubGlobal("localStorage", { getItem: refuse, setItem: refuse, removeItem: refuse, clear: refuse });
    const first = await HostServices.deviceInfo();
    const second = await HostServices.deviceInfo();
    expect(first.id).toMatch(UUID);
    expect(second.id).toMatch(UUID);
    expect(second.id).not.toBe(first.id);
    const diagnostics = takeDiagnostics();
    expect(diagnostics).toHaveLength(2);
    for (const line of diagnostics)
      expect(line).toMatch(/^warn: \[hottelune\] stockage local indisponible.*Le stockage est désactivé/);
  });

  it("asks the browser's confirmation box and opens addresses in a new window", async () => {
    const confirm = vi.fn().mockReturnValueOnce(true).mockReturnValueOnce(false);
    vi.stubGlobal("confirm", confirm);
    expect(await HostServices.confirmDialog("Supprimer le groupe ?", "Supprimer")).toBe(true);
    expect(await HostServices.confirmDialog("Supprimer le groupe ?", "Supprimer")).toBe(false);
    expect(confirm).toHaveBeenCalledWith("Supprimer le groupe ?");

    const open = vi.spyOn(window, "open").mockReturnValue(null);
    await HostServices.openExternal("https://ostrevo.fr/telechargement/hottelune?platform=mac");
    expect(open).toHaveBeenCalledWith("https://ostrevo.fr/telechargement/hottelune?platform=mac", "_blank", "noopener");
  });
});

describe("inside the host", () => {
  it("answers the host's device identity unchanged", async () => {
    const invoke = fakeHost({ device_info: () => HOST_DEVICE });
    expect(insideHost()).toBe(true);
    expect(await HostServices.deviceInfo()).toEqual(HOST_DEVICE);
    expect(invoke).toHaveBeenCalledWith(HostCommand.deviceInfo, {});
    expect(localStorage.getItem(DEVICE_KEY)).toBeNull();
  });

  it.each([
    ["a refusal", rejectWith("No such file or directory"), "No such file or directory"],
    ["an answer of the wrong shape", () => ({ id: 7 }), `${HostCommand.deviceInfo} : réponse inattendue de l'hôte`],
  ])("logs %s of device_info and falls back to the local identity", async (_case, answer, logged) => {
    fakeHost({ device_info: answer });
    const info = await HostServices.deviceInfo();
    expect(info.id).toMatch(UUID);
    expect(info.id).toHaveLength(36);
    expect(info.name).toBe("Navigateur");
    expect(takeDiagnostics()).toEqual([`${DEVICE_WARNING} ${logged}`]);
  });

  it.each([
    ["Supprimer", "Supprimer", true],
    ["Supprimer", "Annuler", false],
    ["Lancer le tirage", "Lancer le tirage ", false],
    [undefined, "Oui", true],
    [undefined, "OK", false],
  ])("confirmDialog with label %s answers %s → %s", async (label, chosen, expected) => {
    const invoke = fakeHost({ message_dialog: () => chosen });
    const confirm = vi.fn();
    vi.stubGlobal("confirm", confirm);
    const answered =
      label === undefined
        ? HostServices.confirmDialog("Continuer ?")
        : HostServices.confirmDialog("Continuer ?", label);
    expect(await answered).toBe(expected);
    expect(invoke).toHaveBeenCalledWith(HostCommand.messageDialog, {
      message: "Continuer ?",
      title: "Hottelune",
      kind: "warning",
      buttons: [label ?? "Oui", "Annuler"],
    });
    expect(confirm).not.toHaveBeenCalled();
  });

  it("asks the host for a destructive confirmation only when told", async () => {
    const invoke = fakeHost({ message_dialog: () => "Supprimer" });
    expect(await HostServices.confirmDialog("Supprimer ?", "Supprimer", { destructive: true })).toBe(true);
    expect(invoke).toHaveBeenCalledWith(HostCommand.messageDialog, {
      message: "Supprimer ?",
      title: "Hottelune",
      kind: "warning",
      buttons: ["Supprimer", "Annuler"],
      destructive: true,
    });
  });

  it("fails confirmDialog and openExternal with the host's text", async () => {
    fakeHost({
      message_dialog: rejectWith("command message_dialog is not allowed from this document"),
      open_external: rejectWith("address not allowed: http://ostrevo.fr/"),
    });
    await expect(HostServices.confirmDialog("Changer ?", "Changer")).rejects.toThrow(
      new HostError("command message_dialog is not allowed from this document"),
    );
    const open = vi.spyOn(window, "open");
    await expect(HostServices.openExternal("http://ostrevo.fr/")).rejects.toThrow(
      "address not allowed: http://ostrevo.fr/",
    );
    expect(open).not.toHaveBeenCalled();
  });

  it("hands the address to open_external", async () => {
    const invoke = fakeHost({ open_external: () => null });
    await HostServices.openExternal("https://ostrevo.fr/telechargement/hottelune?platform=windows");
    expect(invoke).toHaveBeenCalledWith(HostCommand.openExternal, {
      url: "https://ostrevo.fr/telechargement/hottelune?platform=windows",
    });
  });

  it("answers null, the record marked available, or the host's failure for an update check", async () => {
    const record = {
      rid: 1,
      currentVersion: "1.0.1",
      version: "1.1.0-beta.1",
      date: "2026-12-01T10:00:00Z",
      rawJson: { version: "1.1.0-beta.1" },
    };
    let answer: Answer = () => null;
    fakeHost({ update_check: (args) => answer(args) });
    expect(await HostServices.checkForUpdate()).toBeNull();
    answer = () => record;
    expect(await HostServices.checkForUpdate()).toEqual({ ...record, available: true });
    answer = rejectWith("update server answered status 500");
    await expect(HostServices.checkForUpdate()).rejects.toThrow("update server answered status 500");
    answer = () => ({ version: "2.0.0" });
    await expect(HostServices.checkForUpdate()).rejects.toBeInstanceOf(HostError);
  });
});

describe("the application device identity", () => {
  it("is empty until the start-up answer arrives, then kept for the run", async () => {
    const invoke = fakeHost({ device_info: () => HOST_DEVICE });
    const device = useDeviceIdentity();
    expect({ ...device }).toEqual({ id: "", name: "", platform: "" });
    const started = startDeviceIdentity();
    expect(startDeviceIdentity()).toBe(started);
    await started;
    expect({ ...device }).toEqual(HOST_DEVICE);
    expect({ ...useDeviceIdentity() }).toEqual(HOST_DEVICE);
    expect(invoke).toHaveBeenCalledTimes(1);
  });
});
