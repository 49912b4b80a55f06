// SPDX-License-Identifier: MIT
// Reading stored groups back, and the stored shape of a group. A record is taken only when every
// one of its fields is there with its type: a group that lacks a field is never half-used.
import { isPlainObject } from "../plain-object.ts";
import type {
  DrawOptions,
  DrawRecord,
  Exclusion,
  Group,
  Household,
  PageRecord,
  PageRetirement,
  PageSlot,
  Pairs,
  Participant,
  SendStatus,
} from "./types.ts";

const isText = (value: unknown): value is string => typeof value === "string";
const isTime = (value: unknown): value is number => typeof value === "number" && Number.isFinite(value);
const isStatus = (value: unknown): value is SendStatus => value === "pending" || value === "sent" || value === "failed";

function readTextMap<V extends string | number>(
  value: unknown,
  accept: (member: unknown) => member is V,
): Record<string, V> | null {
  if (!isPlainObject(value)) return null;
  const map: Record<string, V> = {};
  for (const [name, member] of Object.entries(value)) {
    if (!accept(member)) return null;
    map[name] = member;
  }
  return map;
}

function readList<V>(value: unknown, readOne: (item: unknown) => V | null): V[] | null {
  if (!Array.isArray(value)) return null;
  const list: V[] = [];
  for (const item of value) {
    const record = readOne(item);
    if (record === null) return null;
    list.push(record);
  }
  return list;
}

function readParticipant(value: unknown): Participant | null {
  if (!isPlainObject(value)) return null;
  const { id, firstName, lastName, email } = value;
  if (!isText(id) || !isText(firstName) || !isText(lastName) || !isText(email)) return null;
  return { id, firstName, lastName, email };
}

function readExclusion(value: unknown): Exclusion | null {
  if (!isPlainObject(value)) return null;
  const { id, a, b } = value;
  if (!isText(id) || !isText(a) || !isText(b)) return null;
  return { id, a, b };
}

function readHousehold(value: unknown): Household | null {
  if (!isPlainObject(value)) return null;
  const { id, name } = value;
  const members = readList(value.members, (member) => (isText(member) ? member : null));
  if (!isText(id) || !isText(name) || members === null) return null;
  return { id, name, members };
}

const isDepth = (value: unknown): value is number => value === 1 || value === 2 || value === 3;

function readOptions(value: unknown): DrawOptions | null {
  if (!isPlainObject(value)) return null;
  const { budget, eventDate, message, avoidPrevious, avoidDepth, noMutual, singleLoop } = value;
  if (!isText(budget) || !isText(eventDate) || !isText(message) || typeof avoidPrevious !== "boolean") {
    return null;
  }
  const options: DrawOptions = { budget, eventDate, message, avoidPrevious };
  // The draw rules added later: absent in groups stored before them, which keep them off.
  if (avoidDepth !== undefined) {
    if (!isDepth(avoidDepth)) return null;
    options.avoidDepth = avoidDepth;
  }
  for (const [field, flag] of [
    ["noMutual", noMutual],
    ["singleLoop", singleLoop],
  ] as const) {
    if (flag === undefined) continue;
    if (typeof flag !== "boolean") return null;
    options[field] = flag;
  }
  return options;
}

function readSlot(value: unknown): PageSlot | null {
  if (!isPlainObject(value)) return null;
  const { id, key, write } = value;
  return isText(id) && isText(key) && isText(write) ? { id, key, write } : null;
}

function readPage(value: unknown): PageRecord | null {
  if (!isPlainObject(value)) return null;
  const { id, key, notify, receiver } = value;
  const thread = readSlot(value.thread);
  const marks = readSlot(value.marks);
  if (!isText(id) || !isText(key) || !isText(notify) || !isText(receiver) || thread === null || marks === null) {
    return null;
  }
  return { id, key, notify, receiver, thread, marks };
}

/** A map of records read by `readOne`, or null when the map or any record cannot be read. */
function readRecordMap<V>(value: unknown, readOne: (item: unknown) => V | null): Record<string, V> | null {
  if (!isPlainObject(value)) return null;
  const map: Record<string, V> = {};
  for (const [name, member] of Object.entries(value)) {
    const record = readOne(member);
    if (record === null) return null;
    map[name] = record;
  }
  return map;
}

function readRetirement(value: unknown): PageRetirement | null {
  if (!isPlainObject(value)) return null;
  const { drawId, reason } = value;
  const pages = readList(value.pages, (page) => (isText(page) ? page : null));
  if (!isText(drawId) || pages === null || (reason !== "left" && reason !== "redrawn")) return null;
  return { drawId, pages, reason };
}

function readDraw(value: unknown): DrawRecord | null {
  if (!isPlainObject(value)) return null;
  const { id, at } = value;
  const pairs = readTextMap(value.pairs, isText);
  const status = readTextMap(value.status, isStatus);
  const errors = readTextMap(value.errors, isText);
  if (!isText(id) || !isTime(at) || pairs === null || status === null || errors === null) return null;
  const record: DrawRecord = { id, at, pairs, status, errors };
  // Newer than the first stored draws: absent from those, and a marker that cannot be read only
  // costs a participant the word that their receiver changed.
  const changed = value.changed === undefined ? null : readTextMap(value.changed, isText);
  if (changed !== null && Object.keys(changed).length > 0) record.changed = changed;
  // Newer still, and only a number told to the organizer: one that cannot be read is left out.
  const { changeMails } = value;
  if (typeof changeMails === "number" && Number.isSafeInteger(changeMails) && changeMails > 0) {
    record.changeMails = changeMails;
  }
  // Whether the draw was revealed in person must be read whole: a draw taken for an e-mail draw
  // would be offered for sending, and lost reveal times would let someone see a result unseen.
  if (value.reveals !== undefined) {
    const reveals = readReveals(value.reveals);
    if (reveals === null) return null;
    record.reveals = reveals;
  }
  // Newer still, and only what a service said: one that cannot be read is as if never said.
  const receipts = value.receipts === undefined ? null : readTextMap(value.receipts, isTime);
  if (receipts !== null) record.receipts = receipts;
  // Newer still. Pages that cannot be read are left out: their links still open the pages, and
  // the draw's next sending makes new ones.
  const pages = value.pages === undefined ? null : readRecordMap(value.pages, readPage);
  if (pages !== null && Object.keys(pages).length > 0) record.pages = pages;
  if (value.noPages === true) record.noPages = true;
  return record;
}

