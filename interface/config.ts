// SPDX-License-Identifier: MIT
// The settings that the build writes into the document (see vite-plugins/document-plugin.ts).
import { version } from "./package.json";

/** The settings the build writes into the document, by the same names. */
export interface RuntimeConfig {
  /** Shown in the footer. */
  appVersion: string;
  /** Base URL of the Hottelune service. */
  apiUrl: string;
  /** Base URL of the service's site. */
  siteUrl: string;
  /** Base URL of the download site (the update notice's download page). */
  downloadUrl: string;
}

declare global {
  interface Window {
    __HOTTELUNE_CONFIG__?: Partial<RuntimeConfig>;
  }
}

const defaults: RuntimeConfig = {
  // The version is set once, in CMake's project(); package.json is checked against it.
  appVersion: version,
  apiUrl: "http://127.0.0.1:8787",
  siteUrl: "http://127.0.0.1:8787",
  downloadUrl: "https://ostrevo.fr",
};

/** The runtime configuration of this document. */
export function runtimeConfig(): RuntimeConfig {
  const given = typeof window === "undefined" ? undefined : window.__HOTTELUNE_CONFIG__;
  return { ...defaults, ...given };
}
