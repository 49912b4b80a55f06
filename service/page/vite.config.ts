// SPDX-License-Identifier: MIT
// The participant's page, built into one script and one style sheet that the service packs into
// its executable and serves under /p/assets/. Built from interface/ (npm run build:page), whose
// node_modules it shares.
import { fileURLToPath } from "node:url";
import { brotliCompressSync, gzipSync } from "node:zlib";
import type { Plugin } from "vite";
import { defineConfig } from "vitest/config";

/** What a phone downloads at most for the page: its script and style sheet, compressed. */
export const COMPRESSED_LIMIT = 30_000;

/**
 * Prints the compressed size of the script and style sheet at each build, and fails the build
 * beyond the limit, so that the page stays light as it grows.
 */
function sizeCheck(): Plugin {
  return {
    name: "hottelune-page-size",
    apply: "build",
    generateBundle(_options, bundle) {
      let raw = 0;
      let gzip = 0;
      let brotli = 0;
      for (const file of Object.values(bundle)) {
        if (!/\.(js|css)$/.test(file.fileName)) continue;
        const bytes = Buffer.from(file.type === "chunk" ? file.code : file.source);
        raw += bytes.length;
        gzip += gzipSync(bytes, { level: 9 }).length;
        brotli += brotliCompressSync(bytes).length;
      }
      console.log(
        `participant page: script + style ${raw} bytes, gzip ${gzip}, brotli ${brotli} (limit ${COMPRESSED_LIMIT}, ${((100 * gzip) / COMPRESSED_LIMIT).toFixed(0)} % used)`,
      );
      if (gzip > COMPRESSED_LIMIT) this.error(`the page ships ${gzip} compressed bytes, over ${COMPRESSED_LIMIT}`);
    },
  };
}

export default defineConfig({
  root: fileURLToPath(new URL(".", import.meta.url)),
  base: "/p/",
  plugins: [sizeCheck()],
  build: {
    outDir: process.env.HOTTELUNE_PAGE_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    assetsInlineLimit: 0,
    // The page's content security policy allows no inline script: no preload helper written
    // into the document (there is one chunk anyway).
    modulePreload: false,
    target: "es2022",
  },
  test: {
    environment: "happy-dom",
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**", "dist/**"],
  },
});
