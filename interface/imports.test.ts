// SPDX-License-Identifier: MIT
// The interface's modules import one another top-down: no module reaches itself through its
// own imports, type-only imports included, so each file can be read after those it imports.
// Each folder also keeps to what its opening comment says it may import (FOLDER_RULES below):
// the domain stays pure, the stores know nothing of the service or the screens, and only tests
// reach the test helpers and call the test hooks.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative, resolve } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

const root = dirname(fileURLToPath(import.meta.url));

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return entry.name === "node_modules" || entry.name === "dist" ? [] : sourceFiles(path);
    return /\.(ts|vue)$/.test(entry.name) ? [path] : [];
  });
}

/** The files a module imports by a relative path: imports, re-exports and dynamic imports. */
function relativeImports(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["'](\.{1,2}\/[^"']+)["']/gm)) {
    found.push(match[1]!);
  }
  return found;
}

/** What the files of a folder may import, beyond the files of their own folder. */
interface FolderRule {
  /** Interface files and folders (paths from the interface's root; a folder ends in "/"). */
  files: string[];
  /** Packages, by name; null for any. */
  packages: string[] | null;
}

// The helpers at the interface's root that import no folder of their own.
const ROOT_HELPERS = ["ids.ts", "log.ts", "plain-object.ts", "app-singleton.ts"];

/**
 * The rules of the folders, for the application's own files (tests may reach across them). A
 * file at the root or in a folder without a rule may import any application file.
 */
const FOLDER_RULES: Record<string, FolderRule> = {
  "contract/": { files: [], packages: [] },
  "domain/": { files: ["contract/", "store/types.ts", "store/draw-changes.ts", "plain-object.ts"], packages: [] },
  "store/": { files: ["contract/", ...ROOT_HELPERS], packages: ["vue"] },
  "host/": { files: ["store/", ...ROOT_HELPERS], packages: ["vue"] },
  "service/": { files: ["contract/", "host/", "store/", "config.ts", ...ROOT_HELPERS], packages: ["vue"] },
  "sending/": {
    // The sealing and the card that the participant's page shares with the application, from the page's folder.
    files: [
      "contract/",
      "domain/",
      "host/",
      "service/",
      "store/",
      "../service/page/src/sealed.ts",
      "../service/page/src/card.ts",
      ...ROOT_HELPERS,
    ],
    packages: ["vue"],
  },
  "screens/": {
    files: [
      "contract/",
      "domain/",
      "host/",
      "service/",
      "sending/",
      "store/",
      "screens/",
      "config.ts",
      ...ROOT_HELPERS,
    ],
    packages: ["vue", "vue-router"],
  },
  "vite-plugins/": { files: ["config.ts"], packages: null },
};

/** True for the files that only tests, benchmarks and their set-up run. */
function isTestFile(file: string): boolean {
  return /\.(test|bench)\.ts$/.test(file) || /^(test-support|domain\/bench)\//.test(file) || file === "test-setup.ts";
}

