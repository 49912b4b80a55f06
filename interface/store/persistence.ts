// SPDX-License-Identifier: MIT
// The one persistence facility: every key the application stores (named in keys.ts), the revision
// of each value that has a durable copy elsewhere, and the mirror that keeps that copy. It is made once at start with
// its mirror (main.ts: the host's durable copy inside the host, none in a plain browser) and
// provided to the stores, which open their values through it. A store opened before the durable
// copy was read is given the copy's text when it arrives, so nothing depends on which comes first.
import { defineAppSingleton } from "../app-singleton.ts";
import { logWarning } from "../log.ts";
import { isPlainObject } from "../plain-object.ts";
import { PersistedValue, type PersistedValueOptions, type ValueOwner } from "./persisted-value.ts";
import { MIRRORED_KEYS, REVISIONS_KEY, UNREADABLE_GROUPS_KEY } from "./keys.ts";

// The keys are named in keys.ts, which the host's core checks its own names against.
export { DEVICE_KEY, GROUPS_KEY, MIRRORED_KEYS, ORGANIZER_KEY, REVISIONS_KEY, UNREADABLE_GROUPS_KEY } from "./keys.ts";

/** A second place for the mirrored values: the host's durable copy. */
export interface StorageMirror {
  /** Change number `revision` of `key`, serialised as `text` ("null": the value was removed). */
  write(key: string, revision: number, text: string): void;
  /** A stored text of `key` that could not be taken over whole. */
  setAside(key: string, text: string): void;
}

function isMirrored(key: string): boolean {
  return (MIRRORED_KEYS as readonly string[]).includes(key);
}

/** The numbers stored under REVISIONS_KEY; none when they cannot be read. */
function readRevisions(): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(globalThis.localStorage?.getItem(REVISIONS_KEY) ?? "{}");
    if (!isPlainObject(parsed)) return {};
    const revisions: Record<string, number> = {};
    for (const [key, value] of Object.entries(parsed)) {
      if (typeof value === "number" && Number.isSafeInteger(value)) revisions[key] = value;
    }
    return revisions;
  } catch {
    return {};
  }
}

export class Persistence {
  readonly mirror: StorageMirror | null;
  private readonly revisions: Record<string, number>;
  /**
   * What local storage held for the mirrored keys when this was made: the start compares the copy
   * with these, whatever a value opened meanwhile wrote (its default, at the least).
   */
  private readonly atStart = new Map<string, string | null>();
  /** Texts from the mirror's copy to start from instead of local storage, by key, taken once. */
  private readonly restored = new Map<string, string>();
  /** The values open now, by key: a copy that arrives later is handed to them. */
  private readonly open = new Map<string, PersistedValue<unknown>>();
  /**
   * False until the mirror's copy has been read and compared with local storage: changes made
   * before are only stored locally, since sending one could replace the copy before it is read.
   * The start then sends what local storage holds that the copy lacks.
   */
  private started: boolean;

  /** `mirror`: where every change of a mirrored key also goes; null for none (a plain browser). */
  constructor(mirror: StorageMirror | null) {
    this.mirror = mirror;
    this.started = mirror === null;
    this.revisions = readRevisions();
    for (const key of MIRRORED_KEYS) this.atStart.set(key, this.storedText(key));
  }

  /** Opens the value kept under `key`, loaded now from local storage (or from the mirror's copy). */
  value<T>(key: string, defaultValue: T | null, options: PersistedValueOptions<T> = {}): PersistedValue<T> {
    return new PersistedValue<T>(this.owner, key, defaultValue, options);
  }

  /** The number of the latest change of `key` known here; undefined when none was counted. */
  revision(key: string): number | undefined {
    return this.revisions[key];
  }

  /** What local storage held for the mirrored `key` when this was made, or null. */
  storedAtStart(key: string): string | null {
    return this.atStart.get(key) ?? null;
  }

  /** The text stored for `key` in local storage now, or null (none, or no storage). */
  storedText(key: string): string | null {
    try {
      return globalThis.localStorage?.getItem(key) ?? null;
    } catch {
      return null;
    }
  }

