// SPDX-License-Identifier: MIT
// The application's device identity: asked once at start-up, then kept for the whole run.
import { readonly, shallowReactive } from "vue";
import { defineAppSingleton } from "../app-singleton.ts";
import { HostServices, type DeviceInfo } from "./services.ts";

interface IdentityState {
  device: DeviceInfo;
  started: Promise<void> | null;
}

const identityState = defineAppSingleton("device identity", (): IdentityState => ({
  device: shallowReactive<DeviceInfo>({ id: "", name: "", platform: "" }),
  started: null,
}));

/**
 * Asks for the device identity; called once by the root at start-up. Later calls answer the
 * same promise: the identity never changes during a run.
 */
export function startDeviceIdentity(): Promise<void> {
  const current = identityState();
  current.started ??= HostServices.deviceInfo().then((info) => {
    Object.assign(current.device, info);
  });
  return current.started;
}

/** The kept identity (reactive); all three texts are empty until the answer arrives. */
export function useDeviceIdentity(): Readonly<DeviceInfo> {
  return readonly(identityState().device);
}
