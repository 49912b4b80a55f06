// SPDX-License-Identifier: MIT
// The host services and the bridge wrapper: everything the interface asks of the native host.
export { HostError, insideHost, invokeHost, type HostBridge } from "./bridge.ts";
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
  REVISIONS_KEY,
  SAVED_KEYS,
  chooseStart,
  dismissRestoredNotice,
  startSavedCopy,
  useSavedCopyState,
  type SavedCopyState,
  type SetAsideItem,
} from "./saved-copy.ts";
