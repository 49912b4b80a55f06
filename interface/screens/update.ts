// SPDX-License-Identifier: MIT
// The new-version state: checked once per run, and only inside the host (an ordinary browser has
// no update check). The application never downloads anything itself: it opens the download page.
import { reactive } from "vue";
import { defineAppSingleton } from "../app-singleton.ts";
import { runtimeConfig } from "../config.ts";
import { useDeviceIdentity, HostServices, type UpdateRecord } from "../host/index.ts";
import { logWarning } from "../log.ts";

export const DOWNLOAD_FAILED = "Impossible d'ouvrir la page de téléchargement.";

export interface UpdateState {
  /** The newer version found by the check, or null. */
  available: UpdateRecord | null;
  /** Why opening the download page failed; empty when it did not. */
  error: string;
  /** The download page was opened. */
  downloadStarted: boolean;
  isMac: boolean;
  /** The kind of computer whose download page is opened and whose instructions are given. */
  readonly platform: DownloadPlatform;
  download(): Promise<void>;
}

/** The download page's name for each kind of computer. */
export type DownloadPlatform = "mac" | "windows" | "linux";

/** Whether a user-agent text is a Mac's ("Macintosh" or "Mac OS X", letter case ignored). */
export function isMacUserAgent(userAgent: string): boolean {
  const text = userAgent.toLowerCase();
  return text.includes("macintosh") || text.includes("mac os x");
}

/**
 * The kind of computer: the one the host was built for, once its device identity has answered
 * ("macos", "windows" or "linux"); before that, or outside the host, the one the user agent names.
 */
export function downloadPlatform(devicePlatform: string, userAgent: string): DownloadPlatform {
  if (devicePlatform === "macos") return "mac";
  if (devicePlatform === "windows" || devicePlatform === "linux") return devicePlatform;
  if (isMacUserAgent(userAgent)) return "mac";
  const text = userAgent.toLowerCase();
  return !text.includes("windows") && (text.includes("linux") || text.includes("x11")) ? "linux" : "windows";
}

/** The download page of the newer version for this kind of computer. */
export function downloadPageUrl(platform: DownloadPlatform, base = runtimeConfig().downloadUrl): string {
  return `${base.replace(/\/+$/, "")}/telechargement/hottelune?platform=${platform}`;
}

function createUpdateState(): UpdateState {
  const state: UpdateState = reactive({
    available: null,
    error: "",
    downloadStarted: false,
    isMac: isMacUserAgent(navigator.userAgent),
    get platform(): DownloadPlatform {
      return downloadPlatform(useDeviceIdentity().platform, navigator.userAgent);
    },
    async download(): Promise<void> {
      state.error = "";
      try {
        await HostServices.openExternal(downloadPageUrl(state.platform));
        state.downloadStarted = true;
      } catch (failure) {
        logWarning("ouverture du téléchargement impossible", failure);
        state.error = DOWNLOAD_FAILED;
      }
    },
  });
  void check(state);
  return state;
}

async function check(state: UpdateState): Promise<void> {
  if (!HostServices.insideHost()) return;
  try {
    state.available = await HostServices.checkForUpdate();
  } catch (failure) {
    logWarning("vérification de mise à jour impossible", failure);
  }
}

const updateState = defineAppSingleton("update state", createUpdateState);

/** The application's update state, created (and the check started) on first use. */
export function useUpdateState(): UpdateState {
  return updateState();
}
