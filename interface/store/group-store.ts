// SPDX-License-Identifier: MIT
// The application's draw groups: the only owner of every Group, kept as one persisted list.
import { reactive, readonly, toRaw } from "vue";
import { defineAppSingleton } from "../app-singleton.ts";
import { GROUPS_KEY, UNREADABLE_GROUPS_KEY, usePersistence } from "./persistence.ts";
import { readGroups, storedGroups } from "./records.ts";
import { applyDrawChange } from "./draw-changes.ts";
import type {
  DrawChange,
  DrawOptions,
  DrawRecord,
  Group,
  PageRecord,
  PageRetirement,
  PageSlot,
  Participant,
  ParticipantEntry,
  SendOutcome,
} from "./types.ts";
import { newId } from "../ids.ts";

export const DEFAULT_GROUP_NAME = "Mon groupe";

/**
 * Every operation is synchronous; each change is shown at once by the screens that read the
 * store and written to storage at the end of the current step. The records handed out are
 * read-only views: they change only through the operations.
 */
export interface GroupStore {
  /** The groups in order of creation. */
  readonly groups: readonly Group[];
  find(id: string): Group | undefined;
  create(name: string): Group;
  remove(id: string): void;
  /**
   * Puts back a group that `remove` took out, as it was (draw and sending state included), at
   * position `at` of the list (its end when the list is now shorter). Nothing happens when a group
   * with that id is in the store.
   */
  restore(group: Group, at: number): void;
  rename(id: string, name: string): void;
  /**
   * Appends the entries whose address is not yet in the group (an empty address, allowed in a
   * group drawn on this computer, is never a repeat); gives the number appended.
   */
  addParticipants(id: string, entries: readonly ParticipantEntry[]): number;
  updateParticipant(id: string, participant: Participant): void;
  removeParticipant(id: string, participantId: string): void;
  addExclusion(id: string, a: string, b: string): void;
  removeExclusion(id: string, exclusionId: string): void;
  setOptions(id: string, options: Partial<DrawOptions>): void;
  closeDraw(id: string): void;
  /**
   * Turns the draw on this computer on or off for a group without a draw. It stays on while a
   * participant has no address, since the e-mail draw could not reach them.
   */
  setInPerson(id: string, inPerson: boolean): void;
  /**
   * Records that a participant of a draw revealed on this computer was shown their receiver at
   * `at`; nothing for another draw or someone outside it.
   */
  recordReveal(id: string, participantId: string, at: number): void;
  /**
   * Keeps what the service said of the receipts of draw `drawId` (participant id → first
   * confirmation), for the participants of that draw only; nothing for another draw, a draw
   * revealed on this computer, or when nothing changed (the group is then not written).
   */
  recordReceipts(id: string, drawId: string, receipts: Readonly<Record<string, number>>): void;
  /** Keeps a new draw of the group (a copy of `draw`), in place of the one it had, if any. */
  recordDraw(id: string, draw: DrawRecord): void;
  /**
   * Keeps what the service said of the e-mails of draw `drawId`, one outcome per participant: a
   * sent e-mail loses its failure text and, when it was the e-mail of change `changeId`, the
   * participant's wait for that change; a failed one keeps its text. Nothing for another draw
   * (closed or replaced while the request was out).
   */
  recordSendResults(id: string, drawId: string, outcomes: readonly SendOutcome[], changeId?: string): void;
  /**
   * Stores a change after the draw (someone leaving or joining, the draw repaired around them),
   * the givers whose receiver changed waiting for the e-mail of change `changeId`. False, and
   * nothing changed, when the group is no longer the one the change was planned on (see
   * `applyDrawChange`).
   */
  recordChange(id: string, change: DrawChange, changeId: string): boolean;
  /**
   * Keeps the pages made for draw `drawId` (participant id → page, for participants of that draw)
   * and the wish lists made for participants of the group that had none; a list already kept
   * stays, and those of people no longer in the group go. Nothing for another draw, a draw
   * revealed on this computer or one without pages.
   */
  recordPages(
    id: string,
    drawId: string,
    pages: Readonly<Record<string, PageRecord>>,
    lists: Readonly<Record<string, PageSlot>>,
  ): void;
  /** Records that the service of draw `drawId` has no pages: the draw's pages are forgotten. */
  recordNoPages(id: string, drawId: string): void;
  /** Gives a participant's page of draw `drawId` its new link (id and key), once replaced. */
  recordPageLink(id: string, drawId: string, participantId: string, pageId: string, key: string): void;
  /**
   * Takes the pages of the given participants out of draw `drawId` and keeps them to be closed on
   * the service for `reason`, until `forgetRetirement`.
   */
  retirePages(id: string, drawId: string, participantIds: readonly string[], reason: PageRetirement["reason"]): void;
  /** Forgets pages the service has closed. */
  forgetRetirement(id: string, drawId: string, pageIds: readonly string[]): void;
  /**
   * Adds a household of the given participants who are in the group and in no household yet,
   * when at least two are; a name of spaces only becomes "Foyer".
   */
  addHousehold(id: string, name: string, memberIds: readonly string[]): void;
  /** Renames a household; a name of spaces only leaves the old one. */
  renameHousehold(id: string, householdId: string, name: string): void;
  removeHousehold(id: string, householdId: string): void;
}

