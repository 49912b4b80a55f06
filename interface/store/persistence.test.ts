// SPDX-License-Identifier: MIT
// The persistence facility: the revisions of the mirrored keys, what reaches the mirror and when,
// and a copy from the mirror taken the same way whether the value was opened before or after it.
import { afterEach, describe, expect, it, vi } from "vitest";
import { takeDiagnostics } from "../test-support/diagnostics.ts";
import type { PersistedValue } from "./persisted-value.ts";
import {
  ORGANIZER_KEY,
  Persistence,
  REVISIONS_KEY,
  providePersistence,
  usePersistence,
  type StorageMirror,
} from "./persistence.ts";

interface Card {
  name: string;
  email: string;
}

// A mirrored key, holding a value simple enough for these tests.
const KEY = ORGANIZER_KEY;
const ANNE = '{"name":"Anne","email":"anne@exemple.fr"}';
const opened: PersistedValue<unknown>[] = [];

/** A mirror that records what it is sent: the changes, and the texts set aside. */
function recordingMirror(): StorageMirror & { writes: [string, number, string][]; asideTexts: string[] } {
  const writes: [string, number, string][] = [];
  const asideTexts: string[] = [];
  return {
    writes,
    asideTexts,
    write: (key, revision, text) => void writes.push([key, revision, text]),
    setAside: (_key, text) => void asideTexts.push(text),
  };
}

function open(persistence: Persistence, key = KEY, defaultValue: Card | null = null): PersistedValue<Card> {
  const value = persistence.value<Card>(key, defaultValue, { setAsideKey: `${key}.unreadable` });
  opened.push(value as PersistedValue<unknown>);
  return value;
}

/** Lets the writes scheduled in the current step happen. */
const endOfStep = () => Promise.resolve();

afterEach(() => {
  for (const value of opened.splice(0)) value.stop();
});

describe("the mirrored keys and their revisions", () => {
  it("numbers each change of a mirrored key once and in order, from the stored count, and stores the count", async () => {
    localStorage.setItem(REVISIONS_KEY, JSON.stringify({ [KEY]: 41 }));
    const mirror = recordingMirror();
    const persistence = new Persistence(mirror);
    persistence.finishStart();
    const value = open(persistence);
    value.set({ name: "Anne", email: "anne@exemple.fr" });
    value.set({ name: "Anne", email: "anne@exemple.fr" });
    await endOfStep();
    value.set(null);
    await endOfStep();
    expect(mirror.writes).toEqual([
      [KEY, 42, ANNE],
      [KEY, 43, "null"],
    ]);
    expect(JSON.parse(localStorage.getItem(REVISIONS_KEY) ?? "{}")).toEqual({ [KEY]: 43 });
  });

  it("sends nothing of a key that is not mirrored, and counts nothing for it", async () => {
    const mirror = recordingMirror();
    const persistence = new Persistence(mirror);
    persistence.finishStart();
    const value = open(persistence, "hottelune.autre");
    value.set({ name: "Anne", email: "anne@exemple.fr" });
    await endOfStep();
    expect(localStorage.getItem("hottelune.autre")).toBe(ANNE);
    expect(mirror.writes).toEqual([]);
    expect(persistence.revision("hottelune.autre")).toBeUndefined();
  });

  it("keeps changes made before the start in local storage only, and sends those after", async () => {
    const mirror = recordingMirror();
    const persistence = new Persistence(mirror);
    const value = open(persistence);
    value.set({ name: "Anne", email: "anne@exemple.fr" });
    await endOfStep();
    expect(localStorage.getItem(KEY)).toBe(ANNE);
    expect(mirror.writes).toEqual([]);
    persistence.finishStart();
    value.set({ name: "Anne Martin", email: "anne@exemple.fr" });
    await endOfStep();
    expect(mirror.writes.map(([, revision]) => revision)).toEqual([1]);
  });

  it("hands each change to the mirror once, also when local storage refuses it or cannot be read", async () => {
    const mirror = recordingMirror();
    const persistence = new Persistence(mirror);
    persistence.finishStart();
    const value = open(persistence);
    const broken = vi.spyOn(localStorage, "getItem").mockImplementation(() => {
      throw new DOMException("disque", "UnknownError");
    });
    value.set({ name: "Anne", email: "" });
    value.set({ name: "Anne", email: "anne@exemple.fr" });
    await endOfStep();
    value.changed();
    await endOfStep();
    expect(mirror.writes.map(([, , text]) => text)).toEqual([ANNE]);
    broken.mockRestore();
    takeDiagnostics();
  });

  it("without a mirror (a plain browser) stores the values and no count at all", async () => {
    const persistence = new Persistence(null);
    const value = open(persistence);
    value.set({ name: "Anne", email: "anne@exemple.fr" });
    await endOfStep();
    persistence.finishStart();
    persistence.resend(KEY, ANNE);
    expect(localStorage.getItem(KEY)).toBe(ANNE);
    expect(localStorage.getItem(REVISIONS_KEY)).toBeNull();
  });
});

