// SPDX-License-Identifier: MIT
// Every console.warn/console.error during a test is recorded here. A test that expects a
// diagnostic takes it with takeDiagnostics(); whatever is left at the end fails the test.

let recorded: string[] = [];

export function recordDiagnostic(level: "warn" | "error", args: unknown[]): void {
  recorded.push(`${level}: ${args.map((a) => (a instanceof Error ? a.message : String(a))).join(" ")}`);
}

/** Returns the diagnostics recorded so far in this test and forgets them. */
export function takeDiagnostics(): string[] {
  const taken = recorded;
  recorded = [];
  return taken;
}
