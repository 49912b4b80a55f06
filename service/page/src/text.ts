// SPDX-License-Identifier: MIT
// Text written by people, made into DOM nodes: never parsed as HTML, and only http(s) links made
// clickable.

const LINK = /https?:\/\/[^\s<>"]+/gi;
// Punctuation that ends a sentence rather than the address.
const TRAILING = /[.,;:!?)\]}»'’]+$/;

/** The address when the text is an http(s) link, else null. */
export function safeLink(text: string): string | null {
  try {
    const url = new URL(text);
    return url.protocol === "http:" || url.protocol === "https:" ? url.href : null;
  } catch {
    return null;
  }
}

/** The text as text nodes and links, for appending to an element. */
export function linkified(text: string, doc: Document = document): Node[] {
  const nodes: Node[] = [];
  let last = 0;
  for (const match of text.matchAll(LINK)) {
    const start = match.index;
    const found = match[0].replace(TRAILING, "");
    const href = safeLink(found);
    if (href === null || found === "") continue;
    if (start > last) nodes.push(doc.createTextNode(text.slice(last, start)));
    const link = doc.createElement("a");
    link.href = href;
    link.rel = "noopener noreferrer";
    link.textContent = found;
    nodes.push(link);
    last = start + found.length;
  }
  if (last < text.length) nodes.push(doc.createTextNode(text.slice(last)));
  return nodes;
}

const two = (n: number): string => String(n).padStart(2, "0");

/** « 18 h 42 », as the French write a time of day. */
export function timeOfDay(at: number): string {
  const date = new Date(at);
  return `${date.getHours()} h ${two(date.getMinutes())}`;
}

/** « 12/12 à 18 h 42 ». */
export function dayAndTime(at: number): string {
  const date = new Date(at);
  return `${two(date.getDate())}/${two(date.getMonth() + 1)} à ${timeOfDay(at)}`;
}

export const savedText = (at: number): string => `Enregistré à ${timeOfDay(at)}`;

/** How many times the page was opened, and when (the latest few). */
export function opensText(opens: readonly number[]): string {
  if (opens.length === 0) return "Cette page n'a encore jamais été ouverte.";
  const sorted = [...opens].sort((a, b) => b - a);
  const times = sorted.slice(0, 5).map((at) => `le ${dayAndTime(at)}`);
  const count = opens.length === 1 ? "une fois" : `${opens.length} fois`;
  const more = opens.length > times.length ? " (les plus récentes)" : "";
  return `Cette page a été ouverte ${count} : ${times.join(", ")}${more}.`;
}
