// SPDX-License-Identifier: MIT
// The host's durable copy of the stored groups and organizer. Inside the host, every change that
// the persisted values write to local storage is also sent to the host, which flushes it to a
// file of the data folder at once. At start, when local storage is empty, unreadable, or older
// than that copy, the copy is taken instead and the user is told how many groups came back. The
// texts set aside as unreadable are kept by the host as well, for the user to export.
import { reactive, readonly } from "vue";
import { defineAppSingleton } from "../app-singleton.ts";
import { isPlainObject } from "../plain-object.ts";
import { UNREADABLE_GROUPS_KEY, readGroups, setStorageMirror, type StorageMirror } from "../store/index.ts";
import { failureText, insideHost, invokeHost } from "./bridge.ts";
import { savedCopyRequest } from "./saved-copy-request.ts";
import { logWarning } from "../log.ts";
import { HostCommand } from "./commands.ts";
import { withinTime } from "./time-limit.ts";

/** The values the host keeps a copy of: the groups, and the organizer (whose token it drops). */
export const SAVED_KEYS = ["hottelune.groups", "hottelune.organizer"] as const;
const GROUPS = SAVED_KEYS[0];
/**
 * The number of each value's latest change, stored in local storage beside the values and in the
 * host's copy: the copy is newer than local storage exactly when its number is higher (local
 * storage lost its latest writes). Counted rather than timed, so that a clock put back cannot
 * make an old copy look new.
 */
export const REVISIONS_KEY = "hottelune.revisions";
/** How long the start waits for the host before going on with local storage alone. */
export const SAVED_COPY_WAIT_MS = 5000;

/** A stored text that could not be read, kept on disk. */
export interface SetAsideItem {
  /** The host's name for it (or the local storage key outside the host). */
  name: string;
  /** When it was set aside, in milliseconds since the epoch. */
  savedAt: number;
  text: string;
}

interface HostCopy {
  revision: number;
  savedAt: number;
  text: string;
}

/** Why the groups were taken from the copy: local storage had nothing readable, or an older change. */
export type RestoreReason = "unreadable" | "older";

export interface SavedCopyState {
  /** The number of groups taken back from the copy at start, shown once; null when none were. */
  restoredGroups: number | null;
  /** Why they were taken back. */
  restoreReason: RestoreReason;
  /** What the start found wrong with the copy itself and did about it, in French, shown once. */
  notices: string[];
  /** What went wrong with the copy, in French, until a later copy succeeds. */
  problem: string | null;
  /** The texts set aside as unreadable, newest first. */
  setAside: SetAsideItem[];
}

// Dropped by tests with the mirror it installed, so that the next start begins afresh.
const savedCopy = defineAppSingleton(
  "saved copy",
  () =>
    reactive<SavedCopyState>({
      restoredGroups: null,
      restoreReason: "unreadable",
      notices: [],
      problem: null,
      setAside: [],
    }),
  () => setStorageMirror(null),
);

/** The durable copy's state, for the screens. */
export function useSavedCopyState(): Readonly<SavedCopyState> {
  return readonly(savedCopy()) as Readonly<SavedCopyState>;
}

/** Hides the notices of the start once the user has read them. */
export function dismissRestoredNotice(): void {
  const state = savedCopy();
  state.restoredGroups = null;
  state.notices = [];
}

/** The names the copy's values go by in the notices. */
const VALUE_NAMES: Record<string, string> = {
  "hottelune.groups": "des groupes",
  "hottelune.organizer": "de l'organisateur",
};

function readCopy(value: unknown): HostCopy | null {
  if (!isPlainObject(value)) return null;
  const { revision, savedAt, text } = value;
  if (typeof revision !== "number" || typeof savedAt !== "number" || typeof text !== "string") return null;
  return { revision, savedAt, text };
}

function readSetAside(value: unknown): SetAsideItem[] {
  if (!Array.isArray(value)) return [];
  return value.flatMap((item: unknown) => {
    if (!isPlainObject(item)) return [];
    const { name, savedAt, text } = item;
    return typeof name === "string" && typeof savedAt === "number" && typeof text === "string"
      ? [{ name, savedAt, text }]
      : [];
  });
}

/** The compact form of a JSON text, or null when it cannot be read as the value of `key`. */
function normalized(key: string, text: string | null): string | null {
  if (text === null || text === "") return null;
  try {
    const parsed: unknown = JSON.parse(text);
    if (key === GROUPS && !Array.isArray(parsed)) return null;
    return JSON.stringify(parsed);
  } catch {
    return null;
  }
}

