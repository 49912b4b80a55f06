// SPDX-License-Identifier: MIT
// The groups kept in the web view's local storage: created on the groups list, found again after
// a restart byte for byte, and an unreadable stored text kept aside instead of being lost.
import { describe, expect, it } from "vitest";
import { newAppHome } from "./harness.ts";
import { byRole, createGroup, startOnGroupsList } from "./steps.ts";

const KEY = "hottelune.groups";

function storedItems(browser: WebdriverIO.Browser): Promise<Record<string, string>> {
  return browser.execute(() => {
    const items: Record<string, string> = {};
    for (let n = 0; n < localStorage.length; n++) {
      const key = localStorage.key(n);
      if (key !== null && key.startsWith("hottelune.groups")) items[key] = localStorage.getItem(key) ?? "";
    }
    return items;
  });
}

describe("groups across restarts", () => {
  it("stores [] at first start, then keeps a created group byte for byte through a restart", async () => {
    const home = await newAppHome();
    const first = await startOnGroupsList({ home });
    expect(await storedItems(first.browser)).toEqual({ [KEY]: "[]" });

    const id = await createGroup(first.browser, "  Noël des cousins ");
    await first.browser.waitUntil(async () => (await storedItems(first.browser))[KEY] !== "[]", { timeout: 5_000 });
    const text = (await storedItems(first.browser))[KEY] ?? "";
    expect(text).toMatch(
      new RegExp(
        `^\\[\\{"id":"${id}","name":"Noël des cousins","createdAt":\\d+,"participants":\\[\\],"exclusions":\\[\\],` +
          `"options":\\{"budget":"","eventDate":"","message":"","avoidPrevious":true\\},"draw":null,"previousPairs":null\\}\\]$`,
      ),
    );
    await first.stop();

    const second = await startOnGroupsList({ home });
    await second.browser.$(byRole("heading", "Noël des cousins")).waitForDisplayed({ timeout: 10_000 });
    expect(await storedItems(second.browser)).toEqual({ [KEY]: text });
  });

  it("keeps an unreadable stored text through a restart and sets it aside before replacing it", async () => {
    const home = await newAppHome();
    const first = await startOnGroupsList({ home });
    await first.browser.execute((key: string) => localStorage.setItem(key, '[{"id":"g1","name":"Famil'), KEY);
    await first.stop();

    const second = await startOnGroupsList({ home });
    await second.browser.$("p=Aucun groupe pour l'instant.").waitForDisplayed({ timeout: 10_000 });
    expect(await storedItems(second.browser)).toEqual({ [KEY]: '[{"id":"g1","name":"Famil' });

    await createGroup(second.browser, "Amis");
    await second.browser.waitUntil(async () => Object.keys(await storedItems(second.browser)).length === 2, {
      timeout: 5_000,
    });
    const items = await storedItems(second.browser);
    const aside = Object.keys(items).filter((key) => key !== KEY);
    expect(aside).toEqual([expect.stringMatching(/^hottelune\.groups\.unreadable\.\d+$/)]);
    expect(items[aside[0] ?? ""]).toBe('[{"id":"g1","name":"Famil');
    expect((JSON.parse(items[KEY] ?? "[]") as { name: string }[]).map((group) => group.name)).toEqual(["Amis"]);
  });
});
