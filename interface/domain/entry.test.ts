// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { displayName, isValidEmail, normalizeGroupName, normalizeName, parseParticipantList } from "./index.ts";

describe("isValidEmail", () => {
  it.each([
    ["jean.dupont@example.com", true],
    ["  jean@example.com\t", true], // white space around is trimmed
    ["\u00a0jean@example.com\u3000", true],
    ["Jean.DUPONT@Example.COM", true],
    ["jean@exa..mple.com", true], // two full stops in a row in the domain
    ["jean@étoile.noël.fr", true], // any script before the last full stop
    ["ζεύς@παράδειγμα.com", true],
    ["o'neil+noel|x@example.org", true],
    ["jean@example.c", false], // one letter after the last full stop
    ["jean@.com", false], // nothing between the at sign and the full stop
    ["jean dupont@example.com", false], // white space inside
    ["jean@exam\u00a0ple.com", false],
    ["jean@@example.com", false],
    ["jean@ex@ample.com", false],
    ["jean@example.c0m", false], // digit after the last full stop
    ["jean@example.co-m", false], // hyphen after the last full stop
    ["jean@example.fr.", false],
    ["jean@example.çа", false], // non-ASCII letters after the last full stop
    ["@example.com", false],
    ["jean@examplecom", false],
    ["jean<x>@example.com", false],
    ["jean@exa(mple.com", false],
    ["jean:x@example.com", false],
    ["je\ud83dan@example.com", false], // half a character can be neither sent nor saved
    ["jean@exa\udc00mple.com", false],
    ["\ud83c\udf84@example.com", true], // a whole one can
    ["", false],
  ])("%j → %s", (text, valid) => {
    expect(isValidEmail(text)).toBe(valid);
  });
});

describe("normalizeName", () => {
  it.each([
    ["  jean-PIERRE   de la   tour ", "Jean-Pierre De La Tour"],
    ["mcdonald-o'brien", "Mcdonald-O'Brien"],
    ["o\u2019neil", "O\u2019neil"], // the typographic apostrophe starts no word
    ["ßara", "SSara"], // full upper-case mapping
    ["élodie\u00a0\u2003MARTIN", "Élodie Martin"],
    ["jean\t\n\r\u2028paul", "Jean Paul"],
    ["ÇA-ÖL 'ivan", "Ça-Öl 'Ivan"],
    ["1jean 2paul", "1jean 2paul"], // only letters are upper-cased
    ["ΣΟΦΊΑ", "Σοφία"], // final sigma of the Unicode lower-case mapping
    ["", ""],
    ["   ", ""],
  ])("%j → %j", (text, expected) => {
    expect(normalizeName(text)).toBe(expected);
  });
});

describe("normalizeGroupName", () => {
  it.each([
    ["  Noël en famille  ", "Noël en famille"],
    ["\u202eNoël\u202c", "Noël"], // a direction override would turn every text after the name
    ["No\u200bël\u2060", "Noël"], // zero-width characters
    ["Noël\u0000", "Noël"],
    ["\u200b\u200e", ""],
    ["No\ud83del \udc00🎄", "Noel 🎄"], // halves of characters, which show nothing either
    ["noël  DES amis", "noël  DES amis"], // the user's case and inner spaces
  ])("%j → %j", (text, expected) => {
    expect(normalizeGroupName(text)).toBe(expected);
  });
});

describe("displayName", () => {
  it.each([
    [{ firstName: "Marie", lastName: "Dupont" }, "Marie Dupont"],
    [{ firstName: "Marie", lastName: "" }, "Marie"], // no trailing space
  ])("%j → %j", (participant, expected) => {
    expect(displayName(participant)).toBe(expected);
  });
});

