// SPDX-License-Identifier: MIT
// Every program the tests run must come with the set-up: a clean clone proves nothing about the
// machine's packages, so each program the tests start is traced to the Debian package that
// installed it here, and that package must be one scripts/setup.sh installs (or one they depend
// on, or one every Debian system has).
import { spawnSync } from "node:child_process";
import { readFileSync, readdirSync, realpathSync, statSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = join(dirname(fileURLToPath(import.meta.url)), "..", "..");

function filesUnder(dir: string, keep: (name: string) => boolean): string[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    if (name === "node_modules" || name.startsWith(".") || name.startsWith("build")) return [];
    if (statSync(path).isDirectory()) return filesUnder(path, keep);
    return keep(path) ? [path] : [];
  });
}

/** Programs started by name in the tests: spawn/spawnSync in TypeScript, GSubprocess in C++. */
function programsTheTestsRun(): Map<string, string> {
  const found = new Map<string, string>();
  const patterns: [(path: string) => boolean, RegExp][] = [
    [(path) => /\.e2e\.ts$|[/\\]tests[/\\]e2e[/\\][^/\\]+\.ts$/.test(path), /\bspawn(?:Sync)?\(\s*"([^"/]+)"/g],
    [(path) => /[/\\]tests[/\\][^/\\]+\.cpp$/.test(path), /\bg_subprocess(?:_launcher_spawn|_new)\([^"]*"([^"/]+)"/g],
  ];
  for (const [keep, pattern] of patterns) {
    for (const file of filesUnder(root, keep)) {
      for (const match of readFileSync(file, "utf8").matchAll(pattern))
        found.set(match[1]!, file.slice(root.length + 1));
    }
  }
  return found;
}

/** The packages scripts/setup.sh installs. */
function setUpPackages(): string[] {
  const script = readFileSync(join(root, "scripts", "setup.sh"), "utf8");
  const list = /^packages=\(\n([\s\S]*?)^\)/m.exec(script)?.[1] ?? "";
  const names = list.split(/\s+/).filter((word) => /^[a-z0-9][a-z0-9.+-]+$/.test(word));
  // Node.js is installed by the same script when the machine has none.
  if (/packages\+=\(nodejs npm\)/.test(script)) names.push("nodejs", "npm");
  return names;
}

function run(program: string, ...args: string[]): string {
  return spawnSync(program, args, { encoding: "utf8", maxBuffer: 64 * 1024 * 1024 }).stdout ?? "";
}

/** The listed packages and everything they need, as apt sees it. */
function installedWithThem(packages: string[]): Set<string> {
  const tree = run(
    "apt-cache",
    "depends",
    "--recurse",
    "--no-recommends",
    "--no-suggests",
    "--no-conflicts",
    "--no-breaks",
    "--no-replaces",
    "--no-enhances",
    ...packages,
  );
  const names = new Set(packages);
  for (const match of tree.matchAll(/^(?: {2}(?:Pre)?Depends: )?<?([a-z0-9][a-z0-9.+-]+)(?::any)?>?$/gm))
    names.add(match[1]!);
  return names;
}

/** The package that installed `program` here, or why none could be found. */
function owningPackage(program: string): { package?: string; problem?: string } {
  const path = run("sh", "-c", 'command -v "$1"', "sh", program).trim();
  if (path === "") return { problem: "not installed" };
  const owner = /^([^:\s,]+)/.exec(run("dpkg", "-S", realpathSync(path)))?.[1];
  return owner ? { package: owner } : { problem: `${path} belongs to no package` };
}

describe("the set-up script", () => {
  it("installs every program the tests start", () => {
    const programs = programsTheTestsRun();
    // The scan itself must see the programs it exists for.
    expect([...programs.keys()]).toEqual(
      expect.arrayContaining(["WebKitWebDriver", "xdotool", "import", "dbus-daemon"]),
    );
    const listed = setUpPackages();
    expect(listed).toEqual(expect.arrayContaining(["webkit2gtk-driver", "xvfb"]));
    const provided = installedWithThem(listed);
    const missing: string[] = [];
    for (const [program, usedIn] of programs) {
      const owner = owningPackage(program);
      if (owner.problem) {
        missing.push(`${program} (run by ${usedIn}): ${owner.problem}`);
        continue;
      }
      const priority = run("dpkg-query", "-W", "-f=${Priority}", owner.package!);
      if (!provided.has(owner.package!) && priority !== "required") {
        missing.push(
          `${program} (run by ${usedIn}) comes with ${owner.package}, which scripts/setup.sh does not install`,
        );
      }
    }
    expect(missing).toEqual([]);
  });
});
