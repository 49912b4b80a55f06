// SPDX-License-Identifier: MIT
// Where the organizer's service token is kept between runs inside the host: the system's
// credential store, reached through three host commands. The token authorises sending e-mails
// in the organizer's name, so it never goes into local storage (a plain file of the data
// directory), a log line, an error message or the screen.
import { computed, shallowRef } from "vue";
import { isPlainObject } from "../plain-object.ts";
import type { Organizer, OrganizerKeeping } from "./organizer-keeping.ts";
import { logWarning } from "../log.ts";
import { HostCommand, withinTime, type HostCommandArguments, type HostCommandName } from "../host/index.ts";

/** The bridge call, as `invokeHost` offers it. */
export type HostInvoke = (command: HostCommandName, args?: HostCommandArguments[HostCommandName]) => Promise<unknown>;

/** The host's credential commands; each fails with the host's text when no store answers. */
export interface TokenVault {
  /** The kept token, or null when none is kept. */
  load(): Promise<string | null>;
  /** Keeps the token, replacing any earlier one. */
  store(token: string): Promise<void>;
  /** Forgets the kept token; succeeds when there was none. */
  clear(): Promise<void>;
}

/** The vault behind the host's three credential commands. */
export function hostTokenVault(invoke: HostInvoke): TokenVault {
  return {
    async load() {
      const answer = await invoke(HostCommand.tokenLoad, {});
      const token = isPlainObject(answer) ? answer["token"] : undefined;
      if (token === null || (typeof token === "string" && token !== "")) return token;
      throw new Error(`${HostCommand.tokenLoad} : réponse inattendue de l'hôte`);
    },
    async store(token) {
      await invoke(HostCommand.tokenStore, { token });
    },
    async clear() {
      await invoke(HostCommand.tokenClear, {});
    },
  };
}

/** What `restore` found: the token to use, and whether the clear-text copy may now go. */
export interface RestoredToken {
  token: string;
  /** True when a token found in clear text is now in the vault and can be removed from the text. */
  moved: boolean;
}

/**
 * Keeps the organizer's token in a vault, one operation at a time in the order asked (a sign-out
 * right after a verification must never leave the new token behind), and reports the vault's
 * failures to the diagnostic log without ever the token itself. No operation fails: when the
 * vault does not answer, the token lives in memory for the run and the log says why.
 */
export class TokenKeeper {
  private readonly vault: TokenVault;
  private last: Promise<unknown> = Promise.resolve();

  constructor(vault: TokenVault) {
    this.vault = vault;
  }

  /**
   * The token kept from an earlier run. A token found in clear text (`clearText`, written by an
   * earlier version) is the most recent one: it is moved into the vault and used.
   */
  restore(clearText: string): Promise<RestoredToken> {
    return this.queue(async () => {
      if (clearText !== "") {
        try {
          await this.vault.store(clearText);
          return { token: clearText, moved: true };
        } catch (failure) {
          logWarning(
            "trousseau de clés indisponible, le jeton de l'organisateur reste dans le stockage local",
            failure,
          );
          return { token: clearText, moved: false };
        }
      }
      try {
        return { token: (await this.vault.load()) ?? "", moved: false };
      } catch (failure) {
        logWarning(
          "trousseau de clés indisponible, le jeton de l'organisateur n'a pas pu être lu : l'adresse devra être vérifiée à nouveau",
          failure,
        );
        return { token: "", moved: false };
      }
    });
  }

  /** Keeps a new token; false when it lives in memory only and will be lost at the end of the run. */
  keep(token: string): Promise<boolean> {
    return this.queue(async () => {
      try {
        await this.vault.store(token);
        return true;
      } catch (failure) {
        logWarning(
          "trousseau de clés indisponible, le jeton de l'organisateur est gardé en mémoire et sera perdu à la fermeture de l'application",
          failure,
        );
        return false;
      }
    });
  }

  /** Forgets the kept token. */
  forget(): Promise<void> {
    return this.queue(async () => {
      try {
        await this.vault.clear();
      } catch (failure) {
        logWarning("trousseau de clés indisponible, le jeton de l'organisateur n'a pas pu être effacé", failure);
      }
    });
  }

