// SPDX-License-Identifier: MIT
// After each test: a screenshot of every application still running when the test failed, kept
// in tests/e2e/artifacts/, then every application and stand-in the test started is stopped.
import { afterAll, afterEach } from "vitest";
import { cleanUpAfterTest, removeTemporaryHomes } from "./harness.ts";

afterEach(async (context) => {
  await cleanUpAfterTest(context.task.result?.state === "fail" ? context.task.name : null);
});

afterAll(async () => {
  await removeTemporaryHomes();
});
