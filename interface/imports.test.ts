// SPDX-License-Identifier: MIT
// The interface's modules import one another top-down: no module reaches itself through its
// own imports, type-only imports included, so each file can be read after those it imports.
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

describe("the interface's imports", () => {
  it("form no circle", () => {
    const graph = new Map<string, string[]>();
    for (const file of sourceFiles(root)) {
      const targets = relativeImports(readFileSync(file, "utf8")).map((target) =>
        relative(root, resolve(dirname(file), target)),
      );
      graph.set(relative(root, file), targets);
    }
    expect(graph.size).toBeGreaterThan(20);
    expect(cycles(graph)).toEqual([]);
  });
});
