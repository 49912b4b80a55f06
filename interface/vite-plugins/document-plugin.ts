// SPDX-License-Identifier: MIT
// Puts the runtime configuration into the document as one inline script, stamps the document
// with its build time, writes the copies "200.html" and "404.html" (which differ only by that
// stamp) and the two files that describe the build under assets/builds/.
import { randomUUID } from "node:crypto";
import { readFile, writeFile } from "node:fs/promises";
import { join, resolve } from "node:path";
import type { Plugin } from "vite";
import type { RuntimeConfig } from "../config.ts";

const BUILD_TIME_PLACEHOLDER = "__HOTTELUNE_BUILD_TIME__";

/** The meta element that carries a document's build time, in milliseconds since 1970. */
export function buildTimeMeta(time: number | string): string {
  return `<meta name="hottelune-build-time" content="${time}" />`;
}

/** The document's text with its build-time stamp set to `time`. */
export function stampBuildTime(html: string, time: number): string {
  return html.replace(/<meta name="hottelune-build-time" content="[^"]*" \/>/, buildTimeMeta(time));
}

export function hotteluneDocument(settings: RuntimeConfig): Plugin {
  const buildId = randomUUID();
  let outDir = "dist";
  return {
    name: "hottelune-document",
    configResolved(config) {
      outDir = resolve(config.root, config.build.outDir);
    },
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        // JSON.stringify escapes nothing that could close the script element except "<",
        // which we escape so that no setting can end the element early. The script's text is
        // hashed into the content policy when the resource table is built, so it must not vary
        // between builds of the same settings: the build time lives in a meta element instead.
        const json = JSON.stringify(settings).replace(/</g, "\\u003c");
        return html.replace(
          "<!--hottelune-config-->",
          `${buildTimeMeta(BUILD_TIME_PLACEHOLDER)}\n    <script>window.__HOTTELUNE_CONFIG__=${json}</script>`,
        );
      },
    },
    generateBundle() {
      const description = JSON.stringify({ id: buildId, timestamp: Date.now() });
      this.emitFile({ type: "asset", fileName: "assets/builds/latest.json", source: description });
      this.emitFile({ type: "asset", fileName: `assets/builds/meta/${buildId}.json`, source: description });
    },
    async writeBundle() {
      const index = join(outDir, "index.html");
      const html = await readFile(index, "utf8");
      await writeFile(index, stampBuildTime(html, Date.now()));
      for (const copy of ["200.html", "404.html"]) {
        await writeFile(join(outDir, copy), stampBuildTime(html, Date.now()));
      }
    },
  };
}
