// SPDX-License-Identifier: MIT
// An unexpected warning or error in the diagnostic log fails the test that caused it; a test
// that expects one takes it with takeDiagnostics() from test-support/diagnostics.ts. Every test
// ends by dropping the application-wide objects, so that the next one starts as a new run does.
import { afterEach, beforeEach } from "vitest";
import { resetAppSingletonsForTests } from "./app-singleton.ts";
import { recordDiagnostic, takeDiagnostics } from "./test-support/diagnostics.ts";

const original = { warn: console.warn, error: console.error };

beforeEach(() => {
  takeDiagnostics();
  console.warn = (...args: unknown[]) => recordDiagnostic("warn", args);
  console.error = (...args: unknown[]) => recordDiagnostic("error", args);
  try {
    localStorage.clear();
  } catch {
    // A test may have replaced the storage with one that throws.
  }
});

afterEach(() => {
  // Before the check: what a store writes when dropped belongs to the test that changed it.
  resetAppSingletonsForTests();
  console.warn = original.warn;
  console.error = original.error;
  const left = takeDiagnostics();
  if (left.length > 0) throw new Error(`Unexpected diagnostic output:\n${left.join("\n")}`);
});
