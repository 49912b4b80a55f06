// SPDX-License-Identifier: MIT
// A group saved to a file and read back: its name, participants, forbidden pairings and options.
// Never its draw or the pairs of an earlier one (the draw stays secret, even from the organizer),
// never an identifier, never a token.
//
// The format, version 2, a JSON object:
//   format        "hottelune-groupe"
//   version       2
//   name          the group's name (1 to 60 characters)
//   participants  [{firstName, lastName, email}], at most 15, addresses unique
//   exclusions    [{a, b}]: the addresses of two participants who may not draw each other
//   households    [{name, members}]: a name and the addresses of two or more participants who
//                 never draw each other; a participant is in at most one
//   options       {budget, eventDate, message, avoidPrevious, avoidDepth (1 to 3), noMutual,
//                 singleLoop, inPerson}
// Version 1 had no households and only the first four options; its files are still read, the
// others then off. Members of another name are ignored when reading, so that a later version may
// add some.
//
// `inPerson` (true, written only when on) is a group drawn on this computer: its participants'
// addresses may be empty, their names are then unique, and exclusions and households name such a
// participant by their name as shown instead of an address. A version that does not know it
// refuses such a file at the first empty address, rather than importing it half.
import { isPlainObject } from "../plain-object.ts";
import type { DrawOptions, Group, ParticipantEntry } from "../store/types.ts";
import {
  characterCount,
  displayName,
  hasLoneSurrogate,
  isValidEmail,
  normalizeGroupName,
  normalizeName,
  trimWhiteSpace,
} from "./entry.ts";
import {
  MAX_BUDGET_LENGTH,
  MAX_EMAIL_LENGTH,
  MAX_GROUP_NAME_LENGTH,
  MAX_HOUSEHOLD_NAME_LENGTH,
  MAX_MESSAGE_LENGTH,
  MAX_NAME_LENGTH,
  MAX_PARTICIPANTS,
} from "./limits.ts";
import {
  DUPLICATE_EMAIL_MESSAGE,
  DUPLICATE_NAME_MESSAGE,
  FIRST_NAME_REQUIRED_MESSAGE,
  INVALID_EMAIL_MESSAGE,
} from "./messages.ts";

export const GROUP_FILE_FORMAT = "hottelune-groupe";
export const GROUP_FILE_VERSION = 2;
/** A group of 15 participants with a long message takes a few kilobytes. */
export const MAX_GROUP_FILE_BYTES = 64 * 1024;

export const GROUP_FILE_TOO_LARGE_MESSAGE =
  "Ce fichier est trop volumineux pour être un groupe Hottelune (64 Ko au maximum).";
export const GROUP_FILE_UNREADABLE_MESSAGE = "Ce fichier n'est pas un groupe Hottelune : son contenu est illisible.";
export const GROUP_FILE_NOT_UTF8_MESSAGE =
  "Ce fichier n'est pas un groupe Hottelune : son texte n'est pas en UTF-8 valide.";
export const GROUP_FILE_HALF_CHARACTER_MESSAGE =
  "Ce fichier n'est pas un groupe Hottelune : son texte contient des caractères invalides.";
export const GROUP_FILE_FOREIGN_MESSAGE = "Ce fichier n'est pas un groupe exporté par Hottelune.";
export const GROUP_FILE_NEWER_MESSAGE =
  "Ce groupe a été exporté par une version plus récente de Hottelune : mettez l'application à jour pour l'importer.";

/** A group read from a file, checked by the entry rules, ready to be created. */
export interface GroupFileContent {
  name: string;
  participants: ParticipantEntry[];
  /** Pairs of participants, each by `participantKey`. */
  exclusions: [string, string][];
  /** Names and their members, each by `participantKey`. */
  households: { name: string; members: string[] }[];
  options: DrawOptions;
  /** A group drawn on this computer; absent means off. */
  inPerson?: boolean;
}

/**
 * How a group file names a participant: by the address, or by the name as shown for one without
 * address (in a group drawn on this computer, where names are unique), in lower case.
 */
export function participantKey(participant: Pick<ParticipantEntry, "firstName" | "lastName" | "email">): string {
  return participant.email !== "" ? participant.email : displayName(participant).toLowerCase();
}

export type GroupFileReading = { ok: true; group: GroupFileContent } | { ok: false; message: string };

