// SPDX-License-Identifier: MIT
// The group deleted last, offered back for a few seconds: a confirmed deletion is still one
// click too far when it was the wrong group.
import { reactive, readonly } from "vue";
import { defineAppSingleton } from "../app-singleton.ts";
import type { Group, GroupStore } from "../store/index.ts";

/** How long the notice offers to undo a deletion. */
export const UNDO_DELETION_MS = 10_000;

interface DeletedGroupState {
  /** The deleted group as it was, or null when there is nothing to undo. */
  group: Group | null;
  /** Its place in the list of groups. */
  at: number;
}

const deletedGroup = defineAppSingleton(
  "deleted group",
  () => ({ state: reactive<DeletedGroupState>({ group: null, at: 0 }), timer: 0 as ReturnType<typeof setTimeout> | 0 }),
  (held) => clearTimeout(held.timer),
);

/** What the notice shows. */
export function useDeletedGroup(): Readonly<DeletedGroupState> {
  return readonly(deletedGroup().state) as Readonly<DeletedGroupState>;
}

/** Removes the group from the store and offers it back for UNDO_DELETION_MS. */
export function deleteGroupWithUndo(store: GroupStore, group: Group): void {
  const held = deletedGroup();
  const at = store.groups.findIndex((candidate) => candidate.id === group.id);
  if (at < 0) return;
  // Kept as plain data: the store's own record leaves the store with the group.
  held.state.group = JSON.parse(JSON.stringify(group)) as Group;
  held.state.at = at;
  store.remove(group.id);
  clearTimeout(held.timer);
  held.timer = setTimeout(forgetDeletedGroup, UNDO_DELETION_MS);
}

/** Puts the deleted group back where it was; answers its id, or null when there was none. */
export function undoDeletion(store: GroupStore): string | null {
  const held = deletedGroup();
  const group = held.state.group;
  if (group === null) return null;
  store.restore(group, held.state.at);
  forgetDeletedGroup();
  return group.id;
}

/** Ends the offer. */
export function forgetDeletedGroup(): void {
  const held = deletedGroup();
  clearTimeout(held.timer);
  held.state.group = null;
}
