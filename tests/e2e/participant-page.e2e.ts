// SPDX-License-Identifier: MIT
// The participant's page in real browsers, Chromium (through chromedriver) and WebKit's
// MiniBrowser (through WebKitWebDriver). The page's HTML and files come from the real service;
// until the service keeps pages, a small server of the test holds one page (its state and sealed
// card written into the service's HTML exactly where the service writes them) and answers the
// page's calls from memory, keeping what the page sends so the test can read it.
import { spawn, type ChildProcess } from "node:child_process";
import { mkdirSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import { createRequire } from "node:module";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { remote } from "webdriverio";
import { freePort } from "./harness.ts";
import { serviceBinary, startStandin, type Standin } from "../../interface/test-support/service-process.ts";
import { newId, newKey, newWriteSecret, open, seal } from "../../service/page/src/sealed.ts";

const here = dirname(fileURLToPath(import.meta.url));
const DOCS = join(here, "..", "..", "docs");
const fromInterface = createRequire(join(here, "..", "..", "interface", "package.json"));
const AXE_SOURCE = readFileSync(fromInterface.resolve("axe-core/axe.min.js"), "utf8");
const MINIBROWSER = "/usr/lib/x86_64-linux-gnu/webkit2gtk-4.1/MiniBrowser";

const RECEIVER = { firstName: "Zéphyrine", lastName: "Quasimodo" };
const STATE_ELEMENT = /(<script type="application\/json" id="page-state">)[^<]*(<\/script>)/;

const writable = () => ({ id: newId(), key: newKey(), write: newWriteSecret() });

interface Blob {
  data: string;
  savedAt: number;
  write: string;
}

/** One page and what the page's calls left, as the service will keep them. */
class PageFixture {
  readonly pageId = newId();
  readonly key = newKey();
  readonly card = {
    v: 1 as const,
    holder: { firstName: "Anouk" },
    groupName: "Famille Martin",
    organizerName: "Claire",
    budget: "30 €",
    eventDate: "24/12/2026",
    message: "On se retrouve chez Mamie à 19 h. Programme : https://exemple.fr/noel",
    receiver: RECEIVER,
    ownList: writable(),
    receiverList: { id: newId(), key: newKey() },
    asGiver: writable(),
    asReceiver: writable(),
    marks: writable(),
    notify: { receiver: newId(), giver: newId() },
  };
  state: "active" | "left" | "redrawn" | "replaced" = "active";
  sealedCard = "";
  blobs = new Map<string, Blob>();
  threads = new Map<string, { data: string; at: number }[]>();
  opens: number[] = [];
  receipts = 0;
  calls: { operation: string; body: Record<string, unknown> }[] = [];

  async prepare(): Promise<void> {
    this.sealedCard = await seal(this.key, `card:${this.pageId}`, this.card);
    const list = this.card.receiverList;
    const ideas = [
      "Une luge en bois https://exemple.fr/luge.",
      "<img src=x onerror=alert(1)> des chaussettes",
      "javascript:alert(1)",
      "Un livre de recettes",
    ].join("\n");
    this.blobs.set(list.id, {
      data: await seal(list.key, `list:${list.id}`, { ideas, address: "12 rue des Sapins\n59000 Lille" }),
      savedAt: Date.UTC(2026, 11, 10, 17, 42),
      write: "",
    });
    const asReceiver = this.card.asReceiver;
    this.threads.set(asReceiver.id, [
      {
        data: await seal(asReceiver.key, `thread:${asReceiver.id}`, {
          from: "giver",
          text: "Plutôt chocolat noir ou au lait ?",
        }),
        at: Date.UTC(2026, 11, 11, 8, 5),
      },
    ]);
  }

  /** The page's calls, as the design describes them. */
  answer(operation: string, body: Record<string, unknown>): [number, unknown] {
    this.calls.push({ operation, body });
    const id = String(body["id"] ?? "");
    switch (operation) {
      case "opened":
        if (body["page"] !== this.pageId) return [404, { error: "NOT_FOUND" }];
        this.opens.push(Date.now());
        return [200, { opens: this.opens }];
      case "receipt":
        this.receipts++;
        return [200, {}];
      case "blob/get": {
        const blob = this.blobs.get(id);
        return [200, { data: blob?.data ?? null, savedAt: blob?.savedAt ?? null }];
      }
      case "blob/put": {
        const existing = this.blobs.get(id);
        if (existing && existing.write !== body["write"]) return [403, { error: "FORBIDDEN" }];
        const savedAt = Date.now();
        this.blobs.set(id, { data: String(body["data"]), savedAt, write: String(body["write"]) });
        return [200, { savedAt }];
      }
      case "thread/get":
        return [200, { messages: this.threads.get(id) ?? [] }];
      case "thread/post": {
        const at = Date.now();
        this.threads.set(id, [...(this.threads.get(id) ?? []), { data: String(body["data"]), at }]);
        return [200, { at }];
      }
    }
    return [404, { error: "NOT_FOUND" }];
  }
}

/** Serves the fixture's page from the real service's HTML, files and headers. */
async function startPageServer(service: string, fixture: PageFixture): Promise<{ url: string; close(): void }> {
  const server = http.createServer((request, response) => {
    const path = new URL(request.url ?? "/", "http://x").pathname;
    let text = "";
    request.on("data", (chunk: Buffer) => (text += chunk.toString("utf8")));
    request.on("end", () => {
      void (async () => {
        if (path.startsWith("/api/pages/") && request.method === "POST") {
          const [status, answer] = fixture.answer(path.slice("/api/pages/".length), JSON.parse(text) as never);
          response.writeHead(status, { "content-type": "application/json" });
          response.end(JSON.stringify(answer));
          return;
        }
        const upstream = await fetch(`${service}${path}`, { headers: { "accept-encoding": "identity" } });
        const headers: Record<string, string> = {};
        upstream.headers.forEach((value, name) => {
          if (!["content-length", "connection", "transfer-encoding"].includes(name)) headers[name] = value;
        });
        let body = Buffer.from(await upstream.arrayBuffer());
        let status = upstream.status;
        if (path === `/p/${fixture.pageId}`) {
          const state = JSON.stringify({ state: fixture.state, card: fixture.sealedCard }).replace(/</g, "\\u003c");
          body = Buffer.from(body.toString("utf8").replace(STATE_ELEMENT, `$1${state}$2`));
          status = 200;
        }
        response.writeHead(status, headers);
        response.end(body);
      })();
    });
  });
  const port = await freePort();
  await new Promise<void>((resolve) => server.listen(port, "127.0.0.1", resolve));
  return { url: `http://127.0.0.1:${port}`, close: () => server.close() };
}

interface Driver {
  name: string;
  browser: WebdriverIO.Browser;
  stop(): Promise<void>;
}

async function startDriver(name: "chromium" | "webkit"): Promise<Driver> {
  const port = await freePort();
  const profile = await mkdtemp(join(tmpdir(), `hottelune-page-${name}-`));
  mkdirSync(join(profile, "data"));
  mkdirSync(join(profile, "cache"));
  const child: ChildProcess =
    name === "chromium"
      ? spawn("/usr/bin/chromedriver", [`--port=${port}`], { stdio: "ignore" })
      : spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
          stdio: "ignore",
          env: { ...process.env, XDG_DATA_HOME: join(profile, "data"), XDG_CACHE_HOME: join(profile, "cache") },
        });
  for (let attempt = 0; ; attempt++) {
    try {
      if ((await fetch(`http://127.0.0.1:${port}/status`)).ok) break;
    } catch {
      if (attempt > 200 || child.exitCode !== null) throw new Error(`${name}'s WebDriver did not start`);
      await new Promise((resolve) => setTimeout(resolve, 50));
    }
  }
  const capabilities =
    name === "chromium"
      ? {
          browserName: "chrome",
          "goog:chromeOptions": {
            binary: "/usr/bin/chromium",
            args: ["--headless=new", "--no-sandbox", "--disable-gpu", `--user-data-dir=${join(profile, "data")}`],
          },
        }
      : {
          browserName: "MiniBrowser",
          "webkitgtk:browserOptions": { binary: MINIBROWSER, args: ["--automation"] },
        };
  const browser = await remote({
    hostname: "127.0.0.1",
    port,
    logLevel: "warn",
    capabilities: { ...capabilities, "wdio:enforceWebDriverClassic": true },
  });
  return {
    name,
    browser,
    async stop() {
      await browser.deleteSession().catch(() => undefined);
      child.kill("SIGTERM");
      await rm(profile, { recursive: true, force: true });
    },
  };
}