/** The file's text for `group`, indented for people who open it. */
export function groupFileText(group: Group): string {
  const addresses = new Map(group.participants.map((participant) => [participant.id, fileKey(participant)]));
  const exclusions = group.exclusions.flatMap((exclusion) => {
    const a = addresses.get(exclusion.a);
    const b = addresses.get(exclusion.b);
    return a === undefined || b === undefined ? [] : [{ a, b }];
  });
  const households = (group.households ?? []).flatMap(({ name, members }) => {
    const known = members.flatMap((member) => addresses.get(member) ?? []);
    return known.length >= 2 ? [{ name, members: known }] : [];
  });
  const file = {
    format: GROUP_FILE_FORMAT,
    version: GROUP_FILE_VERSION,
    name: group.name,
    participants: group.participants.map(({ firstName, lastName, email }) => ({ firstName, lastName, email })),
    exclusions,
    households,
    options: {
      budget: group.options.budget,
      eventDate: group.options.eventDate,
      message: group.options.message,
      avoidPrevious: group.options.avoidPrevious,
      avoidDepth: group.options.avoidDepth ?? 1,
      noMutual: group.options.noMutual ?? false,
      singleLoop: group.options.singleLoop ?? false,
      ...(group.inPerson === true && { inPerson: true }),
    },
  };
  return `${JSON.stringify(file, null, 2)}\n`;
}

/** A participant as the file names them: the address, or the name as shown when there is none. */
function fileKey(participant: Pick<ParticipantEntry, "firstName" | "lastName" | "email">): string {
  return participant.email !== "" ? participant.email : displayName(participant);
}