function readReveals(value: unknown): Record<string, number[]> | null {
  if (!isPlainObject(value)) return null;
  const reveals: Record<string, number[]> = {};
  for (const [name, times] of Object.entries(value)) {
    const list = readList(times, (time) => (isTime(time) ? time : null));
    if (list === null) return null;
    reveals[name] = list;
  }
  return reveals;
}

function readGroup(value: unknown): Group | null {
  if (!isPlainObject(value)) return null;
  const { id, name, createdAt } = value;
  const participants = readList(value.participants, readParticipant);
  const exclusions = readList(value.exclusions, readExclusion);
  const options = readOptions(value.options);
  const draw = value.draw === null ? null : readDraw(value.draw);
  const previousPairs: Pairs | null = value.previousPairs === null ? null : readTextMap(value.previousPairs, isText);
  if (!isText(id) || !isText(name) || !isTime(createdAt) || participants === null) return null;
  if (exclusions === null || options === null) return null;
  if (draw === null && value.draw !== null) return null;
  if (previousPairs === null && value.previousPairs !== null) return null;
  const group: Group = { id, name, createdAt, participants, exclusions, options, draw, previousPairs };
  if (value.households !== undefined) {
    const households = readList(value.households, readHousehold);
    if (households === null) return null;
    group.households = households;
  }
  if (value.earlierPairs !== undefined) {
    const earlierPairs = readList(value.earlierPairs, (pairs) => readTextMap(pairs, isText));
    if (earlierPairs === null) return null;
    group.earlierPairs = earlierPairs;
  }
  if (value.inPerson !== undefined) {
    if (typeof value.inPerson !== "boolean") return null;
    if (value.inPerson) group.inPerson = true;
  }
  // Newer than every field above, and left out when unreadable: a list that cannot be read is
  // made again at the next sending with pages, and a page left open only keeps showing its draw.
  const lists = value.lists === undefined ? null : readRecordMap(value.lists, readSlot);
  if (lists !== null && Object.keys(lists).length > 0) group.lists = lists;
  const retiring = value.retiring === undefined ? null : readList(value.retiring, readRetirement);
  if (retiring !== null && retiring.length > 0) group.retiring = retiring;
  return group;
}

/** The complete groups of a parsed stored value, or null when it is not a list at all. */
export function readGroups(parsed: unknown): Group[] | null {
  if (!Array.isArray(parsed)) return null;
  const groups: Group[] = [];
  for (const item of parsed) {
    const group = readGroup(item);
    if (group !== null) groups.push(group);
  }
  return groups;
}

/**
 * The stored shape of the groups: only their own fields, members in the stored order. The draw
 * rules and the draw on this computer, added later, are written only when in use, so that a group
 * that uses none is stored as before them.
 */
export function storedGroups(groups: readonly Group[]): unknown {
  return groups.map((group) => ({
    id: group.id,
    name: group.name,
    createdAt: group.createdAt,
    participants: group.participants.map(({ id, firstName, lastName, email }) => ({ id, firstName, lastName, email })),
    exclusions: group.exclusions.map(({ id, a, b }) => ({ id, a, b })),
    options: {
      budget: group.options.budget,
      eventDate: group.options.eventDate,
      message: group.options.message,
      avoidPrevious: group.options.avoidPrevious,
      ...((group.options.avoidDepth ?? 1) !== 1 && { avoidDepth: group.options.avoidDepth }),
      ...(group.options.noMutual === true && { noMutual: true }),
      ...(group.options.singleLoop === true && { singleLoop: true }),
    },
    draw:
      group.draw === null
        ? null
        : {
            id: group.draw.id,
            at: group.draw.at,
            pairs: group.draw.pairs,
            status: group.draw.status,
            errors: group.draw.errors,
            ...(group.draw.changed !== undefined && Object.keys(group.draw.changed).length > 0
              ? { changed: group.draw.changed }
              : {}),
            ...(group.draw.changeMails !== undefined && { changeMails: group.draw.changeMails }),
            ...(group.draw.reveals !== undefined && { reveals: group.draw.reveals }),
            ...(group.draw.receipts !== undefined && { receipts: group.draw.receipts }),
            ...(group.draw.pages !== undefined &&
              Object.keys(group.draw.pages).length > 0 && { pages: group.draw.pages }),
            ...(group.draw.noPages === true && { noPages: true }),
          },
    previousPairs: group.previousPairs,
    ...((group.households?.length ?? 0) > 0 && {
      households: group.households!.map(({ id, name, members }) => ({ id, name, members: [...members] })),
    }),
    ...((group.earlierPairs?.length ?? 0) > 0 && { earlierPairs: group.earlierPairs }),
    ...(group.inPerson === true && { inPerson: true }),
    ...(group.lists !== undefined && Object.keys(group.lists).length > 0 && { lists: group.lists }),
    ...((group.retiring?.length ?? 0) > 0 && { retiring: group.retiring }),
  }));
}