/**
 * Makes the page's viewport width × height, whatever the window's frame takes. MiniBrowser's
 * toolbar keeps its window at least 447 pixels wide: there the page gets the narrowest width the
 * window allows. Gives the width reached.
 */
async function viewport(browser: WebdriverIO.Browser, width: number, height: number): Promise<number> {
  await browser.setWindowSize(width, height);
  const inner = await browser.execute(() => [window.innerWidth, window.innerHeight]);
  await browser.setWindowSize(width + Math.max(0, width - inner[0]!), height + (height - inner[1]!));
  const reached = await browser.execute(() => window.innerWidth);
  expect(reached, "the viewport's width").toBeLessThanOrEqual(Math.max(width, 447));
  return reached;
}

interface Violation {
  id: string;
  impact: string | null;
  targets: string[];
}

/** axe-core's audit of the document, every violation whatever its impact. */
async function audit(browser: WebdriverIO.Browser): Promise<{ violations: Violation[]; passes: number }> {
  if (!(await browser.execute(() => "axe" in window))) await browser.execute(AXE_SOURCE);
  const text = await browser.executeAsync((done: (report: string) => void) => {
    interface Run {
      violations: { id: string; impact: string | null; nodes: { target: string[]; failureSummary?: string }[] }[];
      passes: unknown[];
    }
    const axe = (window as unknown as { axe: { run: (context: Document) => Promise<Run> } }).axe;
    axe.run(document).then(
      (run) =>
        done(
          JSON.stringify({
            violations: run.violations.map((v) => ({
              id: v.id,
              impact: v.impact,
              targets: v.nodes.map((n) => `${n.target.join(" ")}: ${n.failureSummary ?? ""}`),
            })),
            passes: run.passes.length,
          }),
        ),
      (failure: unknown) => done(JSON.stringify({ error: String(failure) })),
    );
  });
  const report = JSON.parse(text) as { violations: Violation[]; passes: number; error?: string };
  if (report.error) throw new Error(report.error);
  return report;
}

