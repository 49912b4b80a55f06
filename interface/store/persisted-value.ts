// SPDX-License-Identifier: MIT
// One JSON value kept under one key of the local key-value storage, reactive, written back after
// every change and taken over when another window of the application changes it. Values are
// opened through the persistence facility (persistence.ts), which is told of every change.
import { shallowRef, triggerRef, type ShallowRef } from "vue";
import { logWarning } from "../log.ts";

/** What a value reports to the facility that opened it. */
export interface ValueOwner {
  /** `value` now holds `key`; answers the text to load it from instead of local storage, if any. */
  opened(key: string, value: PersistedValue<unknown>): string | undefined;
  /** `value` stopped. */
  closed(key: string, value: PersistedValue<unknown>): void;
  /** A change of `key` has been serialised as `text` (null: the key is removed). */
  written(key: string, text: string | null): void;
  /** A stored text of `key` that could not be taken over whole. */
  setAside(key: string, text: string): void;
}

export interface PersistedValueOptions<T> {
  /**
   * Turns the parsed stored JSON into a value, or null when it cannot be used (the default is
   * then kept). Without it the parsed JSON is taken as it is.
   */
  read?: (parsed: unknown, text: string) => T | null;
  /** The JSON shape written for a value, to fix its member order. Without it: the value itself. */
  write?: (value: T) => unknown;
  /** At load, write the value back when its compact text differs from the stored text. */
  writeBackOnLoad?: boolean;
  /**
   * When set, a stored text that could not be taken over whole (unparsable, or with parts that
   * `read` dropped) is copied under this key followed by "." and the time in milliseconds before
   * anything replaces it, so that nothing the user stored is lost.
   */
  setAsideKey?: string;
}

// JSON.stringify writes half a character (a surrogate without its other half) as an escape such
// as \ud83d, the only \ud… escape it ever writes. A strict reader, the host's, refuses the whole
// value for it, and then every later change of that value: each such escape is written as U+FFFD
// instead. An odd run of backslashes before the u makes it an escape; an even one is text.
const HALF_CHARACTER_ESCAPE = /(?<!\\)((?:\\\\)*)\\ud[89a-f][0-9a-f]{2}/g;

/** `text`, JSON written by JSON.stringify, with every half character written as U+FFFD. */
export function wholeCharacters(text: string): string {
  return text.includes("\\ud") ? text.replace(HALF_CHARACTER_ESCAPE, "$1\\ufffd") : text;
}

function openStorage(key: string): Storage | null {
  try {
    const storage = globalThis.localStorage;
    if (storage === undefined || storage === null) throw new Error("localStorage absent");
    // Some browsers hand out the object and only throw on access (storage disabled).
    storage.getItem(key);
    return storage;
  } catch (failure) {
    logWarning(`stockage local indisponible, « ${key} » est gardé en mémoire seulement`, failure);
    return null;
  }
}

export class PersistedValue<T> {
  readonly key: string;
  private readonly owner: ValueOwner;
  private readonly current: ShallowRef<T | null>;
  private readonly defaultText: string | null;
  private readonly options: PersistedValueOptions<T>;
  private storage: Storage | null;
  /** The stored text that was not taken over whole; copied aside before it is replaced. */
  private unreadable: string | null = null;
  /** The text last reported to the owner, so that each change reaches it once. */
  private mirrored: string | null = null;
  private scheduled = false;
  private stopped = false;

  /** Opened by the persistence facility (`Persistence.value`), which is `owner`. */
  constructor(owner: ValueOwner, key: string, defaultValue: T | null, options: PersistedValueOptions<T> = {}) {
    this.owner = owner;
    this.key = key;
    this.options = options;
    // Kept as text so that every use of the default gets a fresh copy that may be changed in place.
    this.defaultText = defaultValue === null ? null : JSON.stringify(defaultValue);
    this.current = shallowRef(null);
    this.storage = openStorage(key);
    this.mirrored = null;
    this.load(owner.opened(key, this as PersistedValue<unknown>));
    if (this.mirrored === null && this.current.value !== null) this.mirrored = this.serialize(this.current.value);
    if (this.storage !== null && typeof globalThis.addEventListener === "function") {
      globalThis.addEventListener("storage", this.onStorage);
    }
  }