/** A file name for the group: its name without the characters a file name cannot hold. */
export function groupFileName(group: Pick<Group, "name">): string {
  // Control characters and the separators of common systems become hyphens.
  // eslint-disable-next-line no-control-regex -- control characters are exactly what is removed
  const unsafe = /[\u0000-\u001f\u007f/\\:*?"<>|]/g;
  const base = group.name
    .replace(unsafe, "-")
    .replace(/^[.\s]+/, "")
    .trim();
  return `${base === "" ? "groupe" : base}.hottelune.json`;
}

function refuse(message: string): GroupFileReading {
  return { ok: false, message };
}

function isCalendarDate(text: string): boolean {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(text);
  if (match === null) return false;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(Date.UTC(year, month - 1, day));
  return date.getUTCFullYear() === year && date.getUTCMonth() === month - 1 && date.getUTCDate() === day;
}

function readOptions(value: unknown, version: number): DrawOptions | string {
  const refused = "Les options du groupe sont invalides.";
  if (!isPlainObject(value)) return refused;
  const { budget, eventDate, message, avoidPrevious, avoidDepth, noMutual, singleLoop } = value;
  if (typeof budget !== "string") return "Le budget est invalide (un texte est attendu, par exemple « 20 € »).";
  if (budget.length > MAX_BUDGET_LENGTH) return `Le budget est invalide (${MAX_BUDGET_LENGTH} caractères au maximum).`;
  if (typeof eventDate !== "string" || (eventDate !== "" && !isCalendarDate(eventDate))) {
    return "La date de l'échange est invalide (AAAA-MM-JJ attendu).";
  }
  if (typeof message !== "string") return "Le message aux participants est invalide (un texte est attendu).";
  if (message.length > MAX_MESSAGE_LENGTH) {
    return `Le message aux participants est invalide (${MAX_MESSAGE_LENGTH} caractères au maximum).`;
  }
  if (typeof avoidPrevious !== "boolean") return refused;
  if (version < 2) return { budget, eventDate, message, avoidPrevious };
  if (avoidDepth !== 1 && avoidDepth !== 2 && avoidDepth !== 3) {
    return "Le nombre de tirages précédents à éviter est invalide (1, 2 ou 3 attendu).";
  }
  if (typeof noMutual !== "boolean" || typeof singleLoop !== "boolean") return refused;
  return { budget, eventDate, message, avoidPrevious, avoidDepth, noMutual, singleLoop };
}

/** The households of a version 2 file, by addresses of the group; a French sentence on a fault. */
function readHouseholds(value: unknown, addresses: ReadonlySet<string>): GroupFileContent["households"] | string {
  if (!Array.isArray(value)) return "La liste des foyers est absente.";
  const households: GroupFileContent["households"] = [];
  const housed = new Set<string>();
  for (const [index, item] of value.entries()) {
    const where = `Foyer n° ${index + 1} : `;
    if (!isPlainObject(item) || typeof item["name"] !== "string" || !Array.isArray(item["members"])) {
      return `${where}fiche invalide.`;
    }
    const name = normalizeGroupName(item["name"]);
    if (name === "" || name.length > MAX_HOUSEHOLD_NAME_LENGTH) {
      return `${where}nom absent ou trop long (${MAX_HOUSEHOLD_NAME_LENGTH} caractères au maximum).`;
    }
    const members: string[] = [];
    for (const member of item["members"] as unknown[]) {
      if (typeof member !== "string") return `${where}fiche invalide.`;
      const address = trimWhiteSpace(member).toLowerCase();
      if (!addresses.has(address)) return `${where}il nomme une adresse absente du groupe.`;
      if (housed.has(address)) return `${where}une personne y figure alors qu'elle est déjà dans un foyer.`;
      housed.add(address);
      members.push(address);
    }
    if (members.length < 2) return `${where}il faut au moins deux personnes.`;
    households.push({ name, members });
  }
  return households;
}

/**
 * Reads a group file's text. Every part is checked by the rules that apply when the same group
 * is typed in, and any fault refuses the whole file with a French sentence naming it: a group
 * is imported whole or not at all.
 */
export function readGroupFile(text: string): GroupFileReading {
  if (text.length > MAX_GROUP_FILE_BYTES) return refuse(GROUP_FILE_TOO_LARGE_MESSAGE);
  let parsed: unknown;
  // An escape such as "\ud83d" alone gives half a character, which no e-mail and no saved copy
  // can carry: the whole file is refused, as one that is not UTF-8.
  let halves = false;
  try {
    parsed = JSON.parse(text.charCodeAt(0) === 0xfeff ? text.slice(1) : text, (key: string, value: unknown) => {
      if (hasLoneSurrogate(key) || (typeof value === "string" && hasLoneSurrogate(value))) halves = true;
      return value;
    });
  } catch {
    return refuse(GROUP_FILE_UNREADABLE_MESSAGE);
  }
  if (halves) return refuse(GROUP_FILE_HALF_CHARACTER_MESSAGE);
  if (!isPlainObject(parsed) || parsed["format"] !== GROUP_FILE_FORMAT) return refuse(GROUP_FILE_FOREIGN_MESSAGE);
  const version = parsed["version"];
  if (typeof version !== "number" || !Number.isInteger(version) || version < 1)
    return refuse(GROUP_FILE_FOREIGN_MESSAGE);
  if (version > GROUP_FILE_VERSION) return refuse(GROUP_FILE_NEWER_MESSAGE);

  const rawName = parsed["name"];
  const name = typeof rawName === "string" ? normalizeGroupName(rawName) : "";
  if (name === "" || name.length > MAX_GROUP_NAME_LENGTH) {
    return refuse(`Le nom du groupe est absent ou trop long (${MAX_GROUP_NAME_LENGTH} caractères au maximum).`);
  }

  const list = parsed["participants"];
  if (!Array.isArray(list)) return refuse("La liste des participants est absente.");
  if (list.length > MAX_PARTICIPANTS) {
    return refuse(`Ce groupe compte ${list.length} participants : ${MAX_PARTICIPANTS} au maximum.`);
  }
  const inPerson = version >= 2 && isPlainObject(parsed["options"]) && parsed["options"]["inPerson"] === true;

  const participants: ParticipantEntry[] = [];
  // Every participant's key (`participantKey`), which exclusions and households name them by.
  const addresses = new Set<string>();
  for (const [index, item] of list.entries()) {
    const where = `Participant n° ${index + 1} : `;
    if (!isPlainObject(item)) return refuse(`${where}fiche invalide.`);
    const { firstName, lastName, email } = item;
    if (typeof firstName !== "string" || typeof lastName !== "string" || typeof email !== "string") {
      return refuse(`${where}fiche incomplète.`);
    }
    const first = normalizeName(firstName);
    const last = normalizeName(lastName);
    if (first === "") return refuse(where + FIRST_NAME_REQUIRED_MESSAGE);
    if (characterCount(first) > MAX_NAME_LENGTH || characterCount(last) > MAX_NAME_LENGTH) {
      return refuse(`${where}nom trop long (${MAX_NAME_LENGTH} caractères au maximum).`);
    }
    const address = trimWhiteSpace(email).toLowerCase();
    if (address !== "" || !inPerson) {
      if (characterCount(address) > MAX_EMAIL_LENGTH || !isValidEmail(address))
        return refuse(where + INVALID_EMAIL_MESSAGE);
      if (addresses.has(address)) return refuse(where + DUPLICATE_EMAIL_MESSAGE);
    }
    const entry = { firstName: first, lastName: last, email: address };
    const key = participantKey(entry);
    if (address === "" && addresses.has(key)) return refuse(where + DUPLICATE_NAME_MESSAGE);
    addresses.add(key);
    participants.push(entry);
  }

  const pairs = parsed["exclusions"];
  if (!Array.isArray(pairs)) return refuse("La liste des exclusions est absente.");
  const exclusions: [string, string][] = [];
  const joined = new Set<string>();
  for (const [index, item] of pairs.entries()) {
    const where = `Exclusion n° ${index + 1} : `;
    if (!isPlainObject(item) || typeof item["a"] !== "string" || typeof item["b"] !== "string") {
      return refuse(`${where}fiche invalide.`);
    }
    const a = trimWhiteSpace(item["a"]).toLowerCase();
    const b = trimWhiteSpace(item["b"]).toLowerCase();
    if (!addresses.has(a) || !addresses.has(b)) return refuse(`${where}elle nomme une adresse absente du groupe.`);
    if (a === b) return refuse(`${where}elle joint une personne à elle-même.`);
    if (joined.has(`${a}\n${b}`) || joined.has(`${b}\n${a}`)) return refuse(`${where}elle figure deux fois.`);
    joined.add(`${a}\n${b}`);
    exclusions.push([a, b]);
  }

  const households = version < 2 ? [] : readHouseholds(parsed["households"], addresses);
  if (typeof households === "string") return refuse(households);

  const options = readOptions(parsed["options"], version);
  if (typeof options === "string") return refuse(options);
  const group: GroupFileContent = { name, participants, exclusions, households, options };
  if (inPerson) group.inPerson = true;
  return { ok: true, group };
}

/**
 * Reads a group file's bytes: refused unread above the size limit, and refused when they are not
 * UTF-8 text, rather than read with replacement characters in the names.
 */
export function readGroupFileBytes(bytes: Uint8Array): GroupFileReading {
  if (bytes.length > MAX_GROUP_FILE_BYTES) return refuse(GROUP_FILE_TOO_LARGE_MESSAGE);
  let text: string;
  try {
    text = new TextDecoder("utf-8", { fatal: true }).decode(bytes);
  } catch {
    return refuse(GROUP_FILE_NOT_UTF8_MESSAGE);
  }
  return readGroupFile(text);
}

/** The group store operations that an import uses. */
export interface GroupCreating {
  create(name: string): Group;
  find(id: string): Group | undefined;
  addParticipants(id: string, entries: readonly ParticipantEntry[]): number;
  addExclusion(id: string, a: string, b: string): void;
  setOptions(id: string, options: Partial<DrawOptions>): void;
  addHousehold(id: string, name: string, memberIds: readonly string[]): void;
  setInPerson(id: string, inPerson: boolean): void;
}

/**
 * Creates the group read from a file, in one step of the interface (so stored once, whole). It
 * gets new identifiers and no draw.
 */
export function createImportedGroup(store: GroupCreating, content: GroupFileContent): Group {
  const created = store.create(content.name);
  if (content.inPerson === true) store.setInPerson(created.id, true);
  store.addParticipants(created.id, content.participants);
  const ids = new Map(
    (store.find(created.id)?.participants ?? []).map((participant) => [participantKey(participant), participant.id]),
  );
  for (const [a, b] of content.exclusions) {
    const idA = ids.get(a);
    const idB = ids.get(b);
    if (idA !== undefined && idB !== undefined) store.addExclusion(created.id, idA, idB);
  }
  for (const { name, members } of content.households) {
    store.addHousehold(
      created.id,
      name,
      members.flatMap((member) => ids.get(member) ?? []),
    );
  }
  store.setOptions(created.id, content.options);
  return store.find(created.id) ?? created;
}
