// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { newId, uuidFromBytes } from "./ids.ts";

const UUID_V4 = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

afterEach(() => vi.restoreAllMocks());

describe("newId", () => {
  it.each([
    { bytes: new Uint8Array(16), id: "00000000-0000-4000-8000-000000000000" },
    { bytes: new Uint8Array(16).fill(0xff), id: "ffffffff-ffff-4fff-bfff-ffffffffffff" },
    { bytes: Uint8Array.from({ length: 16 }, (_, n) => n * 17), id: "00112233-4455-4677-8899-aabbccddeeff" },
  ])("formats random bytes as a version 4 UUID: $id", ({ bytes, id }) => {
    expect(uuidFromBytes(bytes)).toBe(id);
  });

  it("builds distinct version 4 UUIDs from getRandomValues where randomUUID is missing", () => {
    const real = globalThis.crypto;
    vi.spyOn(globalThis, "crypto", "get").mockReturnValue({
      getRandomValues: (array: Uint8Array) => real.getRandomValues(array),
    } as unknown as Crypto);
    const ids = new Set(Array.from({ length: 50 }, () => newId()));
    expect(ids.size).toBe(50);
    for (const id of ids) expect(id).toMatch(UUID_V4);
  });
});