  /** The current value (reactive); null when there is none. */
  get value(): T | null {
    return this.current.value;
  }

  /** Replaces the value; null removes the key. Written after the current step. */
  set(value: T | null): void {
    if (this.current.value === value) triggerRef(this.current);
    else this.current.value = value;
    this.schedule();
  }

  /** To be called after `value` was changed in place: redraws its readers and writes it. */
  changed(): void {
    triggerRef(this.current);
    this.schedule();
  }

  /** Writes a pending change now instead of at the end of the step. */
  flush(): void {
    if (!this.scheduled) return;
    this.scheduled = false;
    this.write();
  }

  /** Writes what is pending and stops following the storage (for tests that start afresh). */
  stop(): void {
    this.flush();
    this.stopped = true;
    this.owner.closed(this.key, this as PersistedValue<unknown>);
    if (typeof globalThis.removeEventListener === "function") {
      globalThis.removeEventListener("storage", this.onStorage);
    }
  }

  private defaultValue(): T | null {
    return this.defaultText === null ? null : (JSON.parse(this.defaultText) as T);
  }

  private serialize(value: T): string {
    const write = this.options.write;
    return wholeCharacters(JSON.stringify(write ? write(value) : value));
  }

  /**
   * Takes `restored`, a copy kept by the owner's mirror, in place of the value loaded from
   * `storedAtLoad` (what local storage held when the application started): that text is set aside
   * first, as it would have been had the copy been there at load.
   */
  restoreFrom(restored: string, storedAtLoad: string | null): void {
    if (this.stopped) return;
    this.scheduled = false;
    this.loadRestored(restored, storedAtLoad, true);
  }

  private load(restored: string | undefined): void {
    const storage = this.storage;
    if (restored !== undefined) {
      let text: string | null = null;
      try {
        text = storage === null ? null : storage.getItem(this.key);
      } catch {
        // The copy is all there is.
      }
      this.loadRestored(restored, text, false);
      return;
    }
    if (storage === null) {
      this.current.value = this.defaultValue();
      return;
    }
    let text: string | null;
    try {
      text = storage.getItem(this.key);
    } catch (failure) {
      logWarning(`lecture de « ${this.key} » impossible, valeur par défaut utilisée`, failure);
      this.current.value = this.defaultValue();
      return;
    }
    if (text === null) {
      this.current.value = this.defaultValue();
      this.write();
      return;
    }
    if (text === "") {
      this.current.value = this.defaultValue();
    } else {
      const adopted = this.adopt(text, "load");
      this.current.value = adopted === null ? this.defaultValue() : adopted.value;
      // An unreadable text stays as it is until a change replaces it.
      if (adopted === null || adopted.serialized === text) return;
    }
    if (this.options.writeBackOnLoad === true) this.write();
  }

  /**
   * Starts from a copy kept by the owner's mirror, which replaces the stored `text`: that text is
   * set aside first, as before any other replacement. `read`: the value was loaded from `text`
   * already, which then has been set aside if it could not be used whole.
   */
  private loadRestored(restored: string, text: string | null, read: boolean): void {
    if (text !== null && text !== "" && text !== restored) {
      // The copy wins by its count alone: a stored text it replaces is kept as well, readable or
      // not, so that a copy that only claims to be newer never takes anything away.
      if (!read) this.adopt(text, "load");
      if (this.unreadable !== text) this.keepAside(text);
    }
    const adopted = this.adopt(restored, "load");
    this.current.value = adopted === null ? this.defaultValue() : adopted.value;
    // The copy came from the mirror: only local storage needs it.
    this.mirrored = adopted === null ? null : adopted.serialized;
    this.write();
  }

