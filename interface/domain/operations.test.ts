// SPDX-License-Identifier: MIT
import { beforeEach, describe, expect, it } from "vitest";
import { useGroupStore, type Group, type GroupStore } from "../store/index.ts";
import {
  decodeListFile,
  DUPLICATE_EMAIL_MESSAGE,
  DUPLICATE_NAME_MESSAGE,
  EMAIL_TOO_LONG_MESSAGE,
  FIRST_NAME_REQUIRED_MESSAGE,
  FIRST_NAME_TOO_LONG_MESSAGE,
  LAST_NAME_TOO_LONG_MESSAGE,
  importParticipantList,
  INVALID_EMAIL_MESSAGE,
  saveParticipantEdit,
  submitParticipantForm,
} from "./index.ts";
import { resetAppSingletonsForTests } from "../app-singleton.ts";
import { editGroupForTests } from "../store/group-store.ts";

let store: GroupStore;

beforeEach(() => {
  resetAppSingletonsForTests("group store");
  store = useGroupStore();
});

/** A stored group holding `count` participants p0@example.com, p1@example.com, … */
function groupOf(count: number): Group {
  const group = store.create("Famille");
  store.addParticipants(
    group.id,
    Array.from({ length: count }, (_, i) => ({ firstName: `P${i}`, lastName: "", email: `p${i}@example.com` })),
  );
  return store.find(group.id)!;
}

function emails(group: Group): string[] {
  return store.find(group.id)!.participants.map((p) => p.email);
}

describe("submitParticipantForm", () => {
  it("adds one normalised participant with the trimmed lower-case address", () => {
    const group = groupOf(0);
    const result = submitParticipantForm(store, group, {
      firstName: "  jean-PIERRE ",
      lastName: " de   la tour",
      email: " Jean.Pierre@Example.COM ",
    });
    expect(result).toEqual({ added: true, firstNameError: "", lastNameError: "", emailError: "" });
    expect(store.find(group.id)!.participants).toMatchObject([
      { firstName: "Jean-Pierre", lastName: "De La Tour", email: "jean.pierre@example.com" },
    ]);
  });

  it.each([
    ["empty first name and bad address", " ", "", "jean@", FIRST_NAME_REQUIRED_MESSAGE, "", INVALID_EMAIL_MESSAGE],
    ["empty first name only", "\u00a0", "", "new@example.com", FIRST_NAME_REQUIRED_MESSAGE, "", ""],
    ["address already in the group, other case", "Jean", "", " P0@EXAMPLE.com", "", "", DUPLICATE_EMAIL_MESSAGE],
    ["duplicate and no first name", "", "", "p1@example.com", FIRST_NAME_REQUIRED_MESSAGE, "", DUPLICATE_EMAIL_MESSAGE],
    // Limits in characters, whatever the script: 41 ideographs, 41 emoji, an address of 121.
    ["a first name of 41 characters", "李".repeat(41), "", "new@example.com", FIRST_NAME_TOO_LONG_MESSAGE, "", ""],
    ["a last name of 41 emoji", "Zoé", "🎄".repeat(41), "new@example.com", "", LAST_NAME_TOO_LONG_MESSAGE, ""],
    ["an address of 121 characters", "Zoé", "", "é".repeat(109) + "@example.com", "", "", EMAIL_TOO_LONG_MESSAGE],
    // A name that grows when capitalised is measured as stored: "ß" starting a word becomes "SS".
    [
      "a first name of 40 that grows to 41",
      "ß" + "a".repeat(39),
      "",
      "new@example.com",
      FIRST_NAME_TOO_LONG_MESSAGE,
      "",
      "",
    ],
    [
      "a first name made only of invisible characters",
      "\u200b\u202e",
      "",
      "new@example.com",
      FIRST_NAME_REQUIRED_MESSAGE,
      "",
      "",
    ],
    ["an address with a zero-width space", "Zed", "", "zed\u200b@example.com", "", "", INVALID_EMAIL_MESSAGE],
    ["an address with a direction mark", "Zed", "", "zed@example.com\u200f", "", "", INVALID_EMAIL_MESSAGE],
  ])("refuses %s with every check made", (_, firstName, lastName, email, firstNameError, lastNameError, emailError) => {
    const group = groupOf(2);
    const result = submitParticipantForm(store, group, { firstName, lastName, email });
    expect(result).toEqual({ added: false, firstNameError, lastNameError, emailError });
    expect(emails(group)).toEqual(["p0@example.com", "p1@example.com"]);
  });
});

