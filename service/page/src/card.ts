// SPDX-License-Identifier: MIT
// What the service writes into the page (its state and the sealed card) and what the card holds
// once opened. Everything read here came from outside: each shape is checked before use.

export type PageState = "active" | "left" | "redrawn" | "replaced" | "unknown";

export interface ServedState {
  state: PageState;
  card: string | null;
}

export interface Secret {
  id: string;
  key: string;
}
export interface Writable extends Secret {
  write: string;
}

export interface PageCard {
  v: 1;
  holder: { firstName: string };
  groupName: string;
  organizerName: string;
  budget: string;
  eventDate: string;
  message: string;
  receiver: { firstName: string; lastName: string };
  ownList: Writable;
  receiverList: Secret;
  asGiver: Writable;
  asReceiver: Writable;
  marks: Writable;
  notify: { receiver: string; giver: string };
}

/** A wish list: one idea a line, and the postal address only the giver reads. */
export interface WishList {
  ideas: string;
  address: string;
}
export interface Marks {
  taken: string[];
}
export interface ThreadMessage {
  from: "giver" | "receiver";
  text: string;
}

export const IDEAS_LIMIT = 2000;
export const ADDRESS_LIMIT = 300;
export const MESSAGE_LIMIT = 500;

const STATES: readonly PageState[] = ["active", "left", "redrawn", "replaced", "unknown"];

type Shape = Record<string, unknown>;
const isObject = (value: unknown): value is Shape =>
  typeof value === "object" && value !== null && !Array.isArray(value);
const isText = (value: unknown): value is string => typeof value === "string";

/** The state the service wrote into the page; anything unreadable is an unknown page. */
export function readServedState(text: string | null | undefined): ServedState {
  let value: unknown;
  try {
    value = JSON.parse(text ?? "");
  } catch {
    return { state: "unknown", card: null };
  }
  if (!isObject(value) || !STATES.includes(value["state"] as PageState)) return { state: "unknown", card: null };
  return { state: value["state"] as PageState, card: isText(value["card"]) ? value["card"] : null };
}

function isSecret(value: unknown): value is Secret {
  return isObject(value) && isText(value["id"]) && isText(value["key"]);
}
function isWritable(value: unknown): value is Writable {
  return isObject(value) && isSecret(value) && isText(value["write"]);
}

/** The card when the opened value has its shape, else null. */
export function asCard(value: unknown): PageCard | null {
  if (!isObject(value) || value["v"] !== 1) return null;
  const holder = value["holder"];
  const receiver = value["receiver"];
  const notify = value["notify"];
  const ok =
    isObject(holder) &&
    isText(holder["firstName"]) &&
    isObject(receiver) &&
    isText(receiver["firstName"]) &&
    isText(receiver["lastName"]) &&
    ["groupName", "organizerName", "budget", "eventDate", "message"].every((name) => isText(value[name])) &&
    isWritable(value["ownList"]) &&
    isSecret(value["receiverList"]) &&
    isWritable(value["asGiver"]) &&
    isWritable(value["asReceiver"]) &&
    isWritable(value["marks"]) &&
    isObject(notify) &&
    isText(notify["receiver"]) &&
    isText(notify["giver"]);
  return ok ? (value as unknown as PageCard) : null;
}

export function asWishList(value: unknown): WishList | null {
  if (!isObject(value) || !isText(value["ideas"]) || !isText(value["address"])) return null;
  return { ideas: value["ideas"].slice(0, IDEAS_LIMIT), address: value["address"].slice(0, ADDRESS_LIMIT) };
}

export function asMarks(value: unknown): Marks | null {
  if (!isObject(value) || !Array.isArray(value["taken"])) return null;
  return { taken: value["taken"].filter(isText) };
}

export function asMessage(value: unknown): ThreadMessage | null {
  if (!isObject(value) || (value["from"] !== "giver" && value["from"] !== "receiver") || !isText(value["text"]))
    return null;
  return { from: value["from"], text: value["text"].slice(0, MESSAGE_LIMIT) };
}

/** The ideas of a list, one a line, blank lines left out. */
export function ideaLines(ideas: string): string[] {
  return ideas
    .split(/\r?\n/)
    .map((line) => line.trim())
    .filter((line) => line !== "");
}
