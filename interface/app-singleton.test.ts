// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { resetAppSingletonsForTests } from "./app-singleton.ts";
import { markSessionNoticeTold, sessionNoticeTold } from "./screens/session-notice.ts";
import { useDispatchController } from "./sending/index.ts";
import { GROUPS_KEY, useGroupStore } from "./store/index.ts";

describe("application-wide objects", () => {
  it("are made once, then dropped by name or all together", () => {
    const controller = useDispatchController();
    expect(useDispatchController()).toBe(controller);
    markSessionNoticeTold();

    resetAppSingletonsForTests("session notice");
    expect(sessionNoticeTold()).toBe(false);
    expect(useDispatchController()).toBe(controller);

    markSessionNoticeTold();
    resetAppSingletonsForTests();
    expect(sessionNoticeTold()).toBe(false);
    expect(useDispatchController()).not.toBe(controller);
  });

  it("write what is pending when dropped, so that the next use loads it", () => {
    useGroupStore().create("Famille");
    // Dropped within the same step, before the store's own write.
    resetAppSingletonsForTests("group store");
    expect(localStorage.getItem(GROUPS_KEY)).toContain('"Famille"');
    expect(useGroupStore().groups.map((group) => group.name)).toEqual(["Famille"]);
  });
});
