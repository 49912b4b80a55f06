// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { computed, effectScope, watchEffect } from "vue";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import type { PersistedValue } from "./persisted-value.ts";
import { Persistence } from "./persistence.ts";

interface Card {
  name: string;
  tags: string[];
}

const KEY = "hottelune.card";
const made: PersistedValue<unknown>[] = [];

function card(defaultValue: Card | null = { name: "", tags: [] }): PersistedValue<Card> {
  const value = new Persistence(null).value<Card>(KEY, defaultValue);
  made.push(value as PersistedValue<unknown>);
  return value;
}

/** Lets the writes scheduled in the current step happen. */
const endOfStep = () => Promise.resolve();

/** A change made to the key by another window: the storage holds it, then the event arrives. */
function otherWindow(key: string | null, text: string | null): void {
  if (key === null) localStorage.clear();
  else if (text === null) localStorage.removeItem(key);
  else localStorage.setItem(key, text);
  globalThis.dispatchEvent(new StorageEvent("storage", { key, newValue: text, storageArea: localStorage }));
}

function writesTo(key: string) {
  const setItem = vi.spyOn(localStorage, "setItem");
  const removeItem = vi.spyOn(localStorage, "removeItem");
  return () => [
    ...setItem.mock.calls.filter(([k]) => k === key).map(([, text]) => `set ${text}`),
    ...removeItem.mock.calls.filter(([k]) => k === key).map(() => "remove"),
  ];
}

afterEach(() => {
  for (const value of made.splice(0)) value.stop();
  vi.restoreAllMocks();
});

describe("PersistedValue loading", () => {
  it.each([
    {
      stored: null,
      defaultValue: { name: "", tags: [] },
      value: { name: "", tags: [] },
      after: '{"name":"","tags":[]}',
    },
    { stored: null, defaultValue: null, value: null, after: null },
    { stored: "", defaultValue: null, value: null, after: "" },
    {
      stored: '{ "name": "Zoé",\n "tags": ["é"] }',
      defaultValue: null,
      value: { name: "Zoé", tags: ["é"] },
      after: '{ "name": "Zoé",\n "tags": ["é"] }',
    },
  ])("stored $stored with default $defaultValue", ({ stored, defaultValue, value, after }) => {
    if (stored !== null) localStorage.setItem(KEY, stored);
    const persisted = card(defaultValue);
    expect(persisted.value).toEqual(value);
    expect(localStorage.getItem(KEY)).toBe(after);
  });

  it("logs a text that cannot be parsed, uses the default and leaves the text as it was", async () => {
    localStorage.setItem(KEY, "{pas du json");
    const persisted = card();
    expect(persisted.value).toEqual({ name: "", tags: [] });
    expect(takeDiagnostics()).toEqual([
      expect.stringMatching(/^warn: \[hottelune\] valeur de « hottelune\.card » illisible/),
    ]);
    await endOfStep();
    expect(localStorage.getItem(KEY)).toBe("{pas du json");
  });

  it("passes the parsed value through read, and keeps the default when read refuses it", () => {
    localStorage.setItem(KEY, '{"name":42}');
    const read = vi.fn((parsed: unknown) => (typeof (parsed as Card).name === "string" ? (parsed as Card) : null));
    const persisted = new Persistence(null).value<Card>(KEY, null, { read });
    made.push(persisted as PersistedValue<unknown>);
    expect(read).toHaveBeenCalledWith({ name: 42 }, '{"name":42}');
    expect(persisted.value).toBeNull();
    expect(takeDiagnostics()).toEqual([expect.stringContaining("« hottelune.card » inutilisable")]);
    expect(localStorage.getItem(KEY)).toBe('{"name":42}');
  });
});

