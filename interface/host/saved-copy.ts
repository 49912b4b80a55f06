// SPDX-License-Identifier: MIT
// The host's durable copy of the stored groups and organizer (MIRRORED_KEYS). Inside the host,
// the persistence facility is made with the mirror below, which sends every change of those values
// to the host, which flushes it to a file of the data folder at once. At start, when local storage
// is empty, unreadable, or older than that copy, the copy is taken instead and the user is told how
// many groups came back. The texts set aside as unreadable are kept by the host as well, for the
// user to export.
import { reactive, readonly } from "vue";
import { defineAppSingleton } from "../app-singleton.ts";
import { isPlainObject } from "../plain-object.ts";
import {
  GROUPS_KEY,
  MIRRORED_KEYS,
  ORGANIZER_KEY,
  readGroups,
  type Persistence,
  type StorageMirror,
} from "../store/index.ts";
import { failureText, invokeHost } from "./bridge.ts";
import { logWarning } from "../log.ts";
import { HostCommand } from "./commands.ts";
import { withinTime } from "./time-limit.ts";

const GROUPS = GROUPS_KEY;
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

// Dropped by tests, so that the next start begins afresh.
const savedCopy = defineAppSingleton("saved copy", () =>
  reactive<SavedCopyState>({
    restoredGroups: null,
    restoreReason: "unreadable",
    notices: [],
    problem: null,
    setAside: [],
  }),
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
  [GROUPS_KEY]: "des groupes",
  [ORGANIZER_KEY]: "de l'organisateur",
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

/** Sends each change to the host, in order, numbered; says on the copy's state when one fails. */
class HostMirror implements StorageMirror {
  write(key: string, revision: number, text: string): void {
    invokeHost(HostCommand.savedCopyWrite, { key, revision, text }).then(
      () => {
        savedCopy().problem = null;
      },
      (failure: unknown) => {
        logWarning(`copie de secours de « ${key} » impossible`, failure);
        savedCopy().problem = `La copie de secours de vos données n'a pas pu être enregistrée (${failureText(failure)}). Vos modifications restent affichées ; gardez l'application ouverte et libérez de la place sur le disque si besoin.`;
      },
    );
  }

  setAside(key: string, text: string): void {
    invokeHost(HostCommand.setAsideWrite, { key, text }).then(
      (answer: unknown) => {
        const name = isPlainObject(answer) && typeof answer["name"] === "string" ? answer["name"] : null;
        const state = savedCopy();
        if (name === null || state.setAside.some((item) => item.name === name)) return;
        state.setAside.unshift({ name, savedAt: Date.now(), text });
      },
      (failure: unknown) => {
        logWarning(`mise de côté de « ${key} » impossible`, failure);
        savedCopy().problem = `Des données illisibles n'ont pas pu être mises de côté sur le disque (${failureText(failure)}).`;
      },
    );
  }
}

/** The mirror that keeps the host's durable copy, for the persistence facility made inside the host. */
export function hostMirror(): StorageMirror {
  return new HostMirror();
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
 * Reads the host's copy and decides, for each mirrored value, where `persistence` starts it from;
 * the stores may have opened their values already, or open them later. Until this ends, changes
 * are kept in local storage only; after, each one goes to the host. To be awaited before the
 * screens are drawn. Without a mirror (a plain browser) it only lists the texts set aside in
 * local storage.
 */
export async function startSavedCopy(persistence: Persistence, waitMs: number = SAVED_COPY_WAIT_MS): Promise<void> {
  const state = savedCopy();
  if (persistence.mirror === null) {
    state.setAside = persistence.localSetAside();
    return;
  }
  let answer: unknown;
  try {
    answer = await withinTime(invokeHost(HostCommand.savedCopyRead), waitMs);
  } catch (failure) {
    logWarning("copie de secours illisible", failure);
    state.problem = `La copie de secours de vos données n'a pas pu être lue (${failureText(failure)}).`;
  }
  const copies = isPlainObject(answer) && isPlainObject(answer["copies"]) ? answer["copies"] : {};
  state.setAside = readSetAside(isPlainObject(answer) ? answer["setAside"] : undefined);
  const notices = hostNotices(answer);

  for (const key of MIRRORED_KEYS) {
    const copy = readCopy(copies[key]);
    const revision = persistence.revision(key);
    const choice = chooseStart(key, persistence.storedAtStart(key), revision, copy);
    if (choice.unusableCopy !== undefined) {
      persistence.setAside(key, choice.unusableCopy);
      notices.push(
        choice.text === undefined
          ? `La copie de secours ${VALUE_NAMES[key]} contenait des données inutilisables : elle a été mise de côté, et les données de l'application sont gardées.`
          : `La copie de secours ${VALUE_NAMES[key]} contenait des données inutilisables : elle a été mise de côté, et seules ses données complètes ont été reprises.`,
      );
      logWarning(`copie de secours de « ${key} » en partie inutilisable, mise de côté`);
    }
    if (choice.text !== undefined && copy !== null) {
      // A copy that is not whole does not set the count: its number may be anything.
      persistence.restore(key, choice.text, choice.unusableCopy === undefined ? copy.revision : (revision ?? 0));
      if (key === GROUPS) {
        const count = (JSON.parse(choice.text) as unknown[]).length;
        if (count > 0) {
          state.restoredGroups = count;
          state.restoreReason = choice.reason ?? "unreadable";
        }
      }
      logWarning(`« ${key} » repris de la copie de secours`);
    } else {
      if (choice.unusableCopy === undefined) persistence.countFrom(key, Math.max(revision ?? 0, copy?.revision ?? 0));
      // Local storage holds a change the copy lacks (its writing failed last time, or a value
      // opened meanwhile wrote its default): sent now.
      const fromLocal = normalized(key, persistence.storedText(key));
      if (fromLocal !== null && fromLocal !== normalized(key, copy?.text ?? null)) persistence.resend(key, fromLocal);
    }
  }
  state.notices = notices;
  persistence.finishStart();
}