describe("a copy from the mirror, whenever the value is opened", () => {
  const COPY = '{"name":"Copie","email":"copie@exemple.fr"}';
  // A value with a default writes it when nothing is stored: that is not data to set aside.
  const EMPTY = { name: "", email: "" };
  it.each([
    ["nothing stored", null, null, []],
    ["nothing stored, with a default", null, EMPTY, []],
    ["an unreadable text", '{"name":"Ann', null, ['{"name":"Ann']],
    ["a readable older text", ANNE, EMPTY, [ANNE]],
  ])("takes the copy over %s the same way before and after the value is opened", async (_, stored, empty, setAside) => {
    const outcomes = [];
    for (const order of ["copy first", "value first"] as const) {
      localStorage.clear();
      if (stored !== null) localStorage.setItem(KEY, stored);
      const mirror = recordingMirror();
      const persistence = new Persistence(mirror);
      let value: PersistedValue<Card> | null = null;
      if (order === "value first") value = open(persistence, KEY, empty);
      persistence.restore(KEY, COPY, 7);
      value ??= open(persistence, KEY, empty);
      persistence.finishStart();
      await endOfStep();
      const asideInStorage = Object.keys(localStorage)
        .filter((key) => key.startsWith(`${KEY}.unreadable.`))
        .map((key) => localStorage.getItem(key));
      outcomes.push({
        value: value.value,
        stored: localStorage.getItem(KEY),
        revisions: localStorage.getItem(REVISIONS_KEY),
        sent: mirror.writes,
        setAside: mirror.asideTexts,
        asideInStorage,
        // The same warnings, the times in the set-aside keys apart.
        said: takeDiagnostics().map((line) => line.replace(/\d{6,}/g, "…")),
      });
      value.stop();
      opened.splice(0);
    }
    expect(outcomes[1]).toEqual(outcomes[0]);
    expect(outcomes[0]).toMatchObject({
      value: JSON.parse(COPY),
      stored: COPY,
      revisions: JSON.stringify({ [KEY]: 7 }),
      // The copy came from the mirror: it is not sent back to it.
      sent: [],
      setAside,
      asideInStorage: setAside,
    });
  });

  it("gives the copy once: a value opened again later reads local storage", () => {
    const persistence = new Persistence(recordingMirror());
    persistence.restore(KEY, ANNE, 3);
    open(persistence).stop();
    localStorage.setItem(KEY, '{"name":"Léa","email":"lea@exemple.fr"}');
    expect(open(persistence).value).toEqual({ name: "Léa", email: "lea@exemple.fr" });
  });
});

describe("the persistence the stores use", () => {
  it("is the one provided, and refuses another once one is in use", () => {
    const mirror = recordingMirror();
    const provided = providePersistence(new Persistence(mirror));
    expect(usePersistence()).toBe(provided);
    expect(providePersistence(provided)).toBe(provided);
    expect(() => providePersistence(new Persistence(null))).toThrow("persistence already in use");
  });

  it("is one without a mirror when none was provided", () => {
    expect(usePersistence().mirror).toBeNull();
    expect(usePersistence()).toBe(usePersistence());
  });
});

describe("half a character in a value", () => {
  // JSON.stringify writes a lone surrogate as an escape (\ud83d) that the host's strict reader
  // refuses, and with it the whole value, change after change: it goes out as U+FFFD instead.
  it.each([
    ["alone", "No\ud83del", '"No\\ufffdel"'],
    ["at the end", "Anne\udc00", '"Anne\\ufffd"'],
    ["after a backslash typed as such", "a\\\ud800", '"a\\\\\\ufffd"'],
    ["a whole character, and an escape typed as text", "🎄 \\ud83d", '"🎄 \\\\ud83d"'],
  ])("%s: sends and stores a text every reader takes, and keeps sending later changes", async (_, name, written) => {
    const mirror = recordingMirror();
    const persistence = new Persistence(mirror);
    persistence.finishStart();
    const value = open(persistence);
    value.set({ name, email: "anne@exemple.fr" });
    await endOfStep();
    value.set({ name: "Anne", email: "anne@exemple.fr" });
    await endOfStep();
    const expected = `{"name":${written},"email":"anne@exemple.fr"}`;
    expect(mirror.writes.map(([, , text]) => text)).toEqual([expected, ANNE]);
    expect(mirror.writes[0]![2]).not.toMatch(/\\ud[89a-f]/i.source.length > 0 ? /(?<!\\)(\\\\)*\\ud[89a-f]/i : /x/);
    expect(localStorage.getItem(KEY)).toBe(ANNE);
  });
});
