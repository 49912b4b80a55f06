// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it } from "vitest";
import { runtimeConfig } from "./config.ts";

describe("runtimeConfig", () => {
  afterEach(() => {
    delete window.__HOTTELUNE_CONFIG__;
  });

  it("takes the values the document carries over the defaults", () => {
    window.__HOTTELUNE_CONFIG__ = { apiUrl: "https://api.example.org" };
    expect(runtimeConfig()).toMatchObject({ apiUrl: "https://api.example.org", appVersion: "1.0.1" });
  });
});
