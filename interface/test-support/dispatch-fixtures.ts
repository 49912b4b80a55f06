// SPDX-License-Identifier: MIT
// Set-up of the tests that involve the draw and its sending: a stored organizer (or none), and
// a dispatch controller whose sending state a test sets by hand while the launch rules behind
// it stay the real ones.
import { reactive } from "vue";
import { vi } from "vitest";
// The controller's own module, not the sending index that the screen tests replace.
import { useDispatchController, type DispatchController } from "../sending/dispatch.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

export function freshStores(options: { organizer: boolean }): void {
  if (options.organizer) {
    localStorage.setItem(
      "hottelune.organizer",
      JSON.stringify({ name: "Claire Noël", email: "claire@example.com", token: "jeton-de-test" }),
    );
  }
  resetAppSingletonsForTests("group store", "organizer store");
}

export interface FakeDispatch {
  sending: boolean;
  progress: { done: number; total: number };
  error: string;
  problem: DispatchController["problem"];
  draw: DispatchController["draw"];
  drawInPerson: DispatchController["drawInPerson"];
  send: ReturnType<typeof vi.fn>;
}

export function fakeDispatch(): FakeDispatch {
  resetAppSingletonsForTests("dispatch controller");
  const real = useDispatchController();
  return reactive({
    sending: false,
    progress: { done: 0, total: 0 },
    error: "",
    problem: (group) => real.problem(group),
    draw: (group) => real.draw(group),
    drawInPerson: (group) => real.drawInPerson(group),
    send: vi.fn(async () => {}),
  }) as FakeDispatch;
}