describe("parseParticipantList, one line", () => {
  const address = "marie@example.com";
  it.each([
    [`Marie Dupont ${address}`, "Marie", "Dupont"],
    [`Marie;Dupont;${address}`, "Marie", "Dupont"],
    [`Marie\tDupont\t${address}`, "Marie", "Dupont"],
    [`Marie | Dupont | ${address}`, "Marie", "Dupont"],
    [`Dupont, Marie <${address}>`, "Dupont", "Marie"], // the first column is the first name
    [`"Marie" "Dupont" ${address}`, "Marie", "Dupont"],
    [`${address};Jean;Dupont`, "Jean", "Dupont"],
    [`Jean DUPONT (${address})`, "Jean", "Dupont ( )"], // parentheses stay in the last name
    [`Marie Claire;Dupont;Martin;${address}`, "Marie Claire", "Dupont Martin"],
    ["jean-paul.dupont_2@example.com", "Jean", "Paul Dupont"], // names from the local part
    ["123.45@example.com", "123.45@example.com", ""], // no letter in the local part
    [`${address} paul@example.org`, "Paul@example.org", ""], // second address: first name
    [`Marie Dupont ${address.toUpperCase()}`, "Marie", "Dupont"],
    ["Marie x@example.fr.", "Marie", "."], // the address ends after its last letters
    ["Marie x@a.b.fr1", "Marie", "1"],
    ["Marie @x@example.com", "Marie", "@"], // an at sign without a character before it is passed
  ])("%j → %j %j", (line, firstName, lastName) => {
    const { participants, rejected } = parseParticipantList(line);
    expect(rejected).toEqual([]);
    expect(participants).toHaveLength(1);
    expect(participants[0]).toMatchObject({ firstName, lastName });
  });

  it.each([
    ["Jean DUPONT (jean@example.com)", "jean@example.com"],
    ["MARIE@EXAMPLE.COM", "marie@example.com"],
    ["Marie|Dupont|jean@example.com", "marie|dupont|jean@example.com"], // the bar is an address character
    ["a@b@example.com", "b@example.com"], // first at sign has no full stop after it
    ["x@y.fr.example.com.", "x@y.fr.example.com"],
    ["x@y.frédéric", "x@y.fr"],
    ["prénom.élan@exemple.fr", "prénom.élan@exemple.fr"],
  ])("%j has the address %j", (line, email) => {
    expect(parseParticipantList(line).participants[0]?.email).toBe(email);
  });
});

describe("parseParticipantList, whole lists", () => {
  it("skips header lines naming an e-mail column and rejects other lines without an address", () => {
    const text = [
      "Prénom;Nom;Email",
      "",
      "Marie Dupont marie@example.com",
      "Paul Martin",
      "Jean Durand JEAN@EXAMPLE.COM",
      "Prénom;Nom;Adresse",
      "Nom;COURRIEL",
      "nom | E-Mail",
      "   \t ",
      "  Eve <eve@example>  ",
    ].join("\n");
    expect(parseParticipantList(text)).toEqual({
      participants: [
        { firstName: "Marie", lastName: "Dupont", email: "marie@example.com" },
        { firstName: "Jean", lastName: "Durand", email: "jean@example.com" },
      ],
      rejected: [
        { line: 4, text: "Paul Martin" },
        { line: 6, text: "Prénom;Nom;Adresse" },
        { line: 10, text: "Eve <eve@example>" },
      ],
    });
  });

  it.each([
    ["CRLF line ends", "a b a@example.com\r\nc d c@example.com\r\n", 2],
    ["LF line ends", "a b a@example.com\nc d c@example.com\n", 2],
    ["carriage returns alone make one line", "a b a@example.com\rc d c@example.com\r", 1],
  ])("%s", (_, text, count) => {
    expect(parseParticipantList(text).participants).toHaveLength(count);
  });

  it("numbers lines by line feeds only", () => {
    expect(parseParticipantList("x\r\ny\rz\n\nw").rejected).toEqual([
      { line: 1, text: "x" },
      { line: 2, text: "y\rz" },
      { line: 4, text: "w" },
    ]);
  });

  it("keeps duplicates and the order of the lines", () => {
    const emails = parseParticipantList("b@example.com\na@example.com\nb@example.com").participants.map((p) => p.email);
    expect(emails).toEqual(["b@example.com", "a@example.com", "b@example.com"]);
  });
});
