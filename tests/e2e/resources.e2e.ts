// SPDX-License-Identifier: MIT
// The packaged interface as the web view receives it: addresses, content types, the content
// policy, and local storage kept across runs.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { APP_ORIGIN, buildDir, launchApp, newAppHome, waitForInterface } from "./harness.ts";

interface Answer {
  status: number;
  type: string | null;
  nosniff: string | null;
  policy: string | null;
  text: string;
  head: number[];
}

// Fetches each path from inside the page, as the interface itself would.
async function fetchAll(browser: WebdriverIO.Browser, paths: string[]): Promise<Record<string, Answer | string>> {
  return browser.executeAsync((wanted: string[], done: (answers: Record<string, Answer | string>) => void) => {
    const answers: Record<string, Answer | string> = {};
    void Promise.all(
      wanted.map(async (path) => {
        try {
          const response = await fetch(path);
          const bytes = new Uint8Array(await response.arrayBuffer());
          answers[path] = {
            status: response.status,
            type: response.headers.get("content-type"),
            nosniff: response.headers.get("x-content-type-options"),
            policy: response.headers.get("content-security-policy"),
            text: new TextDecoder().decode(bytes),
            head: Array.from(bytes.slice(0, 8)),
          };
        } catch (failure) {
          answers[path] = `failed: ${String(failure)}`;
        }
      }),
    ).then(() => done(answers));
  }, paths);
}

const PNG_SIGNATURE = [0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a];

describe("packaged interface", () => {
  it("serves each path from the resource table with its content type", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const assets = await browser.execute(() => [
      (document.querySelector("script[src]") as HTMLScriptElement).getAttribute("src")!,
      (document.querySelector("link[rel=stylesheet]") as HTMLLinkElement).getAttribute("href")!,
    ]);
    const [script, sheet] = assets as [string, string];
    const sheetText = ((await fetchAll(browser, [sheet]))[sheet] as Answer).text;
    const fonts = [...sheetText.matchAll(/url\(["']?([^"')]+\.woff2)["']?\)/g)].map((match) => match[1]!);
    const fontPaths = [...new Set(fonts)];
    const answers = await fetchAll(browser, [
      "/",
      "/index.html",
      "/200.html",
      "/404.html",
      "/groupe/abc",
      "/groupe/abc/",
      "/logo.png",
      "/logo.png?v=1",
      script,
      sheet,
      "/assets/builds/latest.json",
      "/assets/missing-0123abcd.js",
      "/%2e%2e/%2e%2e/etc/passwd",
      `/${"x".repeat(5000)}`,
      ...fontPaths,
    ]);
    const indexAnswer = answers["/index.html"] as Answer;
    expect(indexAnswer.status).toBe(200);
    expect(indexAnswer.type).toBe("text/html; charset=utf-8");
    expect(indexAnswer.text).toContain('<div id="app">');

    // Every in-application address, unknown file and escape attempt answers the document.
    for (const path of [
      "/",
      "/groupe/abc",
      "/groupe/abc/",
      "/assets/missing-0123abcd.js",
      "/%2e%2e/%2e%2e/etc/passwd",
      `/${"x".repeat(5000)}`,
    ]) {
      expect(answers[path], path).toMatchObject({
        status: 200,
        type: "text/html; charset=utf-8",
        text: indexAnswer.text,
      });
    }
    // The copies differ from the document only by their build time.
    const withoutTime = (html: string) => html.replace(/hottelune-build-time" content="\d+"/, "");
    for (const copy of ["/200.html", "/404.html"]) {
      expect(withoutTime((answers[copy] as Answer).text)).toBe(withoutTime(indexAnswer.text));
    }

    expect(answers["/logo.png"]).toMatchObject({ status: 200, type: "image/png", head: PNG_SIGNATURE });
    expect(answers["/logo.png?v=1"]).toMatchObject({ type: "image/png", head: PNG_SIGNATURE });
    expect(answers[script]).toMatchObject({ status: 200, type: "text/javascript; charset=utf-8" });
    expect(answers[sheet]).toMatchObject({ status: 200, type: "text/css; charset=utf-8" });
    expect(answers["/assets/builds/latest.json"]).toMatchObject({ type: "application/json" });
    expect(JSON.parse((answers["/assets/builds/latest.json"] as Answer).text)).toMatchObject({
      id: expect.any(String),
      timestamp: expect.any(Number),
    });
    expect(fontPaths.length).toBeGreaterThan(0);
    for (const path of fontPaths) expect(answers[path], path).toMatchObject({ status: 200, type: "font/woff2" });

    for (const [path, answer] of Object.entries(answers)) {
      expect((answer as Answer).nosniff, path).toBe("nosniff");
      const html = (answer as Answer).type?.startsWith("text/html");
      expect((answer as Answer).policy !== null, path).toBe(html);
    }
  });

  it("loads the document again at an in-application address and shows the logo", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await browser.url(`${APP_ORIGIN}/groupe/abc`);
    await waitForInterface(browser);
    expect(await browser.getUrl()).toBe(`${APP_ORIGIN}/groupe/abc`);
    const logo = await browser.executeAsync((done: (size?: number[] | string) => void) => {
      const image = new Image();
      image.onload = () => done([image.naturalWidth, image.naturalHeight]);
      image.onerror = () => done("not an image");
      image.src = "/logo.png";
    });
    expect(logo).toEqual([128, 128]);
  });

  it("refuses another origin under the same scheme", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const answers = await fetchAll(browser, ["hottelune://APP/index.html", "hottelune://other/index.html"]);
    for (const answer of Object.values(answers)) expect(answer).toMatch(/^failed/);
  });
});