  private queue<T>(operation: () => Promise<T>): Promise<T> {
    const next = this.last.then(operation);
    this.last = next.catch(() => undefined);
    return next;
  }
}

/**
 * How long the interface waits for the credential store before going on without it. The store
 * normally answers within milliseconds; it may wait much longer when it asks the user to unlock
 * a keyring, and the window must not freeze meanwhile. Whatever it answers later still counts.
 */
export const TOKEN_WAIT_MS = 5000;

/** Resolves when `work` settles, or after `ms` milliseconds, whichever comes first. */
function settledWithin(work: Promise<unknown>, ms: number): Promise<void> {
  return withinTime(
    work.then(
      () => undefined,
      () => undefined,
    ),
    ms,
  ).then(() => undefined);
}

/** An organizer keeping whose start-up read of the token can be awaited. */
export interface HostOrganizerKeeping extends OrganizerKeeping {
  /** Resolves once the token kept from an earlier run is known, or after the wait limit. */
  readonly ready: Promise<void>;
  save(organizer: Organizer | null): Promise<void>;
}

/**
 * The organizer kept inside the host: name and address in `stored` (the local-storage record,
 * whose token is then empty), the token in the credential store and, for the run, in memory. A
 * token found in the stored text (written by an earlier version) is moved into the credential
 * store and removed from the text; when the credential store cannot take it, it stays where it
 * was rather than being lost.
 */
export function hostOrganizerKeeping(
  stored: OrganizerKeeping,
  keeper: TokenKeeper,
  waitMs: number = TOKEN_WAIT_MS,
): HostOrganizerKeeping {
  // The token for the run, with the address it was issued for: a record changed by another
  // window for another address does not inherit it.
  const held = shallowRef<{ email: string; token: string } | null>(null);
  // Whether the token held for the run could not be kept by the credential store.
  const sessionOnly = shallowRef(false);
  // The token that the stored text still carries because the credential store could not take it.
  let textToken = "";
  // Bumped by every change of organizer or token, so that a late answer of the start-up read
  // never undoes a newer one (a mere rename does not make the kept token stale).
  let generation = 0;

  const current = computed<Organizer | null>(() => {
    const record = stored.current;
    if (record === null) return null;
    const token = held.value !== null && held.value.email === record.email ? held.value.token : record.token;
    return { name: record.name, email: record.email, token };
  });

  function restore(): Promise<void> {
    const initial = stored.current;
    if (initial === null) return Promise.resolve();
    const started = generation;
    const restored = keeper.restore(initial.token).then(({ token, moved }) => {
      const record = stored.current;
      if (generation !== started || record === null || record.email !== initial.email) return;
      held.value = token === "" ? null : { email: record.email, token };
      if (moved) stored.save({ name: record.name, email: record.email, token: "" });
      else textToken = record.token;
    });
    return settledWithin(restored, waitMs);
  }

  return {
    ready: restore(),
    get current() {
      return current.value;
    },
    save(organizer) {
      if (organizer === null) {
        generation++;
        held.value = null;
        sessionOnly.value = false;
        textToken = "";
        stored.save(null);
        return settledWithin(keeper.forget(), waitMs);
      }
      const previous = current.value;
      const sameToken = previous !== null && previous.email === organizer.email && previous.token === organizer.token;
      if (!sameToken) generation++;
      held.value = organizer.token === "" ? null : { email: organizer.email, token: organizer.token };
      if (!sameToken) textToken = "";
      stored.save({ name: organizer.name, email: organizer.email, token: textToken });
      if (sameToken) return Promise.resolve();
      if (organizer.token === "") {
        sessionOnly.value = false;
        return settledWithin(keeper.forget(), waitMs);
      }
      const started = generation;
      const kept = keeper.keep(organizer.token).then((stored) => {
        if (generation === started) sessionOnly.value = !stored;
      });
      return settledWithin(kept, waitMs);
    },
    get sessionOnly() {
      return sessionOnly.value;
    },
    stop() {
      stored.stop();
    },
  };
}