const OPTION_FIELDS = [
  "budget",
  "eventDate",
  "message",
  "avoidPrevious",
  "avoidDepth",
  "noMutual",
  "singleLoop",
] as const;

/** The name of a household typed with nothing in it. */
export const DEFAULT_HOUSEHOLD_NAME = "Foyer";

/** How many closed draws a group keeps: the last one in `previousPairs`, the others before it. */
const KEPT_DRAWS = 3;

function createGroupStore(): {
  store: GroupStore;
  change: (id: string, edit: (group: Group) => boolean) => void;
  stop: () => void;
} {
  const persisted = usePersistence().value<Group[]>(GROUPS_KEY, [], {
    read: readGroups,
    write: storedGroups,
    writeBackOnLoad: true,
    setAsideKey: UNREADABLE_GROUPS_KEY,
  });

  // The list itself stays plain data; screens see it through a reactive, read-only view so that
  // a template or computed that reads any field is redrawn when an operation changes it.
  const rawList = (): Group[] => persisted.value ?? [];
  const list = (): Group[] => reactive(rawList());

  // find() is called often by the screens: an index by id, rebuilt when the list changes shape.
  let indexed: Group[] | null = null;
  let index = new Map<string, Group>();
  let indexedLength = -1;
  function lookup(id: string): Group | undefined {
    const groups = rawList();
    if (indexed !== groups || indexedLength !== groups.length) {
      index = new Map();
      for (const group of groups) if (!index.has(group.id)) index.set(group.id, group);
      indexed = groups;
      indexedLength = groups.length;
    }
    return index.get(id);
  }
  function dropIndex(): void {
    indexed = null;
  }

  /**
   * The one way a group changes: `edit` changes it in place and answers false when it found
   * nothing to change, which is then not written. A change that stops half-way (an exception) is
   * written, so that storage matches what is shown.
   */
  function change(id: string, edit: (group: Group) => boolean): void {
    const raw = lookup(id);
    if (raw === undefined) return;
    let changed = true;
    try {
      changed = edit(reactive<Group>(raw));
    } finally {
      if (changed) persisted.changed();
    }
  }

  const store: GroupStore = {
    get groups() {
      return readonly(list()) as readonly Group[];
    },

    find(id) {
      // rawList() reads the persisted value, so the caller is redrawn after every operation.
      const raw = lookup(id);
      return raw === undefined ? undefined : (readonly(reactive(raw)) as Group);
    },

    create(name) {
      const group: Group = {
        id: newId(),
        name: name.trim() || DEFAULT_GROUP_NAME,
        createdAt: Date.now(),
        participants: [],
        exclusions: [],
        options: { budget: "", eventDate: "", message: "", avoidPrevious: true },
        draw: null,
        previousPairs: null,
      };
      list().push(group);
      dropIndex();
      persisted.changed();
      return readonly(reactive(group)) as Group;
    },

    remove(id) {
      const at = rawList().findIndex((group) => group.id === id);
      if (at < 0) return;
      list().splice(at, 1);
      dropIndex();
      persisted.changed();
    },

    restore(group, at) {
      if (lookup(group.id) !== undefined) return;
      // A copy made of plain data (the caller's view of the group may be a read-only proxy): a
      // group is JSON through and through, as stored.
      const copy = JSON.parse(JSON.stringify(group)) as Group;
      list().splice(Math.min(Math.max(at, 0), rawList().length), 0, copy);
      dropIndex();
      persisted.changed();
    },

    rename(id, name) {
      const trimmed = name.trim();
      if (trimmed === "") return;
      change(id, (group) => {
        if (group.name === trimmed) return false;
        group.name = trimmed;
        return true;
      });
    },

    addParticipants(id, entries) {
      let added = 0;
      change(id, (group) => {
        const addresses = new Set(group.participants.map((participant) => participant.email));
        for (const { firstName, lastName, email } of entries) {
          if (email !== "" && addresses.has(email)) continue;
          if (email !== "") addresses.add(email);
          group.participants.push({ id: newId(), firstName, lastName, email });
          added++;
        }
        return added > 0;
      });
      return added;
    },

    updateParticipant(id, participant) {
      change(id, (group) => {
        const at = group.participants.findIndex((current) => current.id === participant.id);
        if (at < 0) return false;
        // A copy: the caller keeps its record, and the store keeps only the participant's fields.
        const { firstName, lastName, email } = participant;
        group.participants[at] = { id: participant.id, firstName, lastName, email };
        return true;
      });
    },

    removeParticipant(id, participantId) {
      change(id, (group) => {
        if (!group.participants.some((participant) => participant.id === participantId)) return false;
        // Filtered from the plain arrays: a reactive array's filter() hands back proxies, which
        // would then sit inside the stored records.
        group.participants = toRaw(group.participants).filter((participant) => participant.id !== participantId);
        group.exclusions = toRaw(group.exclusions).filter(
          (exclusion) => exclusion.a !== participantId && exclusion.b !== participantId,
        );
        // A household keeps its other members, and goes once fewer than two are left.
        if (group.households !== undefined) {
          group.households = toRaw(group.households).flatMap((household) => {
            const members = household.members.filter((member) => member !== participantId);
            if (members.length === household.members.length) return [household];
            return members.length >= 2 ? [{ ...household, members }] : [];
          });
        }
        return true;
      });
    },

    addExclusion(id, a, b) {
      if (a === b) return;
      change(id, (group) => {
        const joined = group.exclusions.some(
          (exclusion) => (exclusion.a === a && exclusion.b === b) || (exclusion.a === b && exclusion.b === a),
        );
        if (joined) return false;
        group.exclusions.push({ id: newId(), a, b });
        return true;
      });
    },

    removeExclusion(id, exclusionId) {
      change(id, (group) => {
        const at = group.exclusions.findIndex((exclusion) => exclusion.id === exclusionId);
        if (at < 0) return false;
        group.exclusions.splice(at, 1);
        return true;
      });
    },

    setOptions(id, fields) {
      change(id, (group) => {
        const options: DrawOptions = { ...group.options };
        const target = options as unknown as Record<string, unknown>;
        for (const field of OPTION_FIELDS) {
          const value = fields[field];
          if (value !== undefined) target[field] = value;
        }
        // A new record in the stored field order, as the options card expects to be notified of.
        const next: DrawOptions = {
          budget: options.budget,
          eventDate: options.eventDate,
          message: options.message,
          avoidPrevious: options.avoidPrevious,
        };
        if (options.avoidDepth !== undefined) next.avoidDepth = options.avoidDepth;
        if (options.noMutual !== undefined) next.noMutual = options.noMutual;
        if (options.singleLoop !== undefined) next.singleLoop = options.singleLoop;
        group.options = next;
        return true;
      });
    },

    closeDraw(id) {
      change(id, (group) => {
        if (group.draw === null) return false;
        if (group.previousPairs !== null) {
          group.earlierPairs = [toRaw(group.previousPairs), ...toRaw(group.earlierPairs ?? [])].slice(
            0,
            KEPT_DRAWS - 1,
          );
        }
        group.previousPairs = group.draw.pairs;
        group.draw = null;
        return true;
      });
    },

    setInPerson(id, inPerson) {
      change(id, (group) => {
        if (group.draw !== null || (group.inPerson === true) === inPerson) return false;
        if (!inPerson && group.participants.some((participant) => participant.email === "")) return false;
        if (inPerson) group.inPerson = true;
        else delete group.inPerson;
        return true;
      });
    },

    recordReveal(id, participantId, at) {
      change(id, (group) => {
        const reveals = group.draw?.reveals;
        if (reveals === undefined || !(participantId in group.draw!.pairs)) return false;
        reveals[participantId] = [...toRaw(reveals[participantId] ?? []), at];
        return true;
      });
    },

    recordReceipts(id, drawId, receipts) {
      change(id, (group) => {
        const draw = group.draw;
        if (draw === null || draw.id !== drawId || draw.reveals !== undefined) return false;
        const kept: Record<string, number> = {};
        for (const participantId of Object.keys(draw.pairs)) {
          const at = receipts[participantId];
          if (at !== undefined) kept[participantId] = at;
        }
        const before = draw.receipts;
        if (
          before !== undefined &&
          Object.keys(before).length === Object.keys(kept).length &&
          Object.entries(kept).every(([participantId, at]) => before[participantId] === at)
        ) {
          return false;
        }
        draw.receipts = kept;
        return true;
      });
    },

    recordDraw(id, draw) {
      // A copy made of plain data: the caller keeps its record, and the store its own.
      const record = JSON.parse(JSON.stringify(draw)) as DrawRecord;
      change(id, (group) => {
        group.draw = record;
        return true;
      });
    },

    recordSendResults(id, drawId, outcomes, changeId) {
      change(id, (group) => {
        const draw = group.draw;
        if (draw === null || draw.id !== drawId) return false;
        for (const outcome of outcomes) {
          const participantId = outcome.participantId;
          if (outcome.sent) {
            draw.status[participantId] = "sent";
            delete draw.errors[participantId];
            const changed = draw.changed;
            if (changeId !== undefined && changed !== undefined && changed[participantId] === changeId) {
              delete changed[participantId];
              if (Object.keys(changed).length === 0) delete draw.changed;
            }
          } else {
            draw.status[participantId] = "failed";
            draw.errors[participantId] = outcome.error;
          }
        }
        return true;
      });
    },

    recordPages(id, drawId, pages, lists) {
      change(id, (group) => {
        const draw = group.draw;
        if (draw === null || draw.id !== drawId || draw.reveals !== undefined || draw.noPages === true) return false;
        let changed = false;
        const kept = { ...toRaw(draw.pages ?? {}) };
        for (const [participantId, page] of Object.entries(pages)) {
          if (!(participantId in draw.pairs)) continue;
          kept[participantId] = { ...page, thread: { ...page.thread }, marks: { ...page.marks } };
          changed = true;
        }
        const members = new Set(group.participants.map((participant) => participant.id));
        // The list of someone no longer in the group goes: its keys would serve nobody.
        const keptLists = Object.fromEntries(
          Object.entries(toRaw(group.lists ?? {})).filter(([participantId]) => members.has(participantId)),
        );
        if (Object.keys(keptLists).length !== Object.keys(group.lists ?? {}).length) changed = true;
        for (const [participantId, list] of Object.entries(lists)) {
          if (!members.has(participantId) || keptLists[participantId] !== undefined) continue;
          keptLists[participantId] = { ...list };
          changed = true;
        }
        if (!changed) return false;
        draw.pages = kept;
        if (Object.keys(keptLists).length > 0) group.lists = keptLists;
        else delete group.lists;
        return true;
      });
    },

    recordChange(id, drawChange, changeId) {
      let applied = false;
      change(id, (group) => (applied = applyDrawChange(group, drawChange, changeId)));
      return applied;
    },

    recordNoPages(id, drawId) {
      change(id, (group) => {
        const draw = group.draw;
        if (draw === null || draw.id !== drawId || draw.noPages === true) return false;
        draw.noPages = true;
        delete draw.pages;
        return true;
      });
    },

    recordPageLink(id, drawId, participantId, pageId, key) {
      change(id, (group) => {
        const page = group.draw?.id === drawId ? group.draw.pages?.[participantId] : undefined;
        if (page === undefined) return false;
        page.id = pageId;
        page.key = key;
        return true;
      });
    },

    retirePages(id, drawId, participantIds, reason) {
      change(id, (group) => {
        const draw = group.draw;
        if (draw === null || draw.id !== drawId || draw.pages === undefined) return false;
        const pages: string[] = [];
        for (const participantId of participantIds) {
          const page = draw.pages[participantId];
          if (page === undefined) continue;
          pages.push(page.id);
          delete draw.pages[participantId];
        }
        if (pages.length === 0) return false;
        if (Object.keys(draw.pages).length === 0) delete draw.pages;
        group.retiring = [...toRaw(group.retiring ?? []), { drawId, pages, reason }];
        return true;
      });
    },

    forgetRetirement(id, drawId, pageIds) {
      change(id, (group) => {
        const before = toRaw(group.retiring ?? []);
        const done = new Set(pageIds);
        const after = before
          .map((retirement) =>
            retirement.drawId === drawId
              ? { ...retirement, pages: retirement.pages.filter((page) => !done.has(page)) }
              : retirement,
          )
          .filter((retirement) => retirement.pages.length > 0);
        const same =
          after.length === before.length && after.every((r, i) => r.pages.length === before[i]!.pages.length);
        if (same) return false;
        if (after.length > 0) group.retiring = after;
        else delete group.retiring;
        return true;
      });
    },

    addHousehold(id, name, memberIds) {
      change(id, (group) => {
        const present = new Set(group.participants.map((participant) => participant.id));
        const housed = new Set((group.households ?? []).flatMap((household) => household.members));
        const members = [...new Set(memberIds)].filter((member) => present.has(member) && !housed.has(member));
        if (members.length < 2) return false;
        const household = { id: newId(), name: name.trim() || DEFAULT_HOUSEHOLD_NAME, members };
        group.households = [...toRaw(group.households ?? []), household];
        return true;
      });
    },

    renameHousehold(id, householdId, name) {
      const trimmed = name.trim();
      if (trimmed === "") return;
      change(id, (group) => {
        const household = group.households?.find((current) => current.id === householdId);
        if (household === undefined || household.name === trimmed) return false;
        household.name = trimmed;
        return true;
      });
    },

    removeHousehold(id, householdId) {
      change(id, (group) => {
        const households = toRaw(group.households ?? []);
        if (!households.some((household) => household.id === householdId)) return false;
        group.households = households.filter((household) => household.id !== householdId);
        return true;
      });
    },
  };

  return { store, change, stop: () => persisted.stop() };
}

// Dropped by tests after writing what is pending, so that the next use loads afresh.
const groupStore = defineAppSingleton("group store", createGroupStore, ({ stop }) => stop());

/** The application's one group store, created and loaded on first use. */
export function useGroupStore(): GroupStore {
  return groupStore().store;
}

/**
 * For tests only: changes a group of the application's store in place, then shows and stores it,
 * to arrange what no operation makes in a few steps (a past draw, data stored by an older
 * version). The application changes groups only through the operations.
 */
export function editGroupForTests(id: string, edit: (group: Group) => void): void {
  groupStore().change(id, (group) => {
    edit(group);
    return true;
  });
}