describe("content policy", () => {
  it("runs the document's inline script and blocks scripts, handlers and connections added later", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    const outcome = await browser.executeAsync((done: (result: Record<string, unknown>) => void) => {
      const violations: string[] = [];
      document.addEventListener("securitypolicyviolation", (event) => violations.push(event.effectiveDirective));
      const probe = window as unknown as Record<string, unknown>;
      const inline = document.createElement("script");
      inline.textContent = "window.__injected = true;";
      document.head.append(inline);
      const handler = document.createElement("img");
      handler.setAttribute("onerror", "window.__handler = true;");
      handler.src = "data:,not-an-image";
      document.body.append(handler);
      void fetch("https://example.org/")
        .then(() => "reached")
        .catch(() => "blocked")
        .then((remote) =>
          setTimeout(
            () =>
              done({
                config: probe.__HOTTELUNE_CONFIG__,
                injected: probe.__injected ?? false,
                handler: probe.__handler ?? false,
                remote,
                violations,
              }),
            500,
          ),
        );
    });
    expect(outcome.config).toMatchObject({ appVersion: "1.0.1", apiUrl: expect.stringMatching(/^https?:\/\//) });
    expect(outcome.injected).toBe(false);
    expect(outcome.handler).toBe(false);
    expect(outcome.remote).toBe("blocked");
    const violations = outcome.violations as string[];
    expect(violations.filter((d) => d.startsWith("script-src"))).toHaveLength(2);
    expect(violations).toContain("connect-src");
  });
});

describe("local storage", () => {
  it("keeps what the interface stored for the next run", async () => {
    const home = await newAppHome();
    const first = await launchApp({ home });
    await waitForInterface(first.browser);
    await first.browser.execute(() => localStorage.setItem("hottelune.e2e", "gardé"));
    await first.stop();
    // Kept in the XDG data directory named by the application identifier.
    const appId = /^HOTTELUNE_APP_ID:STRING=(.*)$/m.exec(readFileSync(join(buildDir(), "CMakeCache.txt"), "utf8"))![1]!;
    expect(readdirSync(join(home.dataHome, appId, "localstorage")).length).toBeGreaterThan(0);

    const second = await launchApp({ home });
    await waitForInterface(second.browser);
    expect(await second.browser.execute(() => localStorage.getItem("hottelune.e2e"))).toBe("gardé");
  });
});
