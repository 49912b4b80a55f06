// SPDX-License-Identifier: MIT
// What a participant's page keeps on the service is sealed in the browser: AES-256-GCM under keys
// that only the links carry (in the fragment, which browsers never send). The application, which
// alone knows the draw, makes the ids and keys; the page and the application both seal and open
// with these functions, so the service only ever stores and returns opaque text.
//
// Each sealed text is bound to what it was written for ("list:<id>", "card:<pageId>"…) as the
// cipher's additional data: a text copied under another id or kind does not open.

const ID_BYTES = 16;
const SECRET_BYTES = 32;
const IV_BYTES = 12;

/** Base64url without padding, as ids, keys and sealed texts travel in links and JSON. */
export function toBase64Url(bytes: Uint8Array): string {
  let binary = "";
  for (const byte of bytes) binary += String.fromCharCode(byte);
  return btoa(binary).replace(/\+/g, "-").replace(/\//g, "_").replace(/=+$/, "");
}

/** The bytes of a base64url text, or null when it is not one. */
export function fromBase64Url(text: string): Uint8Array<ArrayBuffer> | null {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) return null;
  const padded = text.replace(/-/g, "+").replace(/_/g, "/") + "===".slice((text.length + 3) % 4);
  const binary = atob(padded);
  const bytes = new Uint8Array(binary.length);
  for (let i = 0; i < binary.length; i++) bytes[i] = binary.charCodeAt(i);
  return bytes;
}

function randomText(length: number): string {
  return toBase64Url(crypto.getRandomValues(new Uint8Array(length)));
}

/** A new random id (a page's, a list's, a thread's): 128 bits. */
export const newId = (): string => randomText(ID_BYTES);
/** A new AES-256 key, as the links carry it. */
export const newKey = (): string => randomText(SECRET_BYTES);
/** A new write secret: whoever holds it may replace a list or post in a thread. */
export const newWriteSecret = (): string => randomText(SECRET_BYTES);

/** An id, a key or a write secret as newId/newKey make them (and nothing longer). */
export function isToken(text: unknown, kind: "id" | "secret"): text is string {
  if (typeof text !== "string") return false;
  const bytes = fromBase64Url(text);
  return bytes !== null && bytes.length === (kind === "id" ? ID_BYTES : SECRET_BYTES);
}

async function importKey(key: string): Promise<CryptoKey> {
  const raw = fromBase64Url(key);
  if (raw === null || raw.length !== SECRET_BYTES) throw new Error("not a page key");
  return crypto.subtle.importKey("raw", raw, "AES-GCM", false, ["encrypt", "decrypt"]);
}

const encoder = new TextEncoder();

/** Seals a JSON value for `bound` ("list:<id>") under the key. */
export async function seal(key: string, bound: string, value: unknown): Promise<string> {
  const iv = crypto.getRandomValues(new Uint8Array(IV_BYTES));
  const sealed = await crypto.subtle.encrypt(
    { name: "AES-GCM", iv, additionalData: encoder.encode(bound) },
    await importKey(key),
    encoder.encode(JSON.stringify(value)),
  );
  const out = new Uint8Array(IV_BYTES + sealed.byteLength);
  out.set(iv);
  out.set(new Uint8Array(sealed), IV_BYTES);
  return toBase64Url(out);
}

/**
 * The JSON value sealed for `bound` under the key, or null when the text was not sealed so:
 * another key, another id, altered or cut. Never throws for such a text.
 */
export async function open(key: string, bound: string, sealed: string): Promise<unknown> {
  const bytes = fromBase64Url(sealed);
  if (bytes === null || bytes.length <= IV_BYTES) return null;
  try {
    const plain = await crypto.subtle.decrypt(
      { name: "AES-GCM", iv: bytes.slice(0, IV_BYTES), additionalData: encoder.encode(bound) },
      await importKey(key),
      bytes.slice(IV_BYTES),
    );
    return JSON.parse(new TextDecoder("utf-8", { fatal: true }).decode(plain)) as unknown;
  } catch {
    return null;
  }
}