describe("the limits of a name and an address", () => {
  it.each([
    ["40 ideographs", "李".repeat(40), "", "new@example.com"],
    ["40 emoji as last name", "Zoé", "🎄".repeat(40), "new@example.com"],
    ["an address of 120 characters", "Zoé", "", "é".repeat(108) + "@example.com"],
  ])("accepts %s, typed or pasted alike", (_, firstName, lastName, email) => {
    const typed = groupOf(0);
    expect(submitParticipantForm(store, typed, { firstName, lastName, email }).added).toBe(true);
    const pasted = groupOf(0);
    expect(importParticipantList(store, pasted, `${firstName};${lastName};${email}`).added).toBe(1);
    expect(store.find(pasted.id)!.participants).toEqual(
      store.find(typed.id)!.participants.map((p) => ({ ...p, id: expect.any(String) as string })),
    );
  });

  it("removes invisible and direction-changing characters from names before storing them", () => {
    const group = groupOf(0);
    submitParticipantForm(store, group, {
      firstName: "\u202eZoé\u200b",
      lastName: "Mar\u2066tin\u00ad",
      email: "zoe@example.com",
    });
    importParticipantList(store, group, "Jean\u200d;\u202bDupont;jean@example.com");
    expect(store.find(group.id)!.participants.map((p) => [p.firstName, p.lastName])).toEqual([
      ["Zoé", "Martin"],
      ["Jean", "Dupont"],
    ]);
  });
});

describe("saveParticipantEdit", () => {
  it("replaces the participant, same id, names normalised and address trimmed and lower-cased", () => {
    const group = groupOf(2);
    const [first] = group.participants;
    const message = saveParticipantEdit(store, group, {
      ...first!,
      firstName: "ÉLODIE",
      lastName: "o'neil",
      email: " Elodie@Example.org",
    });
    expect(message).toBe("");
    expect(store.find(group.id)!.participants[0]).toEqual({
      id: first!.id,
      firstName: "Élodie",
      lastName: "O'Neil",
      email: "elodie@example.org",
    });
  });

  it("keeps the participant's own address", () => {
    const group = groupOf(2);
    const [first] = group.participants;
    expect(saveParticipantEdit(store, group, { ...first!, email: "P0@example.com", lastName: "x" })).toBe("");
  });

  it.each([
    ["no first name (checked first)", "  ", "p1@example.com", FIRST_NAME_REQUIRED_MESSAGE],
    ["invalid address", "Jean", "jean@example", INVALID_EMAIL_MESSAGE],
    ["a first name over the limit", "李".repeat(41), "p0@example.com", FIRST_NAME_TOO_LONG_MESSAGE],
    ["an address that hides a zero-width space", "Jean", "p\u200b1@example.com", INVALID_EMAIL_MESSAGE],
    ["another participant's address", "Jean", " P1@example.com ", DUPLICATE_EMAIL_MESSAGE],
  ])("refuses %s and changes nothing", (_, firstName, email, expected) => {
    const group = groupOf(2);
    const before = JSON.stringify(store.find(group.id));
    expect(saveParticipantEdit(store, group, { ...group.participants[0]!, firstName, email })).toBe(expected);
    expect(JSON.stringify(store.find(group.id))).toBe(before);
  });
});

