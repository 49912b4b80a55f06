// SPDX-License-Identifier: MIT
// Whole-application tests: the real executable under Xvfb, driven by WebKitWebDriver.
// Run from interface/ with `npm run e2e` and HOTTELUNE_BUILD_DIR naming a build made with
// -DHOTTELUNE_AUTOMATION=ON. One application at a time: the files run one after the other.
import { fileURLToPath } from "node:url";
import { defineConfig } from "vitest/config";

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  test: {
    environment: "node",
    include: ["**/*.e2e.ts"],
    setupFiles: ["./setup.ts"],
    fileParallelism: false,
    maxWorkers: 1,
    testTimeout: 120_000,
    hookTimeout: 120_000,
    teardownTimeout: 30_000,
  },
});
