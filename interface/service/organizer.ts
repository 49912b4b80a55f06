// SPDX-License-Identifier: MIT
// The organizer: the verified identity in whose name the draw e-mails go out, kept across runs,
// and the request awaiting its code, kept in memory only.
import { readonly, shallowReactive } from "vue";
import { HostServices, insideHost, invokeHost } from "../host/index.ts";
import { defineAppSingleton } from "../app-singleton.ts";
import { isPlainObject } from "../plain-object.ts";
import { ORGANIZER_KEY, usePersistence } from "../store/index.ts";
import {
  readOrganizerVerifyAnswer,
  ROUTES,
  writeOrganizerCodeRequest,
  writeOrganizerVerifyRequest,
} from "../contract/contract.ts";
import { callRoute } from "./client.ts";
import type { Organizer, OrganizerKeeping } from "./organizer-keeping.ts";
import { hostOrganizerKeeping, hostTokenVault, TokenKeeper } from "./organizer-token.ts";

export type { Organizer, OrganizerKeeping } from "./organizer-keeping.ts";

/** The name and address whose code has been requested and not yet verified. */
export interface PendingRequest {
  name: string;
  email: string;
}

export { ORGANIZER_KEY };
export const CODE_PATH = ROUTES.organizerCode.path;
export const VERIFY_PATH = ROUTES.organizerVerify.path;

export interface OrganizerStore {
  /** The verified organizer, or null. */
  readonly organizer: Readonly<Organizer> | null;
  /** The request awaiting its code; screens may set it to null ("Changer d'adresse"). */
  pending: Readonly<PendingRequest> | null;
  /** True while `requestCode` or `verify` is under way. */
  readonly busy: boolean;
  /** True when an organizer is present and its token is not empty. */
  readonly isVerified: boolean;
  /**
   * True when the token could not be kept beyond this run (no system keyring): the verification
   * then lasts for this session only.
   */
  readonly sessionOnly: boolean;
  /** Asks the service to mail a code; on success the name and address become `pending`. */
  requestCode(name: string, email: string): Promise<void>;
  /** Exchanges the code for the token; does nothing without a pending request. */
  verify(code: string): Promise<void>;
  /** Changes the organizer's name locally, trimmed; nothing without an organizer. */
  rename(name: string): void;
  /** Forgets the organizer and the pending request. */
  signOut(): void;
}

function readOrganizer(parsed: unknown): Organizer | null {
  if (!isPlainObject(parsed)) return null;
  const { name, email, token } = parsed;
  if (typeof name !== "string" || typeof email !== "string") return null;
  if (token !== undefined && typeof token !== "string") return null;
  return { name, email, token: token ?? "" };
}

/** The organizer as one JSON value under ORGANIZER_KEY, members name, email, token. */
export function localOrganizerKeeping(): OrganizerKeeping {
  const value = usePersistence().value<Organizer>(ORGANIZER_KEY, null, {
    read: (parsed) => readOrganizer(parsed),
    write: (organizer) => ({ name: organizer.name, email: organizer.email, token: organizer.token }),
  });
  return {
    get current() {
      return value.value;
    },
    save(organizer) {
      value.set(organizer);
    },
    stop() {
      value.stop();
    },
  };
}

function createOrganizerStore(keeping: OrganizerKeeping): OrganizerStore {
  const state = shallowReactive({ pending: null as Readonly<PendingRequest> | null, busy: false });

  return {
    get organizer() {
      const current = keeping.current;
      return current === null ? null : readonly(current);
    },
    get pending() {
      return state.pending;
    },
    set pending(value) {
      state.pending = value === null ? null : { name: value.name, email: value.email };
    },
    get busy() {
      return state.busy;
    },
    get isVerified() {
      const current = keeping.current;
      return current !== null && current.token !== "";
    },
    get sessionOnly() {
      return keeping.sessionOnly ?? false;
    },

    async requestCode(name, email) {
      state.busy = true;
      try {
        // Asked afresh for each request: the store does not hold on to the device identity.
        const device = await HostServices.deviceInfo();
        await callRoute(ROUTES.organizerCode, writeOrganizerCodeRequest({ name, email, deviceId: device.id }));
        state.pending = { name, email };
      } finally {
        state.busy = false;
      }
    },

    async verify(code) {
      const pending = state.pending;
      if (pending === null) return;
      state.busy = true;
      try {
        const device = await HostServices.deviceInfo();
        const body = writeOrganizerVerifyRequest({
          email: pending.email,
          name: pending.name,
          code,
          deviceId: device.id,
          deviceName: device.name,
        });
        const answer = readOrganizerVerifyAnswer(await callRoute(ROUTES.organizerVerify, body));
        // A success that lacks what is needed: shown as the service's generic problem.
        if (answer === null) throw new Error("réponse de vérification inattendue");
        await keeping.save({ name: answer.name, email: answer.email, token: answer.token });
        state.pending = null;
      } finally {
        state.busy = false;
      }
    },

    rename(name) {
      const current = keeping.current;
      if (current === null) return;
      keeping.save({ name: name.trim(), email: current.email, token: current.token });
    },

    signOut() {
      state.pending = null;
      if (keeping.current !== null) keeping.save(null);
    },
  };
}

const organizerStore = defineAppSingleton(
  "organizer store",
  () => {
    // Inside the host the token goes to the system's credential store; a browser offers nothing
    // better than local storage.
    const keeping = insideHost()
      ? hostOrganizerKeeping(localOrganizerKeeping(), new TokenKeeper(hostTokenVault(invokeHost)))
      : localOrganizerKeeping();
    return { store: createOrganizerStore(keeping), keeping };
  },
  ({ keeping }) => keeping.stop(),
);

/** The application's organizer store, created (and its stored value loaded) on first use. */
export function useOrganizerStore(): OrganizerStore {
  return organizerStore().store;
}

/**
 * Settles once the stored organizer is fully known, token included, so that the first screen
 * does not show the organizer as unverified for a moment. Creates the store if needed.
 */
export function organizerReady(): Promise<void> {
  return organizerStore().keeping.ready ?? Promise.resolve();
}