describe("importParticipantList", () => {
  const lines = (...emails: string[]) => emails.map((email) => `Nom Prenom ${email}`).join("\n");

  // Once people were added, the lines left are numbered as the list that keeps only them.
  it.each([
    [
      "three new addresses into 14",
      14,
      lines("a@x.fr", "b@x.fr", "c@x.fr"),
      1,
      "1 participant ajouté. 2 non ajoutés, lignes 1 et 2 : un tirage compte au plus 15 participants.",
      ["Nom Prenom b@x.fr", "Nom Prenom c@x.fr"],
    ],
    [
      "two entries, a line without address, a repeated address",
      0,
      "Marie Dupont marie@x.fr\nPaul Martin paul@x.fr\nSans adresse\nMarie Bis MARIE@x.fr",
      2,
      "2 participants ajoutés. 1 déjà dans le groupe, ligne 2 : marie@x.fr (Marie Dupont). Lignes sans adresse valide : 1.",
      ["Sans adresse", "Marie Bis MARIE@x.fr"],
    ],
    [
      "room of 2, first entry already in the group",
      13,
      lines("p0@example.com", "a@x.fr", "b@x.fr"),
      1,
      "1 participant ajouté. 1 déjà dans le groupe, ligne 1 : p0@example.com (P0). 1 non ajouté, ligne 2 : un tirage compte au plus 15 participants.",
      ["Nom Prenom p0@example.com", "Nom Prenom b@x.fr"],
    ],
    ["header lines only", 3, "Prénom;Nom;Email\nNom,Courriel", 0, "0 participant ajouté.", []],
    [
      "several rejected lines",
      0,
      "x\n\ny y@x.fr\nz\r\nw",
      1,
      "1 participant ajouté. Lignes sans adresse valide : 1, 2, 3.",
      ["x", "z", "w"],
    ],
    [
      "twenty lines into ten",
      10,
      lines(...Array.from({ length: 20 }, (_, i) => `n${i}@x.fr`)),
      5,
      "5 participants ajoutés. 15 non ajoutés, lignes 1 à 15 : un tirage compte au plus 15 participants.",
      Array.from({ length: 15 }, (_, i) => `Nom Prenom n${i + 5}@x.fr`),
    ],
    // Nobody added: the text stays as it is, and so do its numbers.
    [
      "one duplicate only",
      1,
      "\n p0@example.com",
      0,
      "0 participant ajouté. 1 déjà dans le groupe, ligne 2 : p0@example.com (P0).",
      ["p0@example.com"],
    ],
    [
      "eighteen lines, one without address, into fifteen",
      0,
      [
        ...Array.from({ length: 9 }, (_, i) => `Invité${i} i${i}@x.fr`),
        "Sans adresse",
        ...Array.from({ length: 8 }, (_, i) => `Invité${i + 9} i${i + 9}@x.fr`),
      ].join("\n"),
      15,
      "15 participants ajoutés. 2 non ajoutés, lignes 2 et 3 : un tirage compte au plus 15 participants. Lignes sans adresse valide : 1.",
      ["Sans adresse", "Invité15 i15@x.fr", "Invité16 i16@x.fr"],
    ],
    // A line over a limit is refused by number, like a line without an address, and says why.
    [
      "a last name of 125 characters, a line without address",
      0,
      `Zoé;${"Martin".repeat(20)}xxxxx;zoe@x.fr\nPaul Martin paul@x.fr\nSans adresse`,
      1,
      "1 participant ajouté. Lignes sans adresse valide : 2. Lignes trop longues : 1 (40 caractères au plus par prénom ou nom, 120 par adresse).",
      [`Zoé;${"Martin".repeat(20)}xxxxx;zoe@x.fr`, "Sans adresse"],
    ],
    [
      "an address with a zero-width space",
      0,
      "Zed zed\u200b@x.fr\nZoé zoe@x.fr",
      1,
      "1 participant ajouté. Lignes sans adresse valide : 1.",
      ["Zed zed\u200b@x.fr"],
    ],
    // Half a character (a lone surrogate, as a paste may bring) cannot be sent or saved.
    [
      "a name holding half a character",
      0,
      "No\ud83del noel@x.fr\nZoé zoe@x.fr\nAmélie \udc00 amelie@x.fr",
      1,
      "1 participant ajouté. Lignes avec des caractères illisibles : 1, 2.",
      ["No\ud83del noel@x.fr", "Amélie \udc00 amelie@x.fr"],
    ],
  ])("%s", (_, count, text, added, message, refused) => {
    const group = groupOf(count);
    expect(importParticipantList(store, group, text)).toEqual({ added, message, refused });
    expect(store.find(group.id)!.participants).toHaveLength(count + added);
  });

  it("numbers the lines of a dropped file as in the file, which nothing rewrites", () => {
    const group = groupOf(14);
    const text = "Sans adresse\nP0 p0@example.com\nZoé zoe@x.fr\nLéo leo@x.fr";
    expect(importParticipantList(store, group, text, { renumber: false })).toEqual({
      added: 0,
      message:
        "0 participant ajouté. 1 déjà dans le groupe, ligne 2 : p0@example.com (P0). 2 non ajoutés, lignes 3 et 4 : un tirage compte au plus 15 participants. Lignes sans adresse valide : 1.",
      refused: ["Sans adresse", "P0 p0@example.com", "Zoé zoe@x.fr", "Léo leo@x.fr"],
    });
  });

  it("never adds a name holding U+FFFD, and gives back every refused line in order", () => {
    const group = groupOf(0);
    const text = "Prénom;Nom;Email\nJ\ufffdr\ufffdme;No\ufffdl;jerome@x.fr\nSans adresse\nZoé zoe@x.fr\n\ufffd\ufffd";
    expect(importParticipantList(store, group, text)).toEqual({
      added: 1,
      refused: ["J\ufffdr\ufffdme;No\ufffdl;jerome@x.fr", "Sans adresse", "\ufffd\ufffd"],
      message: "1 participant ajouté. Lignes sans adresse valide : 2, 3. Lignes avec des caractères illisibles : 1.",
    });
    expect(store.find(group.id)!.participants.map((p) => p.email)).toEqual(["zoe@x.fr"]);
  });

  it("adds the parsed entries in the order of the lines", () => {
    const group = groupOf(0);
    importParticipantList(store, group, "Dupont, Marie <MARIE@x.fr>\njean-paul.dupont_2@x.fr");
    expect(store.find(group.id)!.participants).toMatchObject([
      { firstName: "Dupont", lastName: "Marie", email: "marie@x.fr" },
      { firstName: "Jean", lastName: "Paul Dupont", email: "jean-paul.dupont_2@x.fr" },
    ]);
  });
});

