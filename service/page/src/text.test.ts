// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { linkified, opensText, safeLink, savedText, timeOfDay } from "./text.ts";

/** The nodes as a reader meets them: text, and links with their address and rel. */
function shape(nodes: Node[]): (string | { href: string; rel: string; text: string })[] {
  return nodes.map((node) =>
    node instanceof HTMLAnchorElement
      ? { href: node.getAttribute("href") ?? "", rel: node.rel, text: node.textContent ?? "" }
      : (node.textContent ?? ""),
  );
}

const link = (href: string, text = href) => ({ href, rel: "noopener noreferrer", text });

describe("links in what people write", () => {
  it("makes http(s) addresses links and leaves the rest as text", () => {
    const cases: [string, ReturnType<typeof shape>][] = [
      ["Un pull", ["Un pull"]],
      ["Voir https://exemple.fr/a?b=1&c=2#d !", ["Voir ", link("https://exemple.fr/a?b=1&c=2#d"), " !"]],
      ["http://exemple.fr.", [link("http://exemple.fr/", "http://exemple.fr"), "."]],
      ["(https://exemple.fr/x)", ["(", link("https://exemple.fr/x"), ")"]],
      ["« https://exemple.fr/x »", ["« ", link("https://exemple.fr/x"), " »"]],
      ["https://a.fr/1 et https://b.fr/2", [link("https://a.fr/1"), " et ", link("https://b.fr/2")]],
      ["HTTPS://EXEMPLE.FR/Luge", [link("https://exemple.fr/Luge", "HTTPS://EXEMPLE.FR/Luge")]],
    ];
    for (const [text, expected] of cases) expect(shape(linkified(text)), text).toEqual(expected);
  });

  it("never makes a link of another scheme, nor reads markup", () => {
    for (const text of [
      "javascript:alert(1)",
      "data:text/html,<script>alert(1)</script>",
      "vbscript:msgbox",
      '<a href="https://exemple.fr">x</a>'.replace("https://", "javascript://"),
      "ftp://exemple.fr/fichier",
      "<img src=x onerror=alert(1)>",
    ]) {
      const nodes = linkified(text);
      expect(
        nodes.every((node) => node.nodeType === Node.TEXT_NODE),
        text,
      ).toBe(true);
      expect(nodes.map((node) => node.textContent).join(""), text).toBe(text);
    }
  });

  it("keeps every character of the text, links included", () => {
    const text = 'Idée : https://exemple.fr/"quote" puis <b>gras</b> https://x.fr/é';
    expect(
      linkified(text)
        .map((node) => node.textContent)
        .join(""),
    ).toBe(text);
  });

  it("accepts only http and https addresses", () => {
    expect(safeLink("https://exemple.fr")).toBe("https://exemple.fr/");
    expect(safeLink("http://exemple.fr/a b")).toBe("http://exemple.fr/a%20b");
    for (const text of ["javascript:alert(1)", "https//exemple.fr", "exemple.fr", "", "mailto:a@b.fr"])
      expect(safeLink(text), text).toBeNull();
  });
});

describe("times as the page writes them", () => {
  const at = (hours: number, minutes: number) => new Date(2026, 11, 12, hours, minutes).getTime();

  it("writes « 18 h 42 », minutes on two digits", () => {
    expect(timeOfDay(at(18, 42))).toBe("18 h 42");
    expect(timeOfDay(at(9, 5))).toBe("9 h 05");
    expect(timeOfDay(at(0, 0))).toBe("0 h 00");
    expect(savedText(at(18, 42))).toBe("Enregistré à 18 h 42");
  });

  it("says how many times the page was opened, the latest first", () => {
    expect(opensText([])).toBe("Cette page n'a encore jamais été ouverte.");
    expect(opensText([at(18, 42)])).toBe("Cette page a été ouverte une fois : le 12/12 à 18 h 42.");
    expect(opensText([at(9, 5), at(18, 42)])).toBe(
      "Cette page a été ouverte 2 fois : le 12/12 à 18 h 42, le 12/12 à 9 h 05.",
    );
    const many = Array.from({ length: 7 }, (_, i) => at(10 + i, 0));
    expect(opensText(many)).toBe(
      "Cette page a été ouverte 7 fois : le 12/12 à 16 h 00, le 12/12 à 15 h 00, le 12/12 à 14 h 00, " +
        "le 12/12 à 13 h 00, le 12/12 à 12 h 00 (les plus récentes).",
    );
  });
});
