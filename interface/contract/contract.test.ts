// SPDX-License-Identifier: MIT
// The interface's side of the shared cases (../../contract/cases.json): the service's tests run
// the same table against its own reading of the contract.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { cleanName, exceedsLimits, isIdentifier, isValidEmail, normalizeName } from "../domain/index.ts";
import { readReceiptsAnswer } from "../service/receipts.ts";
import { INVISIBLE, WHITE_SPACE, type CodeRange } from "./contract.ts";

interface Cases {
  addresses: { address: string; valid: boolean }[];
  lowered: { address: string; lowered: string }[];
  limits: { field: "name" | "address"; repeat: string; times: number; suffix?: string; fits: boolean }[];
  names: { name: string; cleaned: string }[];
  identifiers: { identifier: string; valid: boolean }[];
  receiptsAnswers: { answer: unknown; fits: boolean }[];
}

const cases = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../contract/cases.json"), "utf8"),
) as Cases;

const shown = (text: string) => JSON.stringify(text);

describe("the shared cases", () => {
  it.each(cases.addresses.map((c) => [shown(c.address), c.address, c.valid] as const))(
    "address %s: valid %s",
    (_, address, valid) => {
      expect(isValidEmail(address)).toBe(valid);
    },
  );

  it.each(cases.lowered.map((c) => [c.address, c.lowered] as const))("address %s lowered is %s", (address, lowered) => {
    // The entry rules lower a trimmed address with the Unicode default case mapping.
    expect(address.trim().toLowerCase()).toBe(lowered);
  });

  it.each(cases.limits.map((c) => [c.field, c.repeat, c.times, c.suffix ?? "", c.fits] as const))(
    "%s of %s × %i%s fits: %s",
    (field, repeat, times, suffix, fits) => {
      const text = repeat.repeat(times) + suffix;
      const entry =
        field === "name"
          ? { firstName: text, lastName: "", email: "m@exemple.fr" }
          : { firstName: "Marie", lastName: "", email: text };
      expect(exceedsLimits(entry)).toBe(!fits);
      if (field === "address") expect(isValidEmail(text)).toBe(true);
    },
  );

  it.each(cases.names.map((c) => [shown(c.name), c.name, c.cleaned] as const))(
    "name %s is cleaned",
    (_, name, cleaned) => {
      expect(cleanName(name)).toBe(cleaned);
    },
  );

  it.each(cases.identifiers.map((c) => [shown(c.identifier), c.identifier, c.valid] as const))(
    "identifier %s: valid %s",
    (_, identifier, valid) => {
      expect(isIdentifier(identifier)).toBe(valid);
    },
  );

  it.each(cases.receiptsAnswers.map((c) => [JSON.stringify(c.answer), c.answer, c.fits] as const))(
    "receipts answer %s is read: %s",
    (_, answer, fits) => {
      expect(readReceiptsAnswer(answer) !== null).toBe(fits);
    },
  );

  it("keeps the joiners inside a name through its normalisation", () => {
    expect(normalizeName("  می\u200cخواهم ")).toBe("می\u200cخواهم");
    expect(normalizeName("\u200dalice\u200d")).toBe("Alice");
    expect(normalizeName("👩\u200d👩\u200d👧 dupont")).toBe("👩\u200d👩\u200d👧 Dupont");
  });
});

describe("the contract's characters", () => {
  const members = (ranges: readonly CodeRange[]) => {
    const set = new Set<number>();
    for (const [first, last] of ranges) for (let code = first; code <= last; code++) set.add(code);
    return set;
  };

  it("hold every control and format character that this engine knows, and nothing else", () => {
    const engine = new Set<number>();
    const pattern = /[\p{Cc}\p{Cf}]/u;
    for (let code = 0; code <= 0x10ffff; code++) {
      if (code >= 0xd800 && code <= 0xdfff) continue;
      if (pattern.test(String.fromCodePoint(code))) engine.add(code);
    }
    expect([...members(INVISIBLE)].sort((a, b) => a - b)).toEqual([...engine].sort((a, b) => a - b));
  });

  it("keep the white space in the BMP, where the entry rules look it up per code unit", () => {
    expect([...members(WHITE_SPACE)].every((code) => code <= 0xffff)).toBe(true);
  });
});
