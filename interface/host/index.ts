// SPDX-License-Identifier: MIT
// Everything the interface asks of the native host: the commands and their arguments
// (commands.ts), the bridge wrapper (bridge.ts), the time limit of waits on it (time-limit.ts),
// the host services (services.ts), and two application-wide states built on them, the device identity
// asked once at start (device-identity.ts) and the durable copy of the stored values with the
// texts set aside (saved-copy.ts). injected/ holds the scripts that the host injects in pages.
// It may import Vue, the store and the root helpers; the service, the sending and the screens
// build on it, never the other way round.
export { HostError, failureText, insideHost, invokeHost, type HostBridge } from "./bridge.ts";
export {
  HOST_COMMAND_NAMES,
  HostCommand,
  type HostCommandArguments,
  type HostCommandCall,
  type HostCommandName,
} from "./commands.ts";
export { withinTime } from "./time-limit.ts";
export {
  DEVICE_KEY,
  FALLBACK_DEVICE_NAME,
  HostServices,
  platformFromUserAgent,
  type DeviceInfo,
  type UpdateRecord,
} from "./services.ts";
export { startDeviceIdentity, useDeviceIdentity } from "./device-identity.ts";
export {
  chooseStart,
  dismissRestoredNotice,
  hostMirror,
  startSavedCopy,
  useSavedCopyState,
  type RestoreReason,
  type SavedCopyState,
  type StartChoice,
  type SetAsideItem,
} from "./saved-copy.ts";
export { MENU_EVENT, offeredMenuCommands, useMenuCommand, type MenuCommand } from "./page-menu.ts";
