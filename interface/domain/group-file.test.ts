// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { useGroupStore, type Group, type ParticipantEntry } from "../store/index.ts";
import { MAX_EMAIL_LENGTH, MAX_NAME_LENGTH } from "./limits.ts";
import { submitParticipantForm } from "./operations.ts";
import {
  GROUP_FILE_FOREIGN_MESSAGE,
  GROUP_FILE_NEWER_MESSAGE,
  GROUP_FILE_HALF_CHARACTER_MESSAGE,
  GROUP_FILE_NOT_UTF8_MESSAGE,
  GROUP_FILE_TOO_LARGE_MESSAGE,
  GROUP_FILE_UNREADABLE_MESSAGE,
  createImportedGroup,
  groupFileName,
  groupFileText,
  readGroupFile,
  readGroupFileBytes,
} from "./group-file.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";

const GROUP: Group = {
  id: "aaaaaaaa-aaaa-4aaa-8aaa-aaaaaaaaaaaa",
  name: "Noël des Martin",
  createdAt: 1,
  participants: [
    { id: "p1", firstName: "Marie", lastName: "Martin", email: "marie@example.com" },
    { id: "p2", firstName: "Paul", lastName: "", email: "paul@example.com" },
    { id: "p3", firstName: "Léa", lastName: "Dupont-Roy", email: "lea@example.com" },
  ],
  exclusions: [{ id: "x1", a: "p1", b: "p2" }],
  households: [{ id: "h1", name: "Les Dupont", members: ["p2", "p3"] }],
  options: {
    budget: "20 €",
    eventDate: "2026-12-24",
    message: "À bientôt !",
    avoidPrevious: false,
    avoidDepth: 2,
    noMutual: true,
    singleLoop: false,
  },
  draw: {
    id: "d1",
    at: 2,
    pairs: { p1: "p3", p3: "p2", p2: "p1" },
    status: { p1: "sent", p2: "sent", p3: "sent" },
    errors: {},
  },
  previousPairs: { p1: "p2", p2: "p3", p3: "p1" },
};

/** A valid file's object, to be spoiled one member at a time. */
function fileObject(): Record<string, unknown> {
  return JSON.parse(groupFileText(GROUP)) as Record<string, unknown>;
}

afterEach(() => {
  vi.restoreAllMocks();
  resetAppSingletonsForTests("group store");
});

