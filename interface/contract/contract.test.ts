// SPDX-License-Identifier: MIT
// The interface's side of the shared cases (../../contract/cases.json): the service's tests run
// the same table against its own reading of the contract.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";
import { cleanName, exceedsLimits, isIdentifier, isValidEmail, normalizeName } from "../domain/index.ts";
import { readReceiptsAnswer } from "../service/receipts.ts";
import { ERROR_MESSAGES, failureCode } from "../service/client.ts";
import * as contract from "./contract.ts";
import { ERRORS, INVISIBLE, ROUTES, WHITE_SPACE, type CodeRange } from "./contract.ts";

interface Cases {
  addresses: { address: string; valid: boolean }[];
  lowered: { address: string; lowered: string }[];
  limits: { field: "name" | "address"; repeat: string; times: number; suffix?: string; fits: boolean }[];
  names: { name: string; cleaned: string }[];
  identifiers: { identifier: string; valid: boolean }[];
  answers: { type: string; answer: unknown; fits: boolean }[];
  requests: { type: string; about: string; body: Record<string, unknown>; fits: boolean; written?: unknown }[];
  routes: { request: string; path: string; method: string; token: boolean }[];
  errors: { status: number; statusMessage: string; readAs: string; inContract: boolean }[];
}

const cases = JSON.parse(
  readFileSync(join(dirname(fileURLToPath(import.meta.url)), "../../contract/cases.json"), "utf8"),
) as Cases;

const shown = (text: string) => JSON.stringify(text);

/** A member of the generated module by its name, as the cases name the contract's types. */
function generated<T>(name: string): T {
  const found = (contract as Record<string, unknown>)[name];
  expect(found, name).toBeDefined();
  return found as T;
}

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

  it.each(cases.answers.map((c) => [c.type, JSON.stringify(c.answer), c.answer, c.fits] as const))(
    "%s %s is read: %s",
    (type, _, answer, fits) => {
      expect(generated<(value: unknown) => unknown>(`read${type}`)(answer) !== null).toBe(fits);
      if (type === "DrawReceiptsAnswer") expect(readReceiptsAnswer(answer) !== null).toBe(fits);
    },
  );

  it.each(cases.requests.filter((c) => c.fits).map((c) => [c.type, c.about, c] as const))(
    "%s, %s: written in the contract's order, members it does not name left out",
    (type, _, c) => {
      const written = generated<(value: unknown) => unknown>(`write${type}`)(c.body);
      // The text compared, so that the members' order counts: it is what goes on the wire.
      expect(JSON.stringify(written)).toBe(JSON.stringify(c.written ?? c.body));
    },
  );

  it("have every request, answer, route and error of the contract", () => {
    const types = (table: { type: string; fits: boolean }[], fits: boolean) =>
      new Set(table.filter((c) => c.fits === fits).map((c) => c.type));
    const requests = Object.values(ROUTES).map((route) => cases.routes.find((c) => c.path === route.path)?.request);
    // A request without a route case would leave its name unknown here: the route's case is the key.
    expect(requests).not.toContain(undefined);
    for (const fits of [true, false]) {
      expect([...types(cases.requests, fits)].sort()).toEqual([...(requests as string[])].sort());
      const answers = Object.keys(contract).filter((name) => /^read[A-Za-z]+Answer$/.test(name));
      expect([...types(cases.answers, fits)].map((type) => `read${type}`).sort()).toEqual(answers.sort());
    }
    expect(new Set(cases.errors.filter((c) => c.inContract).map((c) => c.statusMessage))).toEqual(
      new Set(Object.keys(ERRORS)),
    );
  });

  it.each(cases.routes.map((c) => [c.request, c] as const))("%s goes to its route", (request, c) => {
    const route = Object.values(ROUTES).find((r) => r.path === c.path);
    expect(route).toEqual({ path: c.path, method: c.method, token: c.token });
    expect(generated<string>(`${request.replace(/([a-z])([A-Z])/g, "$1_$2").toUpperCase()}_PATH`)).toBe(c.path);
  });

  it.each(cases.errors.map((c) => [c.statusMessage, c.status, c] as const))(
    "a failure %s with status %i is read as its code",
    (code, status, c) => {
      const error = (ERRORS as Record<string, { status: number; otherStatuses: readonly number[]; readAs: string }>)[
        code
      ];
      expect(error !== undefined).toBe(c.inContract);
      if (error !== undefined) {
        expect([error.status, ...error.otherStatuses]).toContain(status);
        expect(error.readAs).toBe(c.readAs);
      }
      expect(failureCode(code)).toBe(c.readAs);
      expect(ERROR_MESSAGES[failureCode(code)]).toBeTypeOf("string");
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
