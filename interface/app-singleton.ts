// SPDX-License-Identifier: MIT
// The one way to make an application-wide object (the persistence facility, the group store, the organizer store, the
// dispatch controller, the update state, the device identity, the saved copy's state, whether the
// organizer was told that their verification lasts for the session only): its module keeps the
// function that defineAppSingleton gives, which creates the object on first use and gives the
// same one for the rest of the run, and exports the functions built on it (`useGroupStore()`,
// `startDeviceIdentity()`…). Importing a module creates nothing, and tests start afresh through
// one hook, resetAppSingletonsForTests().

/** Every application-wide object, by the name that tests use to drop one. */
export type AppSingletonName =
  | "persistence"
  | "group store"
  | "organizer store"
  | "dispatch controller"
  | "update state"
  | "device identity"
  | "saved copy"
  | "session notice"
  | "deleted group";

interface Entry {
  drop(): void;
}

// By name, so that a module evaluated again (the development server's hot reload) replaces its
// own entry instead of adding a second one.
const entries = new Map<AppSingletonName, Entry>();

/**
 * Defines the application-wide object `name`. The returned function calls `create` the first
 * time and gives that same object afterwards. `release`, when given, runs when tests drop the
 * object (to write what is pending, or stop what it started).
 */
export function defineAppSingleton<T>(name: AppSingletonName, create: () => T, release?: (value: T) => void): () => T {
  let held: { value: T } | null = null;
  entries.set(name, {
    drop() {
      const dropped = held;
      held = null;
      if (dropped !== null) release?.(dropped.value);
    },
  });
  return () => {
    held ??= { value: create() };
    return held.value;
  };
}

/**
 * Drops the application-wide objects named (all of them when no name is given), so that their
 * next use creates them afresh, as a new start of the application would. The test setup drops
 * all of them after every test; a test that restarts one part names it.
 */
export function resetAppSingletonsForTests(...names: AppSingletonName[]): void {
  // In the reverse order of definition: an object is dropped before those it was built on.
  const chosen = names.length === 0 ? [...entries.keys()].reverse() : names;
  for (const name of chosen) entries.get(name)?.drop();
}
