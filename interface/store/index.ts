// SPDX-License-Identifier: MIT
// The group store and the persistence facility (every stored key, named in keys.ts, the revisions
// of the mirrored ones and their mirror) with its persisted values, and the stored shapes of
// groups. It may import Vue and the root helpers (ids.ts, log.ts, plain-object.ts,
// app-singleton.ts), nothing of the domain, the host, the service, the sending or the screens:
// they all build on it.
export type {
  DrawChange,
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
  ParticipantEntry,
  SendOutcome,
  SendStatus,
} from "./types.ts";
export { PersistedValue, type PersistedValueOptions } from "./persisted-value.ts";
export { DEVICE_KEY, GROUPS_KEY, MIRRORED_KEYS, ORGANIZER_KEY, REVISIONS_KEY, UNREADABLE_GROUPS_KEY } from "./keys.ts";
export { Persistence, providePersistence, usePersistence, type StorageMirror } from "./persistence.ts";
export { DEFAULT_GROUP_NAME, DEFAULT_HOUSEHOLD_NAME, useGroupStore, type GroupStore } from "./group-store.ts";
export { readGroups } from "./records.ts";