describe("a group drawn on this computer", () => {
  /** A group of P0 and P1 with addresses, the draw on this computer chosen when `inPerson`. */
  function family(inPerson: boolean): Group {
    const group = groupOf(2);
    store.setInPerson(group.id, inPerson);
    return store.find(group.id)!;
  }
  const form = (firstName: string, email: string, lastName = "") => ({ firstName, lastName, email });

  it("takes an empty address in the form and the edit row only when chosen, checking a given one as ever", () => {
    const mailed = family(false);
    expect(submitParticipantForm(store, mailed, form("Papi", "  ")).emailError).toBe(INVALID_EMAIL_MESSAGE);
    expect(saveParticipantEdit(store, mailed, { ...mailed.participants[0]!, email: "" })).toBe(INVALID_EMAIL_MESSAGE);

    const group = family(true);
    expect(submitParticipantForm(store, group, form("papi", " "))).toMatchObject({ added: true });
    expect(submitParticipantForm(store, group, form("Mamie", ""))).toMatchObject({ added: true });
    expect(submitParticipantForm(store, group, form("Zoé", "zoe@"))).toMatchObject({
      emailError: INVALID_EMAIL_MESSAGE,
    });
    expect(submitParticipantForm(store, group, form("Zoé", "P0@example.com"))).toMatchObject({
      emailError: DUPLICATE_EMAIL_MESSAGE,
    });
    // Names tell people apart in the list they pick their own from.
    expect(submitParticipantForm(store, group, form(" PAPI ", ""))).toMatchObject({
      added: false,
      firstNameError: DUPLICATE_NAME_MESSAGE,
    });
    expect(emails(group)).toEqual(["p0@example.com", "p1@example.com", "", ""]);

    const [p0, , papi] = store.find(group.id)!.participants;
    expect(saveParticipantEdit(store, group, { ...p0!, email: "" })).toBe("");
    expect(saveParticipantEdit(store, group, { ...p0!, firstName: "mamie" })).toBe(DUPLICATE_NAME_MESSAGE);
    expect(saveParticipantEdit(store, group, { ...papi!, lastName: "Dupont" })).toBe("");
    expect(store.find(group.id)!.participants.map((p) => [p.firstName, p.lastName, p.email])).toEqual([
      ["P0", "", ""],
      ["P1", "", "p1@example.com"],
      ["Papi", "Dupont", ""],
      ["Mamie", "", ""],
    ]);
  });

  it("imports a line without at sign as someone without address; a mistyped address is still refused", () => {
    const text = "Prénom;Nom;Email\nPapi;Dupont\nMamie\nZoé zoe@\n;;\nPaul Martin PAUL@x.fr";
    expect(importParticipantList(store, family(false), text)).toMatchObject({
      added: 1,
      message: "1 participant ajouté. Lignes sans adresse valide : 1, 2, 3, 4.",
    });
    const group = family(true);
    expect(importParticipantList(store, group, text)).toMatchObject({
      added: 3,
      message: "3 participants ajoutés. Lignes sans adresse valide : 1, 2.",
    });
    expect(
      store
        .find(group.id)!
        .participants.slice(2)
        .map((p) => [p.firstName, p.lastName, p.email]),
    ).toEqual([
      ["Papi", "Dupont", ""],
      ["Mamie", "", ""],
      ["Paul", "Martin", "paul@x.fr"],
    ]);
  });

  it("stays chosen while someone has no address, and cannot change once drawn", () => {
    const group = family(true);
    submitParticipantForm(store, group, form("Papi", ""));
    store.setInPerson(group.id, false);
    expect(store.find(group.id)!.inPerson).toBe(true);
    const papi = store.find(group.id)!.participants[2]!;
    saveParticipantEdit(store, group, { ...papi, email: "papi@x.fr" });
    editGroupForTests(group.id, (g) => {
      g.draw = { id: "d", at: 1, pairs: {}, status: {}, errors: {}, reveals: {} };
    });
    store.setInPerson(group.id, false);
    expect(store.find(group.id)!.inPerson).toBe(true);
    store.closeDraw(group.id);
    store.setInPerson(group.id, false);
    expect(store.find(group.id)!.inPerson).toBeUndefined();
  });
});

