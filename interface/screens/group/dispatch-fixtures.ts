// SPDX-License-Identifier: MIT
// Set-up of the tests that involve the draw and its sending: a stored organizer (or none), and
// a dispatch controller whose sending state a test sets by hand while the launch rules behind
// it stay the real ones.
import { reactive } from "vue";
import { vi } from "vitest";
import { resetGroupStoreForTests } from "../../store/index.ts";
import { draw, problem } from "../../draw/index.ts";
import { resetOrganizerStoreForTests } from "../../service/index.ts";

export function freshStores(options: { organizer: boolean }): void {
  if (options.organizer) {
    localStorage.setItem(
      "hottelune.organizer",
      JSON.stringify({ name: "Claire Noël", email: "claire@example.com", token: "jeton-de-test" }),
    );
  }
  resetGroupStoreForTests();
  resetOrganizerStoreForTests();
}

export interface FakeDispatch {
  sending: boolean;
  progress: { done: number; total: number };
  error: string;
  problem: typeof problem;
  draw: typeof draw;
  send: ReturnType<typeof vi.fn>;
}

export function fakeDispatch(): FakeDispatch {
  return reactive({
    sending: false,
    progress: { done: 0, total: 0 },
    error: "",
    problem,
    draw,
    send: vi.fn(async () => {}),
  }) as FakeDispatch;
}