/** The packages a module imports: the first part of each bare import, a scope with its name. */
function packageImports(text: string): string[] {
  const found: string[] = [];
  for (const match of text.matchAll(/(?:\bfrom\s*|\bimport\s*\(\s*|^\s*import\s+)["']([^"'.][^"']*)["']/gm)) {
    const parts = match[1]!.split("/");
    found.push(parts[0]!.startsWith("@") ? `${parts[0]}/${parts[1]}` : parts[0]!);
  }
  return found;
}

/** The imports of one module, its relative ones resolved to paths from the interface's root. */
interface ModuleImports {
  files: string[];
  packages: string[];
}

/** Every import that breaks its folder's rule, as "file → import". */
function brokenRules(modules: Map<string, ModuleImports>): string[] {
  const broken: string[] = [];
  for (const [file, imports] of modules) {
    if (isTestFile(file)) continue;
    for (const target of imports.files) {
      if (target.startsWith("test-support/")) broken.push(`${file} → ${target}`);
    }
    const folder = Object.keys(FOLDER_RULES).find((prefix) => file.startsWith(prefix));
    if (folder === undefined) continue;
    const rule = FOLDER_RULES[folder]!;
    const allowed = [folder, ...rule.files];
    for (const target of imports.files) {
      const fits = allowed.some((entry) => (entry.endsWith("/") ? target.startsWith(entry) : target === entry));
      if (!fits && !target.startsWith("test-support/")) broken.push(`${file} → ${target}`);
    }
    for (const name of imports.packages) {
      if (rule.packages !== null && !rule.packages.includes(name)) broken.push(`${file} → ${name}`);
    }
  }
  return broken;
}

/**
 * The calls of a test hook (a function named …ForTests) in the application's own files, as
 * "file → hook": only tests may change what the application keeps in such ways. The hook's own
 * definition and the comments that name it do not count.
 */
function testHookCalls(files: Map<string, string>): string[] {
  const calls: string[] = [];
  for (const [file, text] of files) {
    if (isTestFile(file)) continue;
    for (const line of text.split("\n")) {
      if (/^\s*(\/\/|\*|\/\*)/.test(line) || /\bfunction\s+\w+ForTests\b/.test(line)) continue;
      for (const match of line.matchAll(/\b(\w+ForTests)\s*\(/g)) calls.push(`${file} → ${match[1]}`);
    }
  }
  return calls;
}

/** Every cycle of the graph, each written from its smallest member, the first member again at the end. */
function cycles(graph: Map<string, string[]>): string[][] {
  const found = new Map<string, string[]>();
  const onPath: string[] = [];
  const done = new Set<string>();
  const visit = (node: string): void => {
    const at = onPath.indexOf(node);
    if (at >= 0) {
      const loop = onPath.slice(at);
      const start = loop.indexOf([...loop].sort()[0]!);
      const turned = [...loop.slice(start), ...loop.slice(0, start)];
      found.set(turned.join(" → "), [...turned, turned[0]!]);
      return;
    }
    if (done.has(node)) return;
    onPath.push(node);
    for (const next of graph.get(node) ?? []) visit(next);
    onPath.pop();
    done.add(node);
  };
  for (const node of [...graph.keys()].sort()) visit(node);
  return [...found.values()];
}

describe("relativeImports", () => {
  it("finds imports, type imports, re-exports and dynamic imports, and nothing from packages", () => {
    const text = [
      'import { a } from "./a.ts";',
      'import type { B } from "../b/index.ts";',
      "import './side-effect.css';",
      'export { c } from "./c.ts";',
      'export type { D } from "./d.ts";',
      'const e = () => import("./e.vue");',
      'import { ref } from "vue";',
      'const text = "not from ./f.ts";',
    ].join("\n");
    expect(relativeImports(text)).toEqual([
      "./a.ts",
      "../b/index.ts",
      "./side-effect.css",
      "./c.ts",
      "./d.ts",
      "./e.vue",
    ]);
  });
});

describe("cycles", () => {
  it("finds each circle once, whatever module it is entered from", () => {
    const graph = new Map([
      ["a", ["b"]],
      ["b", ["c", "d"]],
      ["c", ["a"]],
      ["d", ["d"]],
      ["e", ["a"]],
    ]);
    expect(cycles(graph)).toEqual([
      ["a", "b", "c", "a"],
      ["d", "d"],
    ]);
    expect(
      cycles(
        new Map([
          ["a", ["b"]],
          ["b", []],
        ]),
      ),
    ).toEqual([]);
  });
});

describe("brokenRules", () => {
  const modules = (entries: [string, string[], string[]][]) =>
    new Map(entries.map(([file, files, packages]) => [file, { files, packages }]));

  it("names each import that leaves what its folder may import", () => {
    expect(
      brokenRules(
        modules([
          ["domain/entry.ts", ["domain/limits.ts", "store/types.ts", "store/group-store.ts"], ["vue"]],
          ["store/group-store.ts", ["store/types.ts", "ids.ts", "service/index.ts"], ["vue"]],
          ["service/organizer.ts", ["host/index.ts", "sending/index.ts", "screens/router.ts"], ["vue"]],
          ["sending/dispatch.ts", ["screens/confirm.ts"], []],
          ["screens/group/DrawPanel.vue", ["sending/index.ts", "test-support/accessible.ts"], ["vue"]],
        ]),
      ),
    ).toEqual([
      "domain/entry.ts → store/group-store.ts",
      "domain/entry.ts → vue",
      "store/group-store.ts → service/index.ts",
      "service/organizer.ts → sending/index.ts",
      "service/organizer.ts → screens/router.ts",
      "sending/dispatch.ts → screens/confirm.ts",
      "screens/group/DrawPanel.vue → test-support/accessible.ts",
    ]);
  });

  it("lets tests, benchmarks and the test helpers reach across folders", () => {
    expect(
      brokenRules(
        modules([
          ["domain/entry.test.ts", ["test-support/seeded.ts", "app-singleton.ts"], ["vitest", "fast-check"]],
          ["domain/bench/run.ts", ["test-support/seeded.ts"], ["vitest"]],
          ["service/standin.test.ts", ["sending/index.ts"], ["vitest"]],
          ["test-support/dispatch-fixtures.ts", ["sending/dispatch.ts"], ["vitest"]],
        ]),
      ),
    ).toEqual([]);
  });
});

describe("testHookCalls", () => {
  it("names the calls of a test hook outside the tests, not its definition or a comment", () => {
    const files = new Map([
      ["store/group-store.ts", "// see editGroupForTests()\nexport function editGroupForTests(id: string) {}"],
      ["sending/dispatch.ts", "  editGroupForTests(group.id, (g) => g);"],
      ["store/group-store.test.ts", "editGroupForTests(group.id, (g) => g);"],
      ["test-support/group-fixtures.ts", 'resetAppSingletonsForTests("group store");'],
    ]);
    expect(testHookCalls(files)).toEqual(["sending/dispatch.ts → editGroupForTests"]);
  });
});

describe("the interface's imports", () => {
  const modules = new Map<string, ModuleImports>();
  const texts = new Map<string, string>();
  for (const file of sourceFiles(root)) {
    const text = readFileSync(file, "utf8");
    texts.set(relative(root, file), text);
    const files = relativeImports(text).map((target) => relative(root, resolve(dirname(file), target)));
    modules.set(relative(root, file), { files, packages: packageImports(text) });
  }

  it("form no circle", () => {
    const graph = new Map([...modules].map(([file, imports]) => [file, imports.files]));
    expect(graph.size).toBeGreaterThan(20);
    expect(cycles(graph)).toEqual([]);
  });

  it("keep to what each folder may import", () => {
    expect(brokenRules(modules)).toEqual([]);
  });

  it("leave the test hooks to tests", () => {
    expect(testHookCalls(texts)).toEqual([]);
  });
});
