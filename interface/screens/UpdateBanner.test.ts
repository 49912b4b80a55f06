// SPDX-License-Identifier: MIT
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { HostServices, startDeviceIdentity, type UpdateRecord } from "../host/index.ts";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import UpdateBanner from "./UpdateBanner.vue";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

const MAC = "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const LINUX = "Mozilla/5.0 (X11; Linux x86_64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const WINDOWS = "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/605.1.15 (KHTML, like Gecko)";
const MAC_TEXT = "Téléchargement lancé : ouvrez le .dmg et remplacez l'application dans le dossier Applications.";
const WINDOWS_TEXT = "Téléchargement lancé : fermez Hottelune et remplacez l'ancien fichier .exe par le nouveau.";
const LINUX_TEXT =
  "Téléchargement lancé : fermez Hottelune, puis installez le nouveau paquet .deb en l'ouvrant depuis vos téléchargements.";

const UPDATE: UpdateRecord = {
  rid: 1,
  currentVersion: "1.0.1",
  version: "1.2.0",
  rawJson: { version: "1.2.0" },
  available: true,
};

function userAgent(text: string) {
  vi.spyOn(window.navigator, "userAgent", "get").mockReturnValue(text);
}

function inside(answer: () => Promise<UpdateRecord | null>) {
  vi.spyOn(HostServices, "insideHost").mockReturnValue(true);
  return vi.spyOn(HostServices, "checkForUpdate").mockImplementation(answer);
}

async function banner() {
  const w = mount(UpdateBanner);
  await flushPromises();
  return w;
}

beforeEach(() => {
  resetAppSingletonsForTests("update state", "device identity");
  userAgent(LINUX);
});
afterEach(() => vi.restoreAllMocks());

describe("update notice", () => {
  it("shows nothing and asks nothing outside the host", async () => {
    vi.spyOn(HostServices, "insideHost").mockReturnValue(false);
    const check = vi.spyOn(HostServices, "checkForUpdate");
    const w = await banner();
    expect(check).not.toHaveBeenCalled();
    expect(w.find(".update-banner").exists()).toBe(false);
  });

  it("shows nothing when there is no newer version", async () => {
    inside(async () => null);
    expect((await banner()).find(".update-banner").exists()).toBe(false);
  });

  it("logs a failed check and shows nothing", async () => {
    inside(async () => Promise.reject(new Error("réseau")));
    const w = await banner();
    expect(w.find(".update-banner").exists()).toBe(false);
    expect(takeDiagnostics()).toEqual(["warn: [hottelune] vérification de mise à jour impossible réseau"]);
  });

  it("checks once per run, whatever the number of screens showing the notice", async () => {
    const check = inside(async () => UPDATE);
    await banner();
    await banner();
    expect(check).toHaveBeenCalledTimes(1);
  });

  it.each([
    { system: "a Mac", agent: MAC, device: "", platform: "mac", instruction: MAC_TEXT },
    { system: "Windows", agent: WINDOWS, device: "", platform: "windows", instruction: WINDOWS_TEXT },
    { system: "Linux", agent: LINUX, device: "", platform: "linux", instruction: LINUX_TEXT },
    // The host's own word wins over a user agent that claims another system.
    { system: "a Linux host", agent: MAC, device: "linux", platform: "linux", instruction: LINUX_TEXT },
    { system: "a Mac host", agent: LINUX, device: "macos", platform: "mac", instruction: MAC_TEXT },
  ])("on $system opens the $platform download page, then gives the instructions", async (c) => {
    userAgent(c.agent);
    if (c.device !== "") {
      vi.spyOn(HostServices, "deviceInfo").mockResolvedValue({
        id: "ab".repeat(16),
        name: "Poste",
        platform: c.device,
      });
      await startDeviceIdentity();
    }
    inside(async () => UPDATE);
    const open = vi.spyOn(HostServices, "openExternal").mockResolvedValue(undefined);
    const w = await banner();
    const alert = w.find(".alert-info");
    expect(alert.text()).toContain("🎁 Une nouvelle version de Hottelune est disponible (1.2.0).");
    await alert.find("button.btn-gold").trigger("click");
    await flushPromises();
    expect(open).toHaveBeenCalledWith(`https://ostrevo.fr/telechargement/hottelune?platform=${c.platform}`);
    expect(w.find("button").exists()).toBe(false);
    expect(alert.text()).toContain(c.instruction);
  });

  it("shows the error when the page cannot be opened, and a second press hides it and tries again", async () => {
    inside(async () => UPDATE);
    let finish: () => void = () => {};
    const open = vi
      .spyOn(HostServices, "openExternal")
      .mockRejectedValueOnce(new Error("refusé"))
      .mockImplementationOnce(() => new Promise<void>((resolve) => (finish = resolve)));
    const w = await banner();
    await w.find("button").trigger("click");
    await flushPromises();
    expect(takeDiagnostics()).toEqual(["warn: [hottelune] ouverture du téléchargement impossible refusé"]);
    const error = w.find(".alert-error");
    expect(error.text()).toBe("Impossible d'ouvrir la page de téléchargement.");
    expect(error.attributes("role")).toBe("alert");
    expect(w.find("button").text()).toBe("Télécharger la mise à jour");

    await w.find("button").trigger("click");
    expect(w.find(".alert-error").exists()).toBe(false);
    finish();
    await flushPromises();
    expect(open).toHaveBeenCalledTimes(2);
    expect(w.find("button").exists()).toBe(false);
  });
});
