// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { fromBase64Url, isToken, newId, newKey, newWriteSecret, open, seal, toBase64Url } from "./sealed.ts";

const bound = "list:AAAAAAAAAAAAAAAAAAAAAA";
const value = { ideas: "Un livre « Noël » 🎄\nhttps://exemple.fr/a?b=c", address: "" };

describe("sealing", () => {
  it("opens what it sealed, for the same key and bound", async () => {
    const key = newKey();
    const sealed = await seal(key, bound, value);
    expect(await open(key, bound, sealed)).toEqual(value);
    // A fresh nonce each time: the same value never seals to the same text.
    expect(await seal(key, bound, value)).not.toBe(sealed);
    expect(sealed).toMatch(/^[A-Za-z0-9_-]+$/);
  });

  it("seals any JSON value, not only objects", async () => {
    const key = newKey();
    for (const v of [null, 0, "", [1, "deux"], { nested: { deep: true } }])
      expect(await open(key, bound, await seal(key, bound, v))).toEqual(v);
  });

  it("gives null, never throws, for a text not sealed so", async () => {
    const key = newKey();
    const sealed = await seal(key, bound, value);
    const flipped = (text: string, at: number): string =>
      text.slice(0, at) + (text[at] === "A" ? "B" : "A") + text.slice(at + 1);
    const cases: [string, string, string, string][] = [
      ["another key", newKey(), bound, sealed],
      ["another id", key, "list:BBBBBBBBBBBBBBBBBBBBBB", sealed],
      ["another kind, same id", key, bound.replace("list:", "marks:"), sealed],
      ["a byte of the nonce altered", key, bound, flipped(sealed, 2)],
      ["a byte of the cipher text altered", key, bound, flipped(sealed, 20)],
      ["a byte of the tag altered", key, bound, flipped(sealed, sealed.length - 3)],
      ["cut short", key, bound, sealed.slice(0, -4)],
      ["only the nonce", key, bound, sealed.slice(0, 16)],
      ["empty", key, bound, ""],
      ["not base64url", key, bound, sealed.replace(/.$/, "+")],
      ["padded", key, bound, sealed + "=="],
      ["a key too short", key.slice(0, 20), bound, sealed],
      ["a key that is not base64url", "!" + key.slice(1), bound, sealed],
      ["an empty key", "", bound, sealed],
    ];
    for (const [name, k, b, s] of cases) expect(await open(k, b, s), name).toBeNull();
  });

  it("gives null for sealed bytes that are not JSON", async () => {
    const key = newKey();
    const raw = await crypto.subtle.importKey("raw", fromBase64Url(key)!, "AES-GCM", false, ["encrypt"]);
    const iv = new Uint8Array(12);
    const encrypted = await crypto.subtle.encrypt(
      { name: "AES-GCM", iv, additionalData: new TextEncoder().encode(bound) },
      raw,
      new TextEncoder().encode("{pas du json"),
    );
    const sealed = toBase64Url(new Uint8Array([...iv, ...new Uint8Array(encrypted)]));
    expect(await open(key, bound, sealed)).toBeNull();
  });

  it("refuses to seal under a key that is not one", async () => {
    await expect(seal("court", bound, value)).rejects.toThrow();
    await expect(seal(newId(), bound, value)).rejects.toThrow();
  });
});

describe("base64url", () => {
  it("round-trips every length around the padding boundaries", () => {
    for (let length = 0; length <= 34; length++) {
      const bytes = Uint8Array.from({ length }, (_, i) => (i * 97 + 251) & 0xff);
      const text = toBase64Url(bytes);
      expect(text).not.toMatch(/[+/=]/);
      expect(text.length).toBe(Math.ceil((length * 4) / 3));
      expect(fromBase64Url(text)).toEqual(bytes);
    }
  });

  it("uses - and _ where base64 has + and /", () => {
    expect(toBase64Url(Uint8Array.of(0xfb, 0xff, 0xbf))).toBe("-_-_");
    expect(fromBase64Url("-_-_")).toEqual(Uint8Array.of(0xfb, 0xff, 0xbf));
  });

  it("refuses what is not base64url without padding", () => {
    for (const text of ["a", "abcde", "ab+c", "ab/c", "ab==", "ab c", "é"])
      expect(fromBase64Url(text), text).toBeNull();
    expect(fromBase64Url("")).toEqual(new Uint8Array());
  });
});

describe("tokens", () => {
  it("makes ids of 128 bits and keys and write secrets of 256, each new", () => {
    const ids = new Set(Array.from({ length: 50 }, newId));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(isToken(id, "id")).toBe(true);
    for (const make of [newKey, newWriteSecret]) {
      const secret = make();
      expect(secret).toHaveLength(43);
      expect(isToken(secret, "secret")).toBe(true);
      expect(isToken(secret, "id")).toBe(false);
    }
  });

  it("tells tokens from other texts", () => {
    const id = newId();
    for (const other of [undefined, null, 42, "", id.slice(1), id + "A", id.replace(/.$/, "+"), id + "=="])
      expect(isToken(other, "id"), String(other)).toBe(false);
  });
});