describe("PersistedValue writing", () => {
  it("writes compact JSON once for the changes of one step, non-ASCII as itself", async () => {
    const persisted = card();
    const writes = writesTo(KEY);
    persisted.set({ name: "Noël", tags: [] });
    persisted.value?.tags.push("🎄");
    persisted.changed();
    persisted.value?.tags.push("« ok »");
    persisted.changed();
    expect(writes()).toEqual([]);
    await endOfStep();
    expect(writes()).toEqual(['set {"name":"Noël","tags":["🎄","« ok »"]}']);
  });

  it("writes nothing when the text is unchanged, and removes the key for null", async () => {
    const persisted = card();
    const writes = writesTo(KEY);
    persisted.set({ name: "", tags: [] });
    persisted.changed();
    await endOfStep();
    expect(writes()).toEqual([]);
    persisted.set(null);
    await endOfStep();
    expect(writes()).toEqual(["remove"]);
    expect(localStorage.getItem(KEY)).toBeNull();
    expect(persisted.value).toBeNull();
  });

  it("keeps a change in memory when the write fails, and writes the whole value at the next change", async () => {
    const persisted = card();
    const setItem = vi.spyOn(localStorage, "setItem").mockImplementationOnce(() => {
      throw new DOMException("quota", "QuotaExceededError");
    });
    persisted.set({ name: "Anne", tags: [] });
    await endOfStep();
    expect(persisted.value).toEqual({ name: "Anne", tags: [] });
    expect(localStorage.getItem(KEY)).toBe('{"name":"","tags":[]}');
    expect(takeDiagnostics()).toEqual([
      expect.stringMatching(
        /^warn: \[hottelune\] écriture de « hottelune\.card » impossible, la modification reste en mémoire quota$/,
      ),
    ]);
    persisted.value?.tags.push("x");
    persisted.changed();
    await endOfStep();
    expect(setItem).toHaveBeenCalledTimes(2);
    expect(localStorage.getItem(KEY)).toBe('{"name":"Anne","tags":["x"]}');
  });

  it("works in memory when the storage cannot be reached at all", async () => {
    const descriptor = Object.getOwnPropertyDescriptor(globalThis, "localStorage");
    Object.defineProperty(globalThis, "localStorage", {
      configurable: true,
      get() {
        throw new DOMException("refusé", "SecurityError");
      },
    });
    try {
      const persisted = card();
      expect(takeDiagnostics()).toEqual([
        expect.stringContaining("stockage local indisponible, « hottelune.card » est gardé en mémoire seulement"),
      ]);
      persisted.set({ name: "Léa", tags: [] });
      await endOfStep();
      expect(persisted.value).toEqual({ name: "Léa", tags: [] });
    } finally {
      if (descriptor) Object.defineProperty(globalThis, "localStorage", descriptor);
    }
    expect(localStorage.getItem(KEY)).toBeNull();
  });
});

describe("PersistedValue and other windows", () => {
  it("adopts a new text without writing it back, and redraws its readers", async () => {
    const persisted = card();
    const scope = effectScope();
    const seen: string[] = [];
    scope.run(() => {
      const name = computed(() => persisted.value?.name ?? "∅");
      watchEffect(() => seen.push(name.value), { flush: "sync" });
    });
    const writes = writesTo(KEY);
    otherWindow(KEY, '{"name":"Élise","tags":[]}');
    await endOfStep();
    expect(persisted.value).toEqual({ name: "Élise", tags: [] });
    expect(writes()).toEqual(['set {"name":"Élise","tags":[]}']); // only the other window's own write
    expect(seen).toEqual(["", "Élise"]);
    scope.stop();
  });

  it("keeps its value when the other window's text cannot be parsed", () => {
    const persisted = card();
    persisted.set({ name: "Marc", tags: [] });
    persisted.flush();
    otherWindow(KEY, "[[[");
    expect(persisted.value).toEqual({ name: "Marc", tags: [] });
    expect(takeDiagnostics()).toEqual([
      expect.stringContaining("changée par une autre fenêtre illisible, valeur actuelle gardée"),
    ]);
  });

  it.each([
    { change: "removal", key: KEY },
    { change: "clear", key: null },
  ])("brings the default back after a $change in another window", async ({ key }) => {
    const persisted = card();
    persisted.set({ name: "Marc", tags: ["a"] });
    persisted.flush();
    otherWindow(key, null);
    expect(persisted.value).toEqual({ name: "", tags: [] });
    await endOfStep();
    expect(localStorage.getItem(KEY)).toBe('{"name":"","tags":[]}');
  });

  it("ignores the other keys", () => {
    const persisted = card();
    persisted.set({ name: "Marc", tags: [] });
    persisted.flush();
    otherWindow("hottelune.autre", "1");
    expect(persisted.value).toEqual({ name: "Marc", tags: [] });
  });
});
