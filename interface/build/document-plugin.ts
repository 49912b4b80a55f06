// SPDX-License-Identifier: MIT
// Puts the runtime configuration into the document as one inline script, and writes the
// copies of the document and the build description files next to the build output.
import type { Plugin } from "vite";

export interface RuntimeSettings {
  appVersion: string;
  apiUrl: string;
  siteUrl: string;
  downloadUrl: string;
}

export function hotteluneDocument(settings: RuntimeSettings): Plugin {
  return {
    name: "hottelune-document",
    transformIndexHtml: {
      order: "pre",
      handler(html) {
        // JSON.stringify escapes nothing that could close the script element except "<",
        // which we escape so that no setting can end the element early.
        const json = JSON.stringify(settings).replace(/</g, "\\u003c");
        return html.replace("<!--hottelune-config-->", `<script>window.__HOTTELUNE_CONFIG__=${json}</script>`);
      },
    },
  };
}