  /** Parses a stored text; null when it cannot be used (logged, and kept for setting aside). */
  private adopt(text: string, from: "load" | "other window"): { value: T | null; serialized: string | null } | null {
    const what =
      from === "load" ? `valeur de « ${this.key} »` : `valeur de « ${this.key} » changée par une autre fenêtre`;
    const kept = from === "load" ? "valeur par défaut utilisée" : "valeur actuelle gardée";
    let parsed: unknown;
    try {
      parsed = JSON.parse(text);
    } catch (failure) {
      logWarning(`${what} illisible, ${kept}`, failure);
      this.keepAside(text);
      return null;
    }
    const read = this.options.read;
    const value = read ? read(parsed, text) : (parsed as T | null);
    // null is a value only where it is also the default ("none"); elsewhere it cannot be used.
    if (value === null && (parsed !== null || this.defaultText !== null)) {
      logWarning(`${what} inutilisable, ${kept}`);
      this.keepAside(text);
      return null;
    }
    const serialized = value === null ? null : this.serialize(value);
    // Something was dropped when the value does not give back what was parsed. The stored text
    // itself, the common case, answers that with one serialisation.
    if (
      serialized !== null &&
      serialized !== text &&
      this.options.setAsideKey !== undefined &&
      JSON.stringify(parsed) !== serialized
    ) {
      logWarning(`${what} en partie inutilisable, seuls les éléments complets sont repris`);
      this.keepAside(text);
    }
    return { value, serialized };
  }

  private keepAside(text: string): void {
    if (this.options.setAsideKey === undefined) return;
    this.unreadable = text;
    this.owner.setAside(this.key, text);
  }

  private schedule(): void {
    if (this.scheduled || this.stopped) return;
    this.scheduled = true;
    queueMicrotask(() => this.flush());
  }

  private write(): void {
    if (this.stopped) return;
    const value = this.current.value;
    const text = value === null ? null : this.serialize(value);
    if (text !== this.mirrored) {
      this.mirrored = text;
      this.owner.written(this.key, text);
    }
    const storage = this.storage;
    if (storage === null) return;
    let stored: string | null;
    try {
      stored = storage.getItem(this.key);
    } catch (failure) {
      logWarning(`écriture de « ${this.key} » impossible, la modification reste en mémoire`, failure);
      return;
    }
    if (stored === text) return;
    if (this.unreadable !== null) {
      if (stored === this.unreadable && !this.copyAside(storage, stored)) return;
      this.unreadable = null;
    }
    try {
      if (text === null) storage.removeItem(this.key);
      else storage.setItem(this.key, text);
    } catch (failure) {
      logWarning(`écriture de « ${this.key} » impossible, la modification reste en mémoire`, failure);
    }
  }

  /** Copies a stored text that is about to be replaced; false when it could not be kept. */
  private copyAside(storage: Storage, text: string): boolean {
    const base = `${this.options.setAsideKey ?? this.key}.${Date.now()}`;
    try {
      let key = base;
      for (let n = 2; storage.getItem(key) !== null; n++) key = `${base}-${n}`;
      storage.setItem(key, text);
      logWarning(`ancienne valeur de « ${this.key} » gardée sous « ${key} »`);
      return true;
    } catch (failure) {
      // Replacing the text now would lose it: the change stays in memory and is written later.
      logWarning(`copie de l'ancienne valeur de « ${this.key} » impossible, la modification reste en mémoire`, failure);
      return false;
    }
  }

  private readonly onStorage = (event: Event): void => {
    const storage = this.storage;
    if (storage === null || this.stopped) return;
    const change = event as StorageEvent;
    // A null key means the whole storage was cleared.
    if (change.key !== null && change.key !== this.key) return;
    if (change.storageArea !== null && change.storageArea !== undefined && change.storageArea !== storage) return;
    let text: string | null;
    try {
      text = storage.getItem(this.key);
    } catch {
      text = change.key === null ? null : change.newValue;
    }
    if (text === null || text === "") {
      this.unreadable = null;
      this.current.value = this.defaultValue();
      // A removed key gets the default again (unless it is null); an empty text is taken as it is.
      if (text === null) this.schedule();
      return;
    }
    const value = this.current.value;
    if (value !== null && text === this.serialize(value)) return;
    const adopted = this.adopt(text, "other window");
    if (adopted !== null) {
      this.current.value = adopted.value;
      // The other window has sent its change to the mirror itself.
      this.mirrored = adopted.serialized;
    }
  };
}