describe("decodeListFile", () => {
  it.each([
    ["a leading byte order mark is dropped", [0xef, 0xbb, 0xbf, 0x41, 0xc3, 0xa9], "Aé"],
    ["only the leading one", [0x41, 0xef, 0xbb, 0xbf], "A\ufeff"],
    ["UTF-8 without a byte order mark", [0x4a, 0xc3, 0xa9, 0x72, 0xc3, 0xb4, 0x6d, 0x65], "Jérôme"],
    [
      "a file that is not UTF-8 is read as Windows-1252",
      [0x41, 0x6d, 0xe9, 0x6c, 0x69, 0x65, 0x3b, 0x4e, 0x6f, 0xeb, 0x6c, 0x3b, 0xe7, 0x0d, 0x0a],
      "Amélie;Noël;ç\r\n",
    ],
    ["one invalid sequence is enough", [0xc3, 0xa9, 0xe7], "Ã©ç"],
    ["a byte order mark before invalid UTF-8 is not one", [0xef, 0xbb, 0xbf, 0xe9], "ï»¿é"],
    ["empty file", [], ""],
    // A spreadsheet's « Texte Unicode »: UTF-16 of either order, named by its byte order mark.
    ["UTF-16 LE with its mark", [0xff, 0xfe, 0x41, 0x00, 0xe9, 0x00, 0x09, 0x00, 0x3d, 0xd8, 0x00, 0xde], "Aé\t😀"],
    ["UTF-16 BE with its mark", [0xfe, 0xff, 0x00, 0x41, 0x00, 0xe9, 0x00, 0x0a, 0xd8, 0x3d, 0xde, 0x00], "Aé\n😀"],
    ["UTF-16 with half a character and an odd byte", [0xff, 0xfe, 0x3d, 0xd8, 0x41, 0x00, 0x42], "\ufffdA\ufffd"],
    // Bytes that Windows-1252 leaves undefined stand for text that could not be read.
    [
      "the five bytes undefined in Windows-1252",
      [0x41, 0x6d, 0x81, 0x6c, 0x69, 0x65, 0x8d, 0x8f, 0x90, 0x9d, 0xe9],
      "Am\ufffdlie\ufffd\ufffd\ufffd\ufffdé",
    ],
  ])("%s", (_, bytes, text) => {
    expect(decodeListFile(new Uint8Array(bytes))).toBe(text);
    expect(decodeListFile(new Uint8Array(bytes).buffer)).toBe(text);
  });

  it("reads a UTF-16 list file line by line, and names the line of a byte Windows-1252 does not define", () => {
    const utf16 = (text: string, littleEndian: boolean): Uint8Array => {
      const bytes = new Uint8Array(2 + text.length * 2);
      const view = new DataView(bytes.buffer);
      view.setUint16(0, 0xfeff, littleEndian);
      for (let i = 0; i < text.length; i++) view.setUint16(2 + i * 2, text.charCodeAt(i), littleEndian);
      return bytes;
    };
    const list = "Prénom\tNom\tEmail\r\nAmélie\tDubois\tamelie@x.fr\r\nJérôme\tNoël\tjerome@x.fr\r\n";
    for (const littleEndian of [true, false]) {
      const group = groupOf(0);
      expect(importParticipantList(store, group, decodeListFile(utf16(list, littleEndian))).message).toBe(
        "2 participants ajoutés.",
      );
      expect(store.find(group.id)!.participants.map((p) => `${p.firstName} ${p.lastName}`)).toEqual([
        "Amélie Dubois",
        "Jérôme Noël",
      ]);
    }
    // "Amélie" whose é was saved as 0x81 by a program of another code page.
    const group = groupOf(0);
    const latin = Array.from("Zoé;Martin;zoe@x.fr\r\nAm\x81lie;Dubois;amelie@x.fr\r\n", (c) => c.charCodeAt(0));
    expect(importParticipantList(store, group, decodeListFile(new Uint8Array(latin)))).toEqual({
      added: 1,
      message: "1 participant ajouté. Lignes avec des caractères illisibles : 1.",
      refused: ["Am\ufffdlie;Dubois;amelie@x.fr"],
    });
  });
});