describe("group file", () => {
  it("carries the name, participants, pairings by address and options, and nothing of the draw", () => {
    const text = groupFileText(GROUP);
    for (const hidden of ["p1", "p2", "p3", "d1", "x1", "h1", GROUP.id, "pairs", "status", "previousPairs"]) {
      expect(text).not.toContain(`"${hidden}"`);
    }
    expect(readGroupFile(text)).toEqual({
      ok: true,
      group: {
        name: GROUP.name,
        participants: GROUP.participants.map(({ firstName, lastName, email }) => ({ firstName, lastName, email })),
        exclusions: [["marie@example.com", "paul@example.com"]],
        households: [{ name: "Les Dupont", members: ["paul@example.com", "lea@example.com"] }],
        options: GROUP.options,
      },
    });
  });

  it("reads back whatever the add form accepted, names and addresses at their limits beyond the BMP", () => {
    // Forty characters of CJK extension B are eighty UTF-16 code units: the limits count characters.
    const group: Group = { ...GROUP, participants: [] };
    const added: ParticipantEntry[] = [];
    const store = {
      addParticipants: (_: string, entries: ParticipantEntry[]) => added.push(...entries),
    };
    const typed = {
      firstName: "𠀀".repeat(MAX_NAME_LENGTH),
      lastName: "𠀁".repeat(MAX_NAME_LENGTH),
      email: `${"𠀂".repeat(MAX_EMAIL_LENGTH - 11)}@exemple.fr`,
    };
    expect(submitParticipantForm(store, group, typed).added).toBe(true);
    group.participants = added.map((entry, i) => ({ id: `p${i}`, ...entry }));

    const reading = readGroupFile(groupFileText(group));
    expect(reading).toMatchObject({ ok: true, group: { participants: added } });
  });

  it("reads entries by the entry rules: names normalised, addresses trimmed and lower-cased", () => {
    const file = fileObject();
    file["participants"] = [
      { firstName: "  jean-pierre ", lastName: "de la fontaine", email: " JP@Example.COM " },
      { firstName: "Ana", lastName: "", email: "ana@example.com" },
    ];
    file["exclusions"] = [{ a: "jp@example.com", b: "ANA@example.com" }];
    file["households"] = [{ name: " Les Fontaine ", members: ["ana@example.com", " Jp@example.com"] }];
    const reading = readGroupFile(JSON.stringify(file));
    expect(reading.ok && reading.group.participants[0]).toEqual({
      firstName: "Jean-Pierre",
      lastName: "De La Fontaine",
      email: "jp@example.com",
    });
    expect(reading.ok && reading.group.exclusions).toEqual([["jp@example.com", "ana@example.com"]]);
    expect(reading.ok && reading.group.households).toEqual([
      { name: "Les Fontaine", members: ["ana@example.com", "jp@example.com"] },
    ]);
  });

  const spoilt: [string, (file: Record<string, unknown>) => unknown, string][] = [
    ["not JSON", () => '{"format":"hottelune-groupe",', GROUP_FILE_UNREADABLE_MESSAGE],
    ["over the size limit", (file) => ({ ...file, pad: "x".repeat(70_000) }), GROUP_FILE_TOO_LARGE_MESSAGE],
    ["a list", () => [], GROUP_FILE_FOREIGN_MESSAGE],
    ["another format", (file) => ({ ...file, format: "autre" }), GROUP_FILE_FOREIGN_MESSAGE],
    ["a version of text", (file) => ({ ...file, version: "1" }), GROUP_FILE_FOREIGN_MESSAGE],
    ["a later version", (file) => ({ ...file, version: 3 }), GROUP_FILE_NEWER_MESSAGE],
    ["no households list", (file) => ({ ...file, households: null }), "La liste des foyers est absente."],
    [
      "a household of one",
      (file) => ({ ...file, households: [{ name: "Seul", members: ["lea@example.com"] }] }),
      "Foyer n° 1 : il faut au moins deux personnes.",
    ],
    [
      "a household naming an absent address",
      (file) => ({ ...file, households: [{ name: "F", members: ["lea@example.com", "x@example.com"] }] }),
      "Foyer n° 1 : il nomme une adresse absente du groupe.",
    ],
    [
      "a participant in two households",
      (file) => ({
        ...file,
        households: [
          { name: "A", members: ["lea@example.com", "paul@example.com"] },
          { name: "B", members: ["marie@example.com", "LEA@example.com"] },
        ],
      }),
      "Foyer n° 2 : une personne y figure alors qu'elle est déjà dans un foyer.",
    ],
    [
      "a blank household name",
      (file) => ({ ...file, households: [{ name: " ", members: ["lea@example.com", "paul@example.com"] }] }),
      "Foyer n° 1 : nom absent ou trop long",
    ],
    [
      "a depth of 4",
      (file) => ({ ...file, options: { ...GROUP.options, avoidDepth: 4 } }),
      "Le nombre de tirages précédents à éviter est invalide",
    ],
    [
      "a structural option of text",
      (file) => ({ ...file, options: { ...GROUP.options, singleLoop: "non" } }),
      "Les options du groupe sont invalides.",
    ],
    ["a blank name", (file) => ({ ...file, name: "   " }), "Le nom du groupe est absent"],
    ["a name of 61 characters", (file) => ({ ...file, name: "n".repeat(61) }), "60 caractères au maximum"],
    ["no participants list", (file) => ({ ...file, participants: {} }), "La liste des participants est absente."],
    [
      "16 participants",
      (file) => ({
        ...file,
        participants: Array.from({ length: 16 }, (_, n) => ({
          firstName: "A",
          lastName: "",
          email: `a${n}@example.com`,
        })),
      }),
      "Ce groupe compte 16 participants : 15 au maximum.",
    ],
    ["a participant as text", (file) => ({ ...file, participants: ["Marie"] }), "Participant n° 1 : fiche invalide."],
    [
      "a participant without last name",
      (file) => ({ ...file, participants: [{ firstName: "A", email: "a@example.com" }] }),
      "Participant n° 1 : fiche incomplète.",
    ],
    [
      "a blank first name",
      (file) => ({ ...file, participants: [{ firstName: " ", lastName: "", email: "a@example.com" }] }),
      "Participant n° 1 : Le prénom est requis",
    ],
    [
      "a first name of 41 characters",
      (file) => ({ ...file, participants: [{ firstName: "a".repeat(41), lastName: "", email: "a@example.com" }] }),
      "Participant n° 1 : nom trop long",
    ],
    [
      "an invalid address",
      (file) => ({ ...file, participants: [{ firstName: "A", lastName: "", email: "a@example" }] }),
      "Participant n° 1 : Adresse email invalide",
    ],
    [
      "the same address twice",
      (file) => ({
        ...file,
        participants: [
          { firstName: "A", lastName: "", email: "a@example.com" },
          { firstName: "B", lastName: "", email: "A@example.com" },
        ],
      }),
      "Participant n° 2 : Cette adresse est déjà dans le groupe",
    ],
    [
      "an exclusion naming a stranger",
      (file) => ({ ...file, exclusions: [{ a: "marie@example.com", b: "x@example.com" }] }),
      "Exclusion n° 1 : elle nomme une adresse absente du groupe.",
    ],
    [
      "an exclusion of one person",
      (file) => ({ ...file, exclusions: [{ a: "lea@example.com", b: "lea@example.com" }] }),
      "Exclusion n° 1 : elle joint une personne à elle-même.",
    ],
    [
      "the same exclusion in both orders",
      (file) => ({
        ...file,
        exclusions: [
          { a: "marie@example.com", b: "paul@example.com" },
          { a: "paul@example.com", b: "marie@example.com" },
        ],
      }),
      "Exclusion n° 2 : elle figure deux fois.",
    ],
    ["no exclusions list", (file) => ({ ...file, exclusions: null }), "La liste des exclusions est absente."],
    ["no options", (file) => ({ ...file, options: null }), "Les options du groupe sont invalides."],
    [
      "a budget of 41 characters",
      (file) => ({ ...file, options: { ...GROUP.options, budget: "b".repeat(41) } }),
      "Le budget est invalide",
    ],
    [
      "a budget given as a number",
      (file) => ({ ...file, options: { ...GROUP.options, budget: 20 } }),
      "Le budget est invalide (un texte est attendu, par exemple « 20 € »).",
    ],
    [
      "a message given as a number",
      (file) => ({ ...file, options: { ...GROUP.options, message: 1 } }),
      "Le message aux participants est invalide (un texte est attendu).",
    ],
    [
      "a group name of invisible characters only",
      (file) => ({ ...file, name: "\u200b\u202e\u0000" }),
      "Le nom du groupe est absent ou trop long",
    ],
    [
      "a date that does not exist",
      (file) => ({ ...file, options: { ...GROUP.options, eventDate: "2026-02-30" } }),
      "La date de l'échange est invalide",
    ],
    [
      "a message of 601 characters",
      (file) => ({ ...file, options: { ...GROUP.options, message: "m".repeat(601) } }),
      "Le message aux participants est invalide",
    ],
    [
      "avoidPrevious as text",
      (file) => ({ ...file, options: { ...GROUP.options, avoidPrevious: "oui" } }),
      "Les options du groupe sont invalides.",
    ],
  ];

  it.each(spoilt)("refuses a file with %s, saying why", (_, spoil, message) => {
    const made = spoil(fileObject());
    const reading = readGroupFile(typeof made === "string" ? made : JSON.stringify(made));
    expect(reading.ok).toBe(false);
    expect(!reading.ok && reading.message).toContain(message);
  });

  it("ignores members it does not know, a draw and a prototype key included", () => {
    const text = JSON.stringify(fileObject()).replace(
      /^\{/,
      `{"__proto__":{"polluted":true},"draw":${JSON.stringify(GROUP.draw)},"token":"secret",`,
    );
    const reading = readGroupFile(text);
    expect(reading.ok).toBe(true);
    expect(JSON.stringify(reading)).not.toContain("secret");
    expect("polluted" in {}).toBe(false);
  });

  it("removes invisible and direction-changing characters from the group's and the households' names", () => {
    const file = fileObject();
    const [first] = file["households"] as { name: string; members: string[] }[];
    const household = { ...first!, name: "\u0000Les\u200b Mar\u202etin\u2066 " };
    const reading = readGroupFile(
      JSON.stringify({ ...file, name: "\u202eNo\u200bël\u0000 ", households: [household] }),
    );
    expect(reading.ok && reading.group.name).toBe("Noël");
    expect(reading.ok && reading.group.households.map((h) => h.name)).toEqual(["Les Martin"]);
  });

  // JSON can write half a character ("\ud83d" alone), which no e-mail and no saved copy can carry.
  it.each([
    ["the group's name", (text: string) => text.replace('"name": "', '"name": "No\\ud83d')],
    ["a participant's name", (text: string) => text.replace('"firstName": "', '"firstName": "\\udc00')],
    ["a household's name", (text: string) => text.replace(/("households": \[\s*\{\s*"name": ")/, "$1\\udbff")],
    ["the message", (text: string) => text.replace('"message": "', '"message": "\\ud800\\ud800')],
    ["a member's name", (text: string) => text.replace('"format"', '"\\ud83d": 1, "format"')],
  ])("refuses half a character in %s", (_, spoil) => {
    const text = spoil(groupFileText(GROUP));
    expect(text).not.toBe(groupFileText(GROUP));
    expect(readGroupFile(text)).toEqual({ ok: false, message: GROUP_FILE_HALF_CHARACTER_MESSAGE });
    // A whole character written as its two halves is one character.
    expect(readGroupFile(groupFileText(GROUP).replace('"name": "', '"name": "\\ud83c\\udf84')).ok).toBe(true);
  });

  it("reads the file's bytes as UTF-8 only, and refuses other bytes rather than replacing them", () => {
    const bytes = new TextEncoder().encode(groupFileText(GROUP));
    expect(readGroupFileBytes(bytes).ok).toBe(true);
    // "Noël" written in Latin-1: the ë is one byte that is no UTF-8.
    const latin1 = Uint8Array.from(groupFileText(GROUP), (character) => character.charCodeAt(0) & 0xff);
    expect(readGroupFileBytes(latin1)).toEqual({ ok: false, message: GROUP_FILE_NOT_UTF8_MESSAGE });
    const lone = new Uint8Array([...bytes.slice(0, 40), 0xed, 0xa0, 0x80, ...bytes.slice(40)]);
    expect(readGroupFileBytes(lone)).toEqual({ ok: false, message: GROUP_FILE_NOT_UTF8_MESSAGE });
    expect(readGroupFileBytes(new Uint8Array(64 * 1024 + 1).fill(0x20))).toEqual({
      ok: false,
      message: GROUP_FILE_TOO_LARGE_MESSAGE,
    });
  });

  it("accepts a file that starts with a byte-order mark", () => {
    expect(readGroupFile(`\ufeff${groupFileText(GROUP)}`).ok).toBe(true);
  });

  it("still reads a version 1 file: no households, the new options off", () => {
    const file = fileObject();
    delete file["households"];
    file["version"] = 1;
    file["options"] = { budget: "", eventDate: "", message: "", avoidPrevious: true };
    const reading = readGroupFile(JSON.stringify(file));
    expect(reading.ok && reading.group.households).toEqual([]);
    expect(reading.ok && reading.group.options).toEqual({
      budget: "",
      eventDate: "",
      message: "",
      avoidPrevious: true,
    });
  });

  it.each([
    ["Noël en famille", "Noël en famille.hottelune.json"],
    ["a/b\\c:d", "a-b-c-d.hottelune.json"],
    ["..cachés", "cachés.hottelune.json"],
    ["...", "groupe.hottelune.json"],
    ["ligne\nsuivante", "ligne-suivante.hottelune.json"],
  ])("names the file of %j %j", (name, file) => {
    expect(groupFileName({ name })).toBe(file);
  });

  it("creates the imported group whole, with new identifiers, its pairings and options, and no draw", async () => {
    const store = useGroupStore();
    const reading = readGroupFile(groupFileText(GROUP));
    if (!reading.ok) throw new Error(reading.message);
    const setItem = vi.spyOn(localStorage, "setItem");
    const created = createImportedGroup(store, reading.group);
    await Promise.resolve();
    // One step, one write: the group never appears in storage half-made.
    expect(setItem.mock.calls.filter(([key]) => key === "hottelune.groups")).toHaveLength(1);
    expect(created.id).not.toBe(GROUP.id);
    expect(created.participants.map((participant) => participant.email)).toEqual(
      GROUP.participants.map((p) => p.email),
    );
    expect(created.participants.some((participant) => participant.id.startsWith("p"))).toBe(false);
    const [marie, paul] = created.participants;
    expect(created.exclusions.map(({ a, b }) => [a, b])).toEqual([[marie!.id, paul!.id]]);
    expect(created.households?.map(({ name, members }) => [name, members])).toEqual([
      ["Les Dupont", [paul!.id, created.participants[2]!.id]],
    ]);
    expect(created.options).toEqual(GROUP.options);
    expect(created.draw).toBeNull();
    expect(created.previousPairs).toBeNull();
  });

  it("carries a group drawn on this computer, people without address named by name, never its reveals", () => {
    const inPerson: Group = {
      ...GROUP,
      inPerson: true,
      participants: [GROUP.participants[0]!, { ...GROUP.participants[1]!, email: "" }, GROUP.participants[2]!],
      draw: { ...GROUP.draw!, reveals: { p1: [1_765_000_000_000] } },
    };
    const text = groupFileText(inPerson);
    expect(text).not.toMatch(/reveals|pairs|1765000000000/);
    const file = JSON.parse(text) as Record<string, unknown>;
    expect(file["version"]).toBe(2);
    expect(file["exclusions"]).toEqual([{ a: "marie@example.com", b: "Paul" }]);
    expect(file["households"]).toEqual([{ name: "Les Dupont", members: ["Paul", "lea@example.com"] }]);
    expect((file["options"] as Record<string, unknown>)["inPerson"]).toBe(true);
    // A group drawn by e-mail is written as before: no such option.
    expect(JSON.parse(groupFileText(GROUP))["options"]).not.toHaveProperty("inPerson");

    const reading = readGroupFile(text);
    if (!reading.ok) throw new Error(reading.message);
    const created = createImportedGroup(useGroupStore(), reading.group);
    expect(created.inPerson).toBe(true);
    expect(created.participants.map((p) => p.email)).toEqual(["marie@example.com", "", "lea@example.com"]);
    const [marie, paul, lea] = created.participants;
    expect(created.exclusions.map(({ a, b }) => [a, b])).toEqual([[marie!.id, paul!.id]]);
    expect(created.households?.map(({ members }) => members)).toEqual([[paul!.id, lea!.id]]);

    // Without the option an empty address is refused, as by a version that does not know it; two
    // people without address may not share a name.
    const without = { ...file, options: { ...(file["options"] as object), inPerson: false } };
    expect(readGroupFile(JSON.stringify(without))).toEqual({
      ok: false,
      message: "Participant n° 2 : Adresse email invalide",
    });
    const twins = {
      ...file,
      participants: [...(file["participants"] as object[]), { firstName: "paul", lastName: "", email: "" }],
    };
    expect(readGroupFile(JSON.stringify(twins))).toEqual({
      ok: false,
      message: "Participant n° 4 : Ce nom est déjà dans le groupe",
    });
  });
});
