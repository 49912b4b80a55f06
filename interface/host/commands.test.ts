// SPDX-License-Identifier: MIT
// The host's commands are named in commands.ts alone: everywhere else they are HostCommand's
// members, so that a renamed or retired command fails the type check instead of a call at run time.
import { readdirSync, readFileSync } from "node:fs";
import { dirname, join, relative } from "node:path";
import { fileURLToPath } from "node:url";
import { expect, it } from "vitest";
import { HOST_COMMAND_NAMES } from "./commands.ts";

const root = join(dirname(fileURLToPath(import.meta.url)), "..");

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

it("names every command in commands.ts only", () => {
  const offenders = sourceFiles(root)
    .map((path) => relative(root, path).split("\\").join("/"))
    // The scripts the host injects into its pages are the host's, written in plain JavaScript;
    // this file writes names to check the search itself.
    .filter(
      (path) => path !== "host/commands.ts" && path !== "host/commands.test.ts" && !path.startsWith("host/injected/"),
    )
    .flatMap((path) => namedCommands(readFileSync(join(root, path), "utf8")).map((name) => `${path}: ${name}`));
  expect(offenders).toEqual([]);
});
