// SPDX-License-Identifier: MIT
import { defineConfig } from "vite";
import vue from "@vitejs/plugin-vue";
import type { RuntimeConfig } from "./config.ts";
import packageJson from "./package.json" with { type: "json" };
import { hotteluneDocument } from "./vite-plugins/document-plugin.ts";

// The build settings reach the interface only here, at build time; the CMake build passes them
// in the environment of `vite build`. Nothing reads them at run time.
const settings: RuntimeConfig = {
  appVersion: process.env.HOTTELUNE_VERSION ?? packageJson.version,
  apiUrl: process.env.HOTTELUNE_SERVICE_URL ?? "http://127.0.0.1:8787",
  siteUrl: process.env.HOTTELUNE_SITE_URL ?? "http://127.0.0.1:8787",
  downloadUrl: process.env.HOTTELUNE_DOWNLOAD_URL ?? "https://ostrevo.fr",
};

export default defineConfig({
  plugins: [vue(), hotteluneDocument(settings)],
  // Every component is written with <script setup>: without the Options API, Vue's runtime is
  // smaller, and the page has less code to parse at start.
  define: { __VUE_OPTIONS_API__: "false" },
  build: {
    outDir: process.env.HOTTELUNE_INTERFACE_OUT ?? "dist",
    emptyOutDir: true,
    assetsDir: "assets",
    // Fonts and images stay separate files: the resource table serves them with their own types.
    assetsInlineLimit: 0,
  },
  test: {
    environment: "happy-dom",
    include: ["**/*.test.ts"],
    exclude: ["node_modules/**", "dist/**"],
    setupFiles: ["./test-setup.ts"],
  },
});
