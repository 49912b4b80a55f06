// SPDX-License-Identifier: MIT
// What the interface's build leaves for the resource table to pack, and what the package installs.
import { spawnSync } from "node:child_process";
import { mkdtempSync, readdirSync, readFileSync, rmSync, statSync } from "node:fs";
import { tmpdir } from "node:os";
import { join, relative } from "node:path";
import { describe, expect, it } from "vitest";
import { buildDir } from "./harness.ts";

function filesUnder(root: string): string[] {
  return readdirSync(root, { recursive: true, encoding: "utf8" })
    .filter((path) => statSync(join(root, path)).isFile())
    .map((path) => relative(root, join(root, path)).split("\\").join("/"))
    .sort();
}

describe("interface build output", () => {
  const out = () => join(buildDir(), "interface-dist");

  it("holds the document, its two copies, the logo, the typeface and the build description", () => {
    const files = filesUnder(out());
    expect(files.filter((path) => !path.includes("/"))).toEqual(["200.html", "404.html", "index.html", "logo.png"]);
    expect(files.filter((path) => !path.startsWith("assets/") && path.includes("/"))).toEqual([]);

    const fonts = files.filter((path) => path.endsWith(".woff2")).map((path) => path.replace(/-[\w-]{8}\.woff2$/, ""));
    expect(fonts).toEqual(
      ["cyrillic-ext", "cyrillic", "greek-ext", "greek", "latin-ext", "latin", "vietnamese"]
        .map((subset) => `assets/inter-${subset}-wght-normal`)
        .sort(),
    );
    expect(files.filter((path) => /^assets\/[^/]+\.js$/.test(path)).length).toBeGreaterThanOrEqual(1);
    expect(files.filter((path) => /^assets\/[^/]+\.css$/.test(path)).length).toBeGreaterThanOrEqual(1);

    const builds = files.filter((path) => path.startsWith("assets/builds/"));
    expect(builds).toHaveLength(2);
    const latest = JSON.parse(readFileSync(join(out(), "assets/builds/latest.json"), "utf8"));
    expect(latest).toEqual({ id: expect.stringMatching(/^[0-9a-f-]{36}$/), timestamp: expect.any(Number) });
    expect(builds).toContain(`assets/builds/meta/${latest.id}.json`);

    const logo = readFileSync(join(out(), "logo.png"));
    expect(logo.subarray(1, 4).toString("latin1")).toBe("PNG");
    expect([logo.readUInt32BE(16), logo.readUInt32BE(20)]).toEqual([128, 128]);
  });

  it("makes 200.html and 404.html copies of the document that differ only by their build time", () => {
    const read = (name: string) => readFileSync(join(out(), name), "utf8");
    const stamp = /<meta name="hottelune-build-time" content="(\d+)" \/>/;
    const index = read("index.html");
    expect(index).toMatch(stamp);
    expect(index).toMatch(/<script>window\.__HOTTELUNE_CONFIG__=\{.*"appVersion":"1\.0\.1".*\}<\/script>/);
    for (const copy of ["200.html", "404.html"]) {
      const text = read(copy);
      expect(text).toMatch(stamp);
      expect(text.replace(stamp, "")).toBe(index.replace(stamp, ""));
    }
  });
});

describe("installed package", () => {
  it("installs the icon in every size from 16 to 512 px and as SVG, and complete AppStream metadata", () => {
    const prefix = mkdtempSync(join(tmpdir(), "hottelune-install-"));
    try {
      const installed = spawnSync("cmake", ["--install", buildDir(), "--prefix", prefix], { encoding: "utf8" });
      expect(installed.status, installed.stderr).toBe(0);
      const appId = /^HOTTELUNE_APP_ID:STRING=(.*)$/m.exec(
        readFileSync(join(buildDir(), "CMakeCache.txt"), "utf8"),
      )![1]!;
      const icons = filesUnder(join(prefix, "share", "icons", "hicolor"));
      expect(icons).toEqual(
        [
          ...["128x128", "16x16", "256x256", "32x32", "48x48", "512x512", "64x64"].map(
            (size) => `${size}/apps/${appId}.png`,
          ),
          `scalable/apps/${appId}.svg`,
        ].sort(),
      );
      for (const size of [16, 48, 512]) {
        const png = readFileSync(join(prefix, "share", "icons", "hicolor", `${size}x${size}`, "apps", `${appId}.png`));
        expect([png.readUInt32BE(16), png.readUInt32BE(20)], `${size}`).toEqual([size, size]);
      }
      const metainfo = readFileSync(join(prefix, "share", "metainfo", `${appId}.metainfo.xml`), "utf8");
      expect(metainfo).toMatch(/<developer id="[^"]+">\s*<name>Ostrevo<\/name>/);
      expect(metainfo).toMatch(
        /<screenshot type="default">[\s\S]*<image type="source"[^>]*>https:\/\/[^<]+\.png<\/image>/,
      );
      expect(metainfo).toMatch(/<release version="1\.0\.1" date="\d{4}-\d{2}-\d{2}">\s*<description>\s*<p>/);
    } finally {
      rmSync(prefix, { recursive: true, force: true });
    }
  });
});
