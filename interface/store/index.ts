// SPDX-License-Identifier: MIT
// The group store and the persisted-value facility, with the stored shapes of groups. It may
// import Vue and the root helpers (ids.ts, log.ts, plain-object.ts, app-singleton.ts), nothing of
// the domain, the host, the service, the sending or the screens: they all build on it.
export type {
  DrawOptions,
  DrawRecord,
  Exclusion,
  Group,
  Household,
  Pairs,
  Participant,
  ParticipantEntry,
  SendStatus,
} from "./types.ts";
export { PersistedValue, type PersistedValueOptions } from "./persisted-value.ts";
export {
  DEFAULT_GROUP_NAME,
  DEFAULT_HOUSEHOLD_NAME,
  GROUPS_KEY,
  UNREADABLE_GROUPS_KEY,
  useGroupStore,
  type GroupStore,
} from "./group-store.ts";
export { readGroups } from "./records.ts";
export { setStorageMirror, storageMirror, type StorageMirror } from "./storage-mirror.ts";
