// SPDX-License-Identifier: MIT
// A stand-in for the organizer store in component tests: the same state and operations, with the
// service calls replaced by spies whose answers each test chooses.
import { reactive } from "vue";
import { vi } from "vitest";

export interface FakeOrganizer {
  name: string;
  email: string;
  token: string;
}

export interface FakeOrganizerStore {
  organizer: FakeOrganizer | null;
  pending: { name: string; email: string } | null;
  busy: boolean;
  readonly isVerified: boolean;
  sessionOnly: boolean;
  requestCode: ReturnType<typeof vi.fn<(name: string, email: string) => Promise<void>>>;
  verify: ReturnType<typeof vi.fn<(code: string) => Promise<void>>>;
  rename: ReturnType<typeof vi.fn<(name: string) => void>>;
  signOut: ReturnType<typeof vi.fn<() => void>>;
}

/** A store whose requests succeed at once unless a test gives the spies other answers. */
export function fakeOrganizerStore(organizer: FakeOrganizer | null = null): FakeOrganizerStore {
  const store: FakeOrganizerStore = reactive({
    organizer,
    pending: null,
    busy: false,
    sessionOnly: false,
    get isVerified(): boolean {
      return store.organizer !== null && store.organizer.token !== "";
    },
    requestCode: vi.fn(async (name: string, email: string) => {
      store.pending = { name, email };
    }),
    verify: vi.fn(async () => {
      if (store.pending === null) return;
      store.organizer = { name: store.pending.name, email: store.pending.email, token: "t" };
      store.pending = null;
    }),
    rename: vi.fn((name: string) => {
      if (store.organizer) store.organizer = { ...store.organizer, name: name.trim() };
    }),
    signOut: vi.fn(() => {
      store.organizer = null;
      store.pending = null;
    }),
  }) as FakeOrganizerStore;
  return store;
}