  /** The texts copied aside in local storage under UNREADABLE_GROUPS_KEY, newest first. */
  localSetAside(): { name: string; savedAt: number; text: string }[] {
    const prefix = `${UNREADABLE_GROUPS_KEY}.`;
    const items: { name: string; savedAt: number; text: string }[] = [];
    try {
      const storage = globalThis.localStorage;
      for (let n = 0; n < storage.length; n++) {
        const key = storage.key(n);
        if (key === null || !key.startsWith(prefix)) continue;
        const savedAt = Number.parseInt(key.slice(prefix.length), 10);
        items.push({ name: key, savedAt: Number.isFinite(savedAt) ? savedAt : 0, text: storage.getItem(key) ?? "" });
      }
    } catch (failure) {
      logWarning("données mises de côté illisibles", failure);
    }
    return items.sort((a, b) => b.savedAt - a.savedAt);
  }

  /**
   * At start: `key` starts from `text`, the mirror's copy numbered `revision`, instead of local
   * storage. An open value takes it now; a value opened later loads it instead of local storage.
   */
  restore(key: string, text: string, revision: number): void {
    this.revisions[key] = revision;
    const value = this.open.get(key);
    if (value === undefined) this.restored.set(key, text);
    else value.restoreFrom(text, this.storedAtStart(key));
  }

  /** At start: the number `key` counts on from, when its text stays as local storage has it. */
  countFrom(key: string, revision: number): void {
    this.revisions[key] = revision;
  }

  /** At start: sends local storage's `text` of `key`, which the mirror's copy lacks, as a new change. */
  resend(key: string, text: string): void {
    this.mirror?.write(key, this.nextRevision(key), text);
  }

  /** Sets aside, through the mirror, a copy of `key` that cannot be used whole. */
  setAside(key: string, text: string): void {
    this.mirror?.setAside(key, text);
  }

  /** Ends the start: the revisions are stored, and every later change goes to the mirror. */
  finishStart(): void {
    this.started = true;
    this.saveRevisions();
  }

  private nextRevision(key: string): number {
    // Past the last exact number the count stays there: the mirror then keeps each change as well,
    // and local storage counts as new as the copy.
    const revision = Math.min((this.revisions[key] ?? 0) + 1, Number.MAX_SAFE_INTEGER);
    this.revisions[key] = revision;
    this.saveRevisions();
    return revision;
  }

  private saveRevisions(): void {
    if (this.mirror === null) return;
    try {
      globalThis.localStorage?.setItem(REVISIONS_KEY, JSON.stringify(this.revisions));
    } catch {
      // Without the numbers in local storage, the mirror's copy counts as newer at the next start,
      // which is right: it is the one that was kept.
    }
  }

  private readonly owner: ValueOwner = {
    opened: (key, value) => {
      this.open.set(key, value);
      const text = this.restored.get(key);
      // Once: a value opened again later (tests) reads local storage as usual.
      this.restored.delete(key);
      return text;
    },
    closed: (key, value) => {
      if (this.open.get(key) === value) this.open.delete(key);
    },
    written: (key, text) => {
      if (this.mirror === null || !this.started || !isMirrored(key)) return;
      this.mirror.write(key, this.nextRevision(key), text ?? "null");
    },
    setAside: (key, text) => this.mirror?.setAside(key, text),
  };
}

// Held as a box, so that providing one and dropping it (tests) are the same kind of change.
const provided = defineAppSingleton("persistence", () => ({ persistence: null as Persistence | null }));

/**
 * Makes `persistence` the one the stores open their values through, before any of them is used.
 * Refused (an exception: a fault of the start's order, not of the data) once one is in use.
 */
export function providePersistence(persistence: Persistence): Persistence {
  const box = provided();
  if (box.persistence !== null && box.persistence !== persistence) {
    throw new Error("persistence already in use: it is provided before any store is opened");
  }
  box.persistence = persistence;
  return persistence;
}

/** The persistence the stores use: the one provided, or else one without a mirror (a plain page, tests). */
export function usePersistence(): Persistence {
  const box = provided();
  box.persistence ??= new Persistence(null);
  return box.persistence;
}
