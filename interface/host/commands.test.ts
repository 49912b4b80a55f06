// SPDX-License-Identifier: MIT
// The host's commands are named in commands.ts alone: everywhere else they are HostCommand's
// members, so that a renamed or retired command fails the type check instead of a call at run time.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { HOST_COMMAND_NAMES } from "./commands.ts";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");
// The whole-application tests drive the same bridge from their page scripts.
const endToEnd = join(root, "..", "tests", "e2e");

function sourceFiles(folder: string): string[] {
  return readdirSync(folder, { withFileTypes: true }).flatMap((entry) => {
    const path = join(folder, entry.name);
    if (entry.isDirectory()) return ["node_modules", "dist"].includes(entry.name) ? [] : sourceFiles(path);
    return /\.(ts|vue)$/.test(entry.name) ? [path] : [];
  });
}

/** Texts of the file that begin with a command's name: "token_load", 'open_external : …', `device_info…`. */
function namedCommands(text: string): string[] {
  const names = HOST_COMMAND_NAMES.join("|");
  return [...text.matchAll(new RegExp(`["'\`](${names})\\b`, "g"))].map((match) => match[1]!);
}

it("finds a command's name written as a text, whatever the quotes", () => {
  expect(namedCommands(`invoke("token_load"); say('open_external : refusé'); \`device_info\``)).toEqual([
    "token_load",
    "open_external",
    "device_info",
  ]);
  expect(namedCommands("HostCommand.tokenLoad; // token_load")).toEqual([]);
});

/** Every place in the files under `folder` that writes a command's name, as "path: name". */
function offenders(folder: string, allowed: (path: string) => boolean): string[] {
  return sourceFiles(folder)
    .map((path) => relative(folder, path).split("\\").join("/"))
    .filter((path) => !allowed(path))
    .flatMap((path) => namedCommands(readFileSync(join(folder, path), "utf8")).map((name) => `${path}: ${name}`));
}

it("names every command in commands.ts only", () => {
  // The scripts the host injects into its pages are the host's, written in plain JavaScript;
  // this file writes names to check the search itself.
  const interfaceFiles = offenders(
    root,
    (path) => path === "host/commands.ts" || path === "host/commands.test.ts" || path.startsWith("host/injected/"),
  );
  expect(interfaceFiles).toEqual([]);
});

it("has the whole-application tests take the names from commands.ts, page scripts included", () => {
  expect(sourceFiles(endToEnd).length).toBeGreaterThan(0);
  expect(offenders(endToEnd, () => false)).toEqual([]);
});