const byText = (tag: string, text: string) => `//${tag}[normalize-space()="${text}"]`;

async function statusText(browser: WebdriverIO.Browser): Promise<string> {
  return browser.execute(() => document.getElementById("page-status")?.textContent ?? "");
}

describe.each(["chromium", "webkit"] as const)("the participant's page in %s", (browserName) => {
  let standin: Standin;
  let fixture: PageFixture;
  let pages: { url: string; close(): void };
  let driver: Driver;

  beforeAll(async () => {
    // Started here rather than through the harness, which stops its stand-ins after each test.
    const binary = serviceBinary();
    if (binary === null) throw new Error("HOTTELUNE_BUILD_DIR must name a build with hottelune-service-test");
    standin = await startStandin(binary);
    fixture = new PageFixture();
    await fixture.prepare();
    pages = await startPageServer(standin.url, fixture);
    driver = await startDriver(browserName);
  });

  afterAll(async () => {
    await driver?.stop();
    pages?.close();
    await standin?.stop();
  });

  it("keeps the receiver hidden until asked, shows every section, and passes axe-core at both sizes", async () => {
    const { browser } = driver;
    const narrow = await viewport(browser, 375, 667);
    if (browserName === "chromium") expect(narrow).toBe(375);
    await browser.url(`${pages.url}/p/${fixture.pageId}#${fixture.key}`);
    const reveal = browser.$(byText("button", "Voir à qui j'offre"));
    await reveal.waitForDisplayed({ timeout: 20_000 });
    await browser.$(byText("li//span", "Un livre de recettes")).waitForExist({ timeout: 10_000 });
    await browser.waitUntil(async () => /ouverte une fois/.test(await browser.$("main").getText()), {
      timeout: 10_000,
      timeoutMsg: "the openings never showed",
    });

    // Before the tap: the receiver's name nowhere, neither in the document nor in its title.
    expect(await browser.getTitle()).toBe("Ma page du tirage");
    const before = await browser.execute(() => document.documentElement.outerHTML);
    expect(before).not.toContain(RECEIVER.lastName);
    expect(before).not.toContain(RECEIVER.firstName);
    for (const heading of [
      "Ma liste d'idées",
      "Mon adresse pour le colis",
      "Les idées de la personne que je gâte",
      "Poser une question anonyme",
      "Mon Père Noël secret me demande…",
    ])
      await expect(browser.$(byText("h2", heading)).isExisting(), heading).resolves.toBe(true);
    const main = await browser.$("main").getText();
    for (const shown of ["30 €", "24/12/2026", "On se retrouve chez Mamie", "Plutôt chocolat noir ou au lait ?"])
      expect(main).toContain(shown);

    // The receiver's ideas: text stays text, only the http(s) address is a link.
    const links = await browser.execute(() =>
      [...document.querySelectorAll("a")].map((a) => ({ href: a.href, rel: a.rel, text: a.textContent })),
    );
    expect(links).toEqual([
      { href: "https://exemple.fr/noel", rel: "noopener noreferrer", text: "https://exemple.fr/noel" },
      { href: "https://exemple.fr/luge", rel: "noopener noreferrer", text: "https://exemple.fr/luge" },
    ]);
    expect(await browser.execute(() => document.querySelectorAll("img").length)).toBe(0);
    expect(main).toContain("<img src=x onerror=alert(1)> des chaussettes");

    const small = await audit(browser);
    expect(small.passes).toBeGreaterThan(10);
    expect(small.violations, `axe-core at ${narrow} × 667`).toEqual([]);

    // The tap shows the name and moves the focus to it; the title stays the same.
    await reveal.click();
    const name = browser.$(".receiver-name");
    await name.waitForDisplayed({ timeout: 5_000 });
    expect(await name.getText()).toBe("Zéphyrine Quasimodo");
    expect(await browser.execute(() => document.activeElement?.className)).toBe("receiver");
    expect(await browser.getTitle()).toBe("Ma page du tirage");
    expect((await audit(browser)).violations, `axe-core at ${narrow} × 667, receiver shown`).toEqual([]);
    if (browserName === "chromium") await browser.saveScreenshot(join(DOCS, "participant-page-375x667.png"));

    expect(await viewport(browser, 1280, 800)).toBe(1280);
    expect((await audit(browser)).violations, "axe-core at 1280 × 800").toEqual([]);
    if (browserName === "chromium") await browser.saveScreenshot(join(DOCS, "participant-page-1280x800.png"));
  });

  it("saves the list sealed, marks an idea, asks, answers and confirms the receipt, by keyboard where it counts", async () => {
    const { browser } = driver;
    const own = fixture.card.ownList;
    await browser.url(`${pages.url}/p/${fixture.pageId}#${fixture.key}`);
    await browser.$(byText("li//span", "Un livre de recettes")).waitForExist({ timeout: 10_000 });

    const ideas = browser.$("textarea");
    await ideas.setValue("Un pull rouge https://exemple.fr/pull");
    // Keyboard only: from the field, Tab reaches « Enregistrer », Enter presses it.
    await browser.keys(["Tab"]);
    expect(await browser.execute(() => document.activeElement?.textContent)).toBe("Enregistrer");
    await browser.keys(["Enter"]);
    const saved = browser.$("//p[starts-with(normalize-space(), 'Enregistré à ')]");
    await saved.waitForExist({ timeout: 10_000 });
    expect(await saved.getText()).toMatch(/^Enregistré à \d{1,2} h \d{2}$/);
    expect(await saved.getAttribute("role")).toBe("status");
    // What reached the service is sealed: it opens with the list's key to what was typed.
    const stored = fixture.blobs.get(own.id)!;
    expect(stored.data).not.toContain("pull");
    expect(await open(own.key, `list:${own.id}`, stored.data)).toEqual({
      ideas: "Un pull rouge https://exemple.fr/pull",
      address: "",
    });
    expect(fixture.calls.find((c) => c.operation === "blob/put" && c.body["id"] === own.id)?.body).toMatchObject({
      notify: fixture.card.notify.giver,
      kind: "list",
    });

    // A private mark on an idea of the receiver's list.
    const marks = fixture.card.marks;
    await browser.$(`//li[span[normalize-space()="Un livre de recettes"]]//input`).click();
    await browser.waitUntil(() => fixture.blobs.has(marks.id), { timeout: 10_000, timeoutMsg: "no marks saved" });
    expect(await open(marks.key, `marks:${marks.id}`, fixture.blobs.get(marks.id)!.data)).toEqual({
      taken: ["Un livre de recettes"],
    });

    // A question to the receiver, and an answer to the giver.
    for (const [label, button, text, thread, kind] of [
      ["Ma question", "Envoyer la question", "Tu as déjà une luge ?", fixture.card.asGiver, "question"],
      ["Ma réponse", "Répondre", "Au lait, merci !", fixture.card.asReceiver, "answer"],
    ] as const) {
      await browser.$(`//textarea[@id=//label[normalize-space()="${label}"]/@for]`).setValue(text);
      await browser.$(byText("button", button)).click();
      await browser.$(`//li[p[normalize-space()="${text}"]]`).waitForExist({ timeout: 10_000 });
      const last = fixture.threads.get(thread.id)!.at(-1)!;
      expect(await open(thread.key, `thread:${thread.id}`, last.data)).toEqual({
        from: kind === "question" ? "giver" : "receiver",
        text,
      });
      expect(fixture.calls.at(-1)!.body).toMatchObject({
        kind,
        notify: kind === "question" ? fixture.card.notify.receiver : fixture.card.notify.giver,
      });
    }

    await browser.$(byText("button", "J'ai bien reçu mon email")).click();
    await browser
      .$(byText("p", "Merci ! L'organisateur sait maintenant que tu as bien reçu ton email."))
      .waitForExist({ timeout: 10_000 });
    expect(fixture.receipts).toBe(1);
    expect((await audit(browser)).violations, "axe-core after every action").toEqual([]);
  });

  it("tells a withdrawn, replaced, unknown or incomplete link apart, and shows nothing else", async () => {
    const { browser } = driver;
    const sentences = {
      left: "Tu ne participes plus à ce tirage",
      redrawn: "Ce tirage a été remplacé par un nouveau",
      replaced: "Ce lien a été remplacé : demande le nouveau à l'organisateur",
    } as const;
    for (const [state, sentence] of Object.entries(sentences)) {
      fixture.state = state as keyof typeof sentences;
      await browser.url(`${pages.url}/p/${fixture.pageId}?${state}#${fixture.key}`);
      await browser.waitUntil(async () => (await statusText(browser)) === sentence, {
        timeout: 10_000,
        timeoutMsg: `${state}: ${await statusText(browser)}`,
      });
      expect(await browser.execute(() => document.querySelectorAll("section").length)).toBe(0);
    }
    fixture.state = "active";
    // A link without its key, or with another: the card stays shut.
    for (const hash of ["", `#${newKey()}`]) {
      await browser.url(`${pages.url}/p/${fixture.pageId}?${hash.length}${hash}`);
      await browser.waitUntil(async () => (await statusText(browser)).startsWith("Ce lien est incomplet"), {
        timeout: 10_000,
        timeoutMsg: `key ${hash}: ${await statusText(browser)}`,
      });
      expect(await browser.execute(() => document.querySelectorAll("section").length)).toBe(0);
    }
    // Straight from the service, under its own content policy: a page it does not know.
    await browser.url(`${standin.url}/p/${newId()}#${fixture.key}`);
    await browser.waitUntil(async () => (await statusText(browser)) === "Lien inconnu", {
      timeout: 10_000,
      timeoutMsg: `unknown page: ${await statusText(browser)}`,
    });
    expect((await audit(browser)).violations, "axe-core on an unknown link").toEqual([]);
  });
});
