// SPDX-License-Identifier: MIT
// HostServices: the only way screens and stores reach the host. The device identity, opening an
// address and the confirmation also work in an ordinary browser, through fallbacks of their own.
import { isPlainObject } from "../plain-object.ts";
import { DEVICE_KEY } from "../store/index.ts";
import { HostError, insideHost, invokeHost } from "./bridge.ts";
import { logWarning } from "../log.ts";
import { newId } from "../ids.ts";
import { HostCommand } from "./commands.ts";

/** The identity of the computer the interface runs on. */
export interface DeviceInfo {
  /** 32 lower-case hex digits from the host; a 36-character UUID from the local fallback. */
  id: string;
  name: string;
  /** "macos", "windows" or "linux". */
  platform: string;
}

/** A newer version found by the host's update check. */
export interface UpdateRecord {
  /** The host's handle of the found update; the interface never uses it. */
  rid: number;
  currentVersion: string;
  version: string;
  date?: string;
  body?: string;
  rawJson: Record<string, unknown>;
  available: true;
}

// The fallback device identifier is stored under DEVICE_KEY as plain text, not JSON.
export { DEVICE_KEY };
/** The `name` of the fallback identity. */
export const FALLBACK_DEVICE_NAME = "Navigateur";

const DIALOG_TITLE = "Hottelune";
const CANCEL_LABEL = "Annuler";

function readDeviceInfo(answer: unknown): DeviceInfo {
  if (isPlainObject(answer)) {
    const { id, name, platform } = answer;
    if (typeof id === "string" && typeof name === "string" && typeof platform === "string")
      return { id, name, platform };
  }
  throw new HostError(`${HostCommand.deviceInfo} : réponse inattendue de l'hôte`);
}

function readUpdateRecord(answer: unknown): UpdateRecord | null {
  if (answer === null) return null;
  if (
    isPlainObject(answer) &&
    typeof answer["rid"] === "number" &&
    typeof answer["currentVersion"] === "string" &&
    typeof answer["version"] === "string" &&
    isPlainObject(answer["rawJson"])
  ) {
    return { ...(answer as Omit<UpdateRecord, "available">), available: true };
  }
  throw new HostError(`${HostCommand.updateCheck} : réponse inattendue de l'hôte`);
}

/** The operating system named by the browser's user agent, in the host's vocabulary. */
export function platformFromUserAgent(userAgent: string): string {
  if (userAgent.includes("Mac")) return "macos";
  if (userAgent.includes("Win")) return "windows";
  return "linux";
}

/**
 * The identifier kept in local storage, created on first need. When the storage throws, a fresh
 * one is used each time, unstored.
 */
function localDeviceId(): string {
  try {
    const stored = localStorage.getItem(DEVICE_KEY);
    if (stored !== null && stored !== "") return stored;
    const id = newId();
    localStorage.setItem(DEVICE_KEY, id);
    return id;
  } catch (failure) {
    logWarning("stockage local indisponible, identifiant de l'appareil non conservé", failure);
    return newId();
  }
}

function localDeviceInfo(): DeviceInfo {
  const userAgent = typeof navigator === "undefined" ? "" : navigator.userAgent;
  return { id: localDeviceId(), name: FALLBACK_DEVICE_NAME, platform: platformFromUserAgent(userAgent) };
}

/**
 * The interface's operations on the host. A plain object, so that tests can replace one
 * operation with `vi.spyOn(HostServices, "confirmDialog")`.
 */
export const HostServices = {
  /** The device identity; never fails: a failing host gives the local fallback identity. */
  async deviceInfo(): Promise<DeviceInfo> {
    if (insideHost()) {
      try {
        return readDeviceInfo(await invokeHost(HostCommand.deviceInfo));
      } catch (failure) {
        logWarning(`${HostCommand.deviceInfo} indisponible, identifiant local utilisé`, failure);
      }
    }
    return localDeviceInfo();
  },

  /**
   * Opens `url` in the user's browser. Inside the host, fails when the host refuses the address
   * or the system cannot open it; outside, opens a new window without access back to this one.
   */
  async openExternal(url: string): Promise<void> {
    if (insideHost()) {
      await invokeHost(HostCommand.openExternal, { url });
      return;
    }
    window.open(url, "_blank", "noopener");
  },

  /**
   * Asks a yes/no question; true exactly when the user chose `confirmLabel`. A `destructive`
   * confirmation (deleting, forgetting) makes the host's cancel button the one Enter chooses and
   * draws the confirm button as dangerous.
   */
  async confirmDialog(
    message: string,
    confirmLabel = "Oui",
    options: { destructive?: boolean } = {},
  ): Promise<boolean> {
    if (!insideHost()) return window.confirm(message);
    const answer = await invokeHost(HostCommand.messageDialog, {
      message,
      title: DIALOG_TITLE,
      kind: "warning",
      buttons: [confirmLabel, CANCEL_LABEL],
      ...(options.destructive ? { destructive: true } : {}),
    });
    return answer === confirmLabel;
  },

  /**
   * Saves `text` to a file that the user chooses, `name` suggested, through the system's save
   * dialog titled `title`. Answers the name of the file saved, or null when the user cancelled.
   * Outside the host, the browser downloads the file under `name`.
   */
  async exportFile(name: string, text: string, title: string): Promise<string | null> {
    if (!insideHost()) {
      const address = URL.createObjectURL(new Blob([text], { type: "application/json" }));
      const link = document.createElement("a");
      link.href = address;
      link.download = name;
      link.click();
      URL.revokeObjectURL(address);
      return name;
    }
    const answer = await invokeHost(HostCommand.exportFile, { name, text, title });
    if (isPlainObject(answer) && answer["saved"] === false) return null;
    if (isPlainObject(answer) && answer["saved"] === true && typeof answer["name"] === "string") return answer["name"];
    throw new HostError(`${HostCommand.exportFile} : réponse inattendue de l'hôte`);
  },

  /** Asks the host for a newer version: null when there is none. Offered inside the host only. */
  async checkForUpdate(): Promise<UpdateRecord | null> {
    return readUpdateRecord(await invokeHost(HostCommand.updateCheck));
  },

  insideHost,
};
