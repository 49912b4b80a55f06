// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import type { RuntimeConfig } from "../config.ts";
import { hotteluneDocument, stampBuildTime } from "./document-plugin.ts";

const settings: RuntimeConfig = {
  appVersion: "1.0.1",
  apiUrl: "https://api.example.org",
  siteUrl: "https://example.org",
  downloadUrl: "https://download.example.org",
};

function documentFor(given: RuntimeConfig): string {
  const hook = hotteluneDocument(given).transformIndexHtml as { handler: (html: string) => string };
  return hook.handler("<head><!--hottelune-config--></head>");
}

describe("hotteluneDocument", () => {
  it("writes the settings into one inline script that the document runs", () => {
    const html = documentFor(settings);
    const scripts = [...html.matchAll(/<script>(.*?)<\/script>/g)].map((match) => match[1]!);
    expect(scripts).toHaveLength(1);
    const window = {} as { __HOTTELUNE_CONFIG__?: RuntimeConfig };
    new Function("window", scripts[0]!)(window);
    expect(window.__HOTTELUNE_CONFIG__).toEqual(settings);
  });

  it("keeps a setting from ending the script element early", () => {
    const hostile = { ...settings, siteUrl: "https://x.org/</script><script>alert(1)</script>" };
    const html = documentFor(hostile);
    expect(html.match(/<\/script>/g)).toHaveLength(1);
    const window = {} as { __HOTTELUNE_CONFIG__?: RuntimeConfig };
    new Function("window", /<script>(.*?)<\/script>/.exec(html)![1]!)(window);
    expect(window.__HOTTELUNE_CONFIG__?.siteUrl).toBe(hostile.siteUrl);
  });

  it("keeps the build time out of the inline script, whose digest must not vary", () => {
    const html = documentFor(settings);
    const later = stampBuildTime(html, 1_765_000_000_000);
    expect(later).toContain('<meta name="hottelune-build-time" content="1765000000000" />');
    expect(stampBuildTime(later, 42)).toBe(later.replace("1765000000000", "42"));
    expect(/<script>.*<\/script>/.exec(later)![0]).toBe(/<script>.*<\/script>/.exec(html)![0]);
  });
});
