// SPDX-License-Identifier: MIT
import { readFileSync } from "node:fs";
import { afterEach, describe, expect, it } from "vitest";
import { runtimeConfig } from "./config.ts";

function read(path: string): string {
  return readFileSync(new URL(path, import.meta.url), "utf8");
}

describe("runtimeConfig", () => {
  afterEach(() => {
    delete window.__HOTTELUNE_CONFIG__;
  });

  it("takes the values the document carries over the defaults", () => {
    window.__HOTTELUNE_CONFIG__ = { apiUrl: "https://api.example.org" };
    expect(runtimeConfig()).toMatchObject({ apiUrl: "https://api.example.org", appVersion: "1.0.1" });
  });
});

describe("the version", () => {
  // Set once, in project() of the root CMakeLists.txt; the interface's package files must say the
  // same, and the interface takes its own default from package.json.
  const projectVersion = /^project\(hottelune VERSION (\S+)/m.exec(read("../CMakeLists.txt"))?.[1];

  it("is the one of CMake's project() in package.json, its lockfile and the interface's default", () => {
    expect(projectVersion).toMatch(/^\d+\.\d+\.\d+$/);
    const lock = JSON.parse(read("./package-lock.json")) as {
      version: string;
      packages: Record<string, { version?: string }>;
    };
    expect({
      package: (JSON.parse(read("./package.json")) as { version: string }).version,
      lockfile: lock.version,
      lockedPackage: lock.packages[""]?.version,
      interface: runtimeConfig().appVersion,
    }).toEqual({
      package: projectVersion,
      lockfile: projectVersion,
      lockedPackage: projectVersion,
      interface: projectVersion,
    });
  });
});