function readRevisions(): Record<string, number> {
  try {
    const parsed: unknown = JSON.parse(localStorage.getItem(REVISIONS_KEY) ?? "{}");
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

function storedText(key: string): string | null {
  try {
    return localStorage.getItem(key);
  } catch {
    return null;
  }
}

/** What can be used of a parsed value of `key`: its usable part, and whether that is all of it. */
function usablePart(key: string, parsed: unknown): { text: string; whole: boolean } {
  if (key === GROUPS) {
    const groups = readGroups(parsed) ?? [];
    return { text: JSON.stringify(groups), whole: Array.isArray(parsed) && groups.length === parsed.length };
  }
  const whole =
    parsed === null ||
    (isPlainObject(parsed) && typeof parsed["name"] === "string" && typeof parsed["email"] === "string");
  return { text: whole ? JSON.stringify(parsed) : "null", whole };
}

/** Where one value starts from, and what to do with a copy that cannot be used whole. */
export interface StartChoice {
  /** The text to start from instead of local storage; undefined keeps local storage. */
  text?: string;
  /** Why the copy's text is taken. */
  reason?: RestoreReason;
  /** The copy's text, when some of it cannot be used: to be set aside, never to replace data. */
  unusableCopy?: string;
}

/**
 * Which text to start from for one value: the host's copy when local storage has nothing usable
 * or an older change; otherwise local storage. A copy that holds items that cannot be used never
 * replaces readable local data, whatever its count says: only its usable part is taken, and only
 * when local storage has nothing readable.
 */
export function chooseStart(
  key: string,
  local: string | null,
  localRevision: number | undefined,
  copy: HostCopy | null,
): StartChoice {
  if (copy === null) return {};
  let parsed: unknown;
  try {
    parsed = JSON.parse(copy.text);
  } catch {
    return { unusableCopy: copy.text };
  }
  const usable = usablePart(key, parsed);
  const fromLocal = normalized(key, local);
  if (!usable.whole) {
    const empty = usable.text === "[]" || usable.text === "null";
    return fromLocal !== null || empty
      ? { unusableCopy: copy.text }
      : { text: usable.text, reason: "unreadable", unusableCopy: copy.text };
  }
  const fromCopy = usable.text;
  // A copy of no organizer (signed out) has nothing to give back.
  if (fromCopy === "null") return {};
  // An empty list gives nothing back: an unreadable stored text then stays as it is until a
  // change replaces it (and sets it aside).
  if (fromLocal === null) return fromCopy === "[]" ? {} : { text: fromCopy, reason: "unreadable" };
  if (fromLocal === fromCopy) return {};
  return localRevision === undefined || localRevision < copy.revision ? { text: fromCopy, reason: "older" } : {};
}

/** Sends each change to the host, in order, numbered. */
class HostMirror implements StorageMirror {
  private readonly state: SavedCopyState;
  private readonly restored: Map<string, string>;
  private readonly revisions: Record<string, number>;

  constructor(state: SavedCopyState, restored: Map<string, string>, revisions: Record<string, number>) {
    this.state = state;
    this.restored = restored;
    this.revisions = revisions;
  }

  restoredText(key: string): string | undefined {
    const text = this.restored.get(key);
    // Once: a store created again later (tests) reads local storage as usual.
    this.restored.delete(key);
    return text;
  }

  written(key: string, text: string | null): void {
    if (!(SAVED_KEYS as readonly string[]).includes(key)) return;
    // Past the last exact number the count stays there: the host then keeps each change as well,
    // and local storage counts as new as the copy.
    const revision = Math.min((this.revisions[key] ?? 0) + 1, Number.MAX_SAFE_INTEGER);
    this.revisions[key] = revision;
    try {
      localStorage.setItem(REVISIONS_KEY, JSON.stringify(this.revisions));
    } catch {
      // Without the numbers in local storage, the host's copy counts as newer at the next start,
      // which is right: it is the one that was kept.
    }
    this.send(key, revision, text ?? "null");
  }

  send(key: string, revision: number, text: string): void {
    invokeHost(HostCommand.savedCopyWrite, { key, revision, text }).then(
      () => {
        this.state.problem = null;
      },
      (failure: unknown) => {
        logWarning(`copie de secours de « ${key} » impossible`, failure);
        this.state.problem = `La copie de secours de vos données n'a pas pu être enregistrée (${failureText(failure)}). Vos modifications restent affichées ; gardez l'application ouverte et libérez de la place sur le disque si besoin.`;
      },
    );
  }

  setAside(key: string, text: string): void {
    invokeHost(HostCommand.setAsideWrite, { key, text }).then(
      (answer: unknown) => {
        const name = isPlainObject(answer) && typeof answer["name"] === "string" ? answer["name"] : null;
        if (name === null || this.state.setAside.some((item) => item.name === name)) return;
        this.state.setAside.unshift({ name, savedAt: Date.now(), text });
      },
      (failure: unknown) => {
        logWarning(`mise de côté de « ${key} » impossible`, failure);
        this.state.problem = `Des données illisibles n'ont pas pu être mises de côté sur le disque (${failureText(failure)}).`;
      },
    );
  }
}

/**
 * What the host did to its copy while reading it, said as it happened: copies it could not read
 * and set aside, and symbolic links it found in its folder and removed without following them.
 */
function hostNotices(answer: unknown): string[] {
  if (!isPlainObject(answer)) return [];
  const notices: string[] = [];
  const unreadable = answer["unreadable"];
  if (Array.isArray(unreadable)) {
    for (const key of unreadable) {
      if (typeof key !== "string" || VALUE_NAMES[key] === undefined) continue;
      notices.push(
        `La copie de secours ${VALUE_NAMES[key]} n'a pas pu être relue (endommagée, ou écrite par une autre version de Hottelune) : elle a été mise de côté.`,
      );
    }
  }
  const links = answer["replacedLinks"];
  if (Array.isArray(links) && links.length > 0) {
    const names = links.filter((name): name is string => typeof name === "string").join(", ");
    notices.push(
      `Des liens symboliques ont été trouvés dans le dossier de la copie de secours et retirés sans être suivis : ${names}.`,
    );
  }
  return notices;
}

/**
 * Reads the host's copy and decides, for each value, where to start from; then installs the
 * mirror that sends every change to the host. To be awaited before any store is first used.
 * Outside the host it only lists the texts set aside in local storage.
 */
export async function startSavedCopy(waitMs: number = SAVED_COPY_WAIT_MS): Promise<void> {
  const state = savedCopy();
  if (!insideHost()) {
    state.setAside = localSetAside();
    return;
  }
  let answer: unknown;
  try {
    answer = await withinTime(savedCopyRequest(), waitMs);
  } catch (failure) {
    logWarning("copie de secours illisible", failure);
    state.problem = `La copie de secours de vos données n'a pas pu être lue (${failureText(failure)}).`;
  }
  const copies = isPlainObject(answer) && isPlainObject(answer["copies"]) ? answer["copies"] : {};
  state.setAside = readSetAside(isPlainObject(answer) ? answer["setAside"] : undefined);
  const notices = hostNotices(answer);

  const revisions = readRevisions();
  const restored = new Map<string, string>();
  const mirror = new HostMirror(state, restored, revisions);
  for (const key of SAVED_KEYS) {
    const copy = readCopy(copies[key]);
    const local = storedText(key);
    const choice = chooseStart(key, local, revisions[key], copy);
    if (choice.unusableCopy !== undefined) {
      mirror.setAside(key, choice.unusableCopy);
      notices.push(
        choice.text === undefined
          ? `La copie de secours ${VALUE_NAMES[key]} contenait des données inutilisables : elle a été mise de côté, et les données de l'application sont gardées.`
          : `La copie de secours ${VALUE_NAMES[key]} contenait des données inutilisables : elle a été mise de côté, et seules ses données complètes ont été reprises.`,
      );
      logWarning(`copie de secours de « ${key} » en partie inutilisable, mise de côté`);
    }
    if (choice.text !== undefined && copy !== null) {
      restored.set(key, choice.text);
      // A copy that is not whole does not set the count: its number may be anything.
      revisions[key] = choice.unusableCopy === undefined ? copy.revision : (revisions[key] ?? 0);
      if (key === GROUPS) {
        const count = (JSON.parse(choice.text) as unknown[]).length;
        if (count > 0) {
          state.restoredGroups = count;
          state.restoreReason = choice.reason ?? "unreadable";
        }
      }
      logWarning(`« ${key} » repris de la copie de secours`);
    } else {
      const fromLocal = normalized(key, local);
      if (choice.unusableCopy === undefined) revisions[key] = Math.max(revisions[key] ?? 0, copy?.revision ?? 0);
      // Local storage holds a change the copy lacks (its writing failed last time): sent now.
      if (fromLocal !== null && fromLocal !== normalized(key, copy?.text ?? null)) {
        revisions[key] = Math.min((revisions[key] ?? 0) + 1, Number.MAX_SAFE_INTEGER);
        mirror.send(key, revisions[key], fromLocal);
      }
    }
  }
  state.notices = notices;
  try {
    localStorage.setItem(REVISIONS_KEY, JSON.stringify(revisions));
  } catch {
    // Counted again from the host's copy at the next start.
  }
  setStorageMirror(mirror);
}

const LOCAL_SET_ASIDE_PREFIX = `${UNREADABLE_GROUPS_KEY}.`;

/** Outside the host: the texts that the group store copied aside in local storage. */
function localSetAside(): SetAsideItem[] {
  const items: SetAsideItem[] = [];
  try {
    for (let n = 0; n < localStorage.length; n++) {
      const key = localStorage.key(n);
      if (key === null || !key.startsWith(LOCAL_SET_ASIDE_PREFIX)) continue;
      const savedAt = Number.parseInt(key.slice(LOCAL_SET_ASIDE_PREFIX.length), 10);
      items.push({ name: key, savedAt: Number.isFinite(savedAt) ? savedAt : 0, text: localStorage.getItem(key) ?? "" });
    }
  } catch (failure) {
    logWarning("données mises de côté illisibles", failure);
  }
  return items.sort((a, b) => b.savedAt - a.savedAt);
}
