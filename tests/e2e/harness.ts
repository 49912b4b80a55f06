// SPDX-License-Identifier: MIT
// Starts the real application under WebKitWebDriver and gives a WebdriverIO browser that drives
// its web view; optionally starts the local stand-in of the Hottelune service.
//
// WebKitWebDriver launches the application itself, so the application's environment (its own
// XDG data and cache homes, for instance) is given to the driver's process and inherited.
// One driver serves one application run.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { existsSync, mkdirSync, readdirSync, readFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { remote, type ClickOptions } from "webdriverio";

/** The fixed origin the interface is served from. */
export const APP_ORIGIN = "hottelune://app";
/** The title of the main window. */
export const WINDOW_TITLE = "Hottelune — Tirage au sort de Noël";

const here = dirname(fileURLToPath(import.meta.url));
/** Where screenshots of failed tests are kept. */
export const ARTIFACTS_DIR = join(here, "artifacts");

/** The build directory under test, from HOTTELUNE_BUILD_DIR. */
export function buildDir(): string {
  const dir = process.env.HOTTELUNE_BUILD_DIR;
  if (!dir) throw new Error("HOTTELUNE_BUILD_DIR must name a build made with -DHOTTELUNE_AUTOMATION=ON");
  return dir;
}

/** The application executable of the build under test. */
export function appBinary(): string {
  return join(buildDir(), "src", "hottelune");
}

/** The service executable of the build under test: the test one, with the control endpoint. */
export function serviceBinary(): string {
  return join(buildDir(), "service", "hottelune-service-test");
}

/** A build setting of the build under test, read from its CMake cache. */
export function buildSetting(name: string): string | undefined {
  const cache = readFileSync(join(buildDir(), "CMakeCache.txt"), "utf8");
  return new RegExp(`^${name}:[A-Z]+=(.*)$`, "m").exec(cache)?.[1];
}

/** The service base URL the application under test was built with. */
export function serviceUrl(): string {
  return buildSetting("HOTTELUNE_SERVICE_URL") ?? "http://127.0.0.1:8787";
}

/** XDG homes of one application: what the web view stores lives there across runs. */
export interface AppHome {
  dataHome: string;
  cacheHome: string;
}

const temporaryHomes: string[] = [];

/** Fresh, empty XDG data and cache homes, removed when the test file ends. */
export async function newAppHome(): Promise<AppHome> {
  const root = await mkdtemp(join(tmpdir(), "hottelune-e2e-"));
  temporaryHomes.push(root);
  const home = { dataHome: join(root, "data"), cacheHome: join(root, "cache") };
  mkdirSync(home.dataHome);
  mkdirSync(home.cacheHome);
  return home;
}

export interface LaunchOptions {
  /** Homes to run in; pass the same ones again to restart the application on its stored data. */
  home?: AppHome;
  /** More environment for the application. */
  env?: Record<string, string>;
}

export interface RunningApp {
  browser: WebdriverIO.Browser;
  home: AppHome;
  /**
   * Ends the session (which closes the window and so ends the application) and the driver.
   * Answers whether the application ended by itself; one still running after 10 s is killed.
   */
  stop(): Promise<boolean>;
  /**
   * Kills the application's whole process tree (its web and network processes included) at
   * once with SIGKILL, as a crash would end it, then the driver.
   */
  kill(): Promise<void>;
}

interface Tracked {
  name: string;
  screenshot?: (file: string) => Promise<unknown>;
  stop: () => Promise<unknown>;
}
const running = new Set<Tracked>();

/** A TCP port on loopback that nothing listens on at the moment. */
export async function freePort(): Promise<number> {
  return new Promise((resolve, reject) => {
    const server = createServer();
    server.unref();
    server.on("error", reject);
    server.listen(0, "127.0.0.1", () => {
      const address = server.address();
      server.close(() =>
        typeof address === "object" && address ? resolve(address.port) : reject(new Error("no port")),
      );
    });
  });
}

export function sleep(ms: number): Promise<void> {
  return new Promise((resolve) => setTimeout(resolve, ms));
}

function exited(child: ChildProcess): boolean {
  return child.exitCode !== null || child.signalCode !== null;
}

async function waitForExit(child: ChildProcess, ms: number): Promise<boolean> {
  if (exited(child)) return true;
  return new Promise((resolve) => {
    const timer = setTimeout(() => resolve(false), ms);
    child.once("exit", () => {
      clearTimeout(timer);
      resolve(true);
    });
  });
}

function alive(pid: number): boolean {
  try {
    process.kill(pid, 0);
    return true;
  } catch {
    return false;
  }
}

/** The processes the driver started (the application), read from /proc. */
function childrenOf(pid: number): number[] {
  try {
    return readFileSync(`/proc/${pid}/task/${pid}/children`, "utf8").trim().split(/\s+/).filter(Boolean).map(Number);
  } catch {
    return [];
  }
}

/** Every process below `pid`, children before their own children. */
function descendantsOf(pid: number): number[] {
  const found: number[] = [];
  for (let queue = [pid]; queue.length > 0;) {
    const next = queue.shift()!;
    let tasks: string[] = [];
    try {
      tasks = readdirSync(`/proc/${next}/task`);
    } catch {
      continue;
    }
    for (const task of tasks) {
      try {
        const children = readFileSync(`/proc/${next}/task/${task}/children`, "utf8")
          .trim()
          .split(/\s+/)
          .filter(Boolean)
          .map(Number);
        found.push(...children);
        queue.push(...children);
      } catch {
        // The task ended meanwhile.
      }
    }
  }
  return found;
}

async function waitForDriver(port: number, driver: ChildProcess, output: () => string): Promise<void> {
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    if (exited(driver)) throw new Error(`WebKitWebDriver ended early:\n${output()}`);
    try {
      const answer = await fetch(`http://127.0.0.1:${port}/status`);
      if (answer.ok) return;
    } catch {
      // Not listening yet.
    }
    await sleep(100);
  }
  throw new Error(`WebKitWebDriver did not start:\n${output()}`);
}

/** Starts the application in a new WebDriver session. */
export async function launchApp(options: LaunchOptions = {}): Promise<RunningApp> {
  const binary = appBinary();
  if (!existsSync(binary)) throw new Error(`no application at ${binary}`);
  const home = options.home ?? (await newAppHome());
  const port = await freePort();
  let log = "";
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
    env: {
      ...process.env,
      XDG_DATA_HOME: home.dataHome,
      XDG_CACHE_HOME: home.cacheHome,
      // Xvfb has no GPU: without this the view may stay blank.
      WEBKIT_DISABLE_COMPOSITING_MODE: "1",
      ...options.env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  driver.stdout?.on("data", (chunk: Buffer) => (log += chunk.toString()));
  driver.stderr?.on("data", (chunk: Buffer) => (log += chunk.toString()));

  let browser: WebdriverIO.Browser | undefined;
  let stopped = false;
  const stop = async (): Promise<boolean> => {
    if (stopped) return true;
    stopped = true;
    running.delete(tracked);
    const apps = childrenOf(driver.pid ?? -1);
    if (browser) {
      try {
        await browser.deleteSession();
      } catch {
        // The application may already be gone.
      }
    }
    // Deleting the session closes the window, which ends the application.
    const deadline = Date.now() + 10_000;
    while (apps.some(alive) && Date.now() < deadline) await sleep(100);
    const lingering = apps.filter(alive);
    for (const pid of lingering) process.kill(pid, "SIGKILL");
    driver.kill("SIGTERM");
    if (!(await waitForExit(driver, 5_000))) driver.kill("SIGKILL");
    return apps.length > 0 && lingering.length === 0;
  };
  const kill = async (): Promise<void> => {
    stopped = true;
    running.delete(tracked);
    for (const pid of descendantsOf(driver.pid ?? -1)) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {
        // Already gone.
      }
    }
    driver.kill("SIGKILL");
    await waitForExit(driver, 5_000);
  };
  const tracked: Tracked = { name: "hottelune", screenshot: captureWindow, stop };
  running.add(tracked);

  try {
    await waitForDriver(port, driver, () => log);
    browser = await remote({
      hostname: "127.0.0.1",
      port,
      logLevel: "error",
      connectionRetryCount: 0,
      capabilities: {
        browserName: "hottelune",
        // WebKitWebDriver speaks classic WebDriver only, not BiDi.
        "wdio:enforceWebDriverClassic": true,
        "webkitgtk:browserOptions": { binary, args: [] },
      } as WebdriverIO.Capabilities,
    });
  } catch (failure) {
    await stop();
    throw new Error(`the application did not start: ${String(failure)}\n${log}`);
  }
  await browser.overwriteCommand("click", clickWhereSeen(browser), true);
  return { browser, home, stop, kill };
}

/**
 * A click on what a person could press. WebDriver scrolls an element only until it is inside the
 * window, which can leave it behind the sticky top bar, and the click is then intercepted; a
 * person would first scroll it to where they see it. Elements in plain sight are not moved.
 */
function clickWhereSeen(browser: WebdriverIO.Browser) {
  return async function (
    this: WebdriverIO.Element,
    click: (options?: ClickOptions) => Promise<void>,
    options?: ClickOptions,
  ): Promise<void> {
    try {
      await browser.execute(
        (element: HTMLElement) => {
          const box = element.getBoundingClientRect();
          const seen = element.contains(document.elementFromPoint(box.left + box.width / 2, box.top + box.height / 2));
          if (!seen) element.scrollIntoView({ block: "center", inline: "nearest" });
        },
        this as unknown as HTMLElement,
      );
    } catch {
      // The element was drawn again since it was found: the click itself finds it anew, as
      // WebdriverIO does for every element command, and scrolls as WebDriver does.
    }
    return click(options);
  };
}

/** Waits until the document at the current address has loaded and shows something. */
export async function waitForInterface(browser: WebdriverIO.Browser): Promise<void> {
  await browser.waitUntil(
    async () =>
      browser.execute(
        () => document.readyState === "complete" && (document.querySelector("#app")?.children.length ?? 0) > 0,
      ),
    { timeout: 20_000, timeoutMsg: "the interface did not appear" },
  );
}

export interface StandinOptions {
  /** Port to listen on; by default the port of the build's service URL. */
  port?: number;
  /** Folder that receives the e-mails; a fresh temporary one by default. */
  mailboxDir?: string;
  /** More arguments for the stand-in. */
  args?: string[];
}

export interface Standin {
  url: string;
  port: number;
  mailboxDir: string;
  /** Every line the stand-in printed so far. */
  lines(): string[];
  /** Waits for a printed line that matches, and answers it. */
  waitForLine(pattern: RegExp, timeoutMs?: number): Promise<string>;
  stop(): Promise<void>;
}

/** Starts the local stand-in of the Hottelune service and waits until it listens. */
export async function startStandin(options: StandinOptions = {}): Promise<Standin> {
  const binary = serviceBinary();
  if (!existsSync(binary)) throw new Error(`no stand-in at ${binary}`);
  const mailboxDir = options.mailboxDir ?? join((await newAppHome()).dataHome, "mailbox");
  const port = options.port ?? Number(new URL(serviceUrl()).port || 80);
  const child = spawn(binary, [`--port=${port}`, `--mailbox=${mailboxDir}`, ...(options.args ?? [])], {
    stdio: ["ignore", "pipe", "pipe"],
  });
  const printed: string[] = [];
  let partial = "";
  let errors = "";
  const waiters = new Set<() => void>();
  child.stdout?.on("data", (chunk: Buffer) => {
    const text = partial + chunk.toString();
    const parts = text.split("\n");
    partial = parts.pop() ?? "";
    printed.push(...parts);
    for (const wake of waiters) wake();
  });
  child.stderr?.on("data", (chunk: Buffer) => (errors += chunk.toString()));

  const waitForLine = (pattern: RegExp, timeoutMs = 10_000) =>
    new Promise<string>((resolve, reject) => {
      const check = () => {
        const found = printed.find((line) => pattern.test(line));
        if (found !== undefined) {
          finish();
          resolve(found);
        } else if (exited(child)) {
          finish();
          reject(new Error(`the stand-in ended: ${errors}`));
        }
      };
      const timer = setTimeout(() => {
        finish();
        reject(
          new Error(`no line matching ${pattern} from the stand-in; it printed:\n${printed.join("\n")}\n${errors}`),
        );
      }, timeoutMs);
      const finish = () => {
        clearTimeout(timer);
        waiters.delete(check);
        child.off("exit", check);
      };
      waiters.add(check);
      child.on("exit", check);
      check();
    });

  const stop = async () => {
    running.delete(tracked);
    if (exited(child)) return;
    child.kill("SIGTERM");
    if (!(await waitForExit(child, 5_000))) child.kill("SIGKILL");
  };
  const tracked: Tracked = { name: "standin", stop };
  running.add(tracked);

  const listening = await waitForLine(/^LISTENING /).catch(async (failure: unknown) => {
    await stop();
    throw failure;
  });
  const url = listening.slice("LISTENING ".length).trim();
  return { url, port: Number(new URL(url).port), mailboxDir, lines: () => [...printed], waitForLine, stop };
}

// WebKitWebDriver's own screenshot command hangs under Xvfb on this WebKitGTK, so the X server
// is asked instead: the main window with its menu, or the whole screen when it cannot be found.
/** Writes a picture of the main window, menu bar included, to `file`; answers whether it did. */
export async function captureWindow(file: string): Promise<boolean> {
  const [window] = findWindows(WINDOW_TITLE);
  return spawnSync("import", ["-window", window?.id ?? "root", file], { timeout: 15_000 }).status === 0;
}

/** The path of a picture kept for people to look at: tests/e2e/artifacts/<name>.png. */
export function artifactPath(name: string): string {
  mkdirSync(ARTIFACTS_DIR, { recursive: true });
  return join(ARTIFACTS_DIR, `${safeName(name)}.png`);
}

/** Keeps the web view's picture as tests/e2e/artifacts/<name>.png; answers its path. */
export async function keepScreenshot(browser: WebdriverIO.Browser, name: string): Promise<string> {
  const file = artifactPath(name);
  await browser.saveScreenshot(file);
  return file;
}

function safeName(text: string): string {
  return text.replace(/[^A-Za-z0-9._-]+/g, "-").slice(0, 120);
}

/** Called after each test: screenshots when it failed, then stops what it started. */
export async function cleanUpAfterTest(failedTest: string | null): Promise<void> {
  const left = [...running];
  if (failedTest !== null) {
    mkdirSync(ARTIFACTS_DIR, { recursive: true });
    let index = 0;
    for (const item of left) {
      if (!item.screenshot) continue;
      const file = join(ARTIFACTS_DIR, `${safeName(failedTest)}-${index++}.png`);
      try {
        await item.screenshot(file);
      } catch {
        // A screenshot is a help, not a result: a dead application gives none.
      }
    }
  }
  for (const item of left) await item.stop();
}

/** Removes the temporary homes made by newAppHome. */
export async function removeTemporaryHomes(): Promise<void> {
  // A web process still ending may write its shader cache meanwhile: a few more tries.
  for (const root of temporaryHomes.splice(0)) await rm(root, { recursive: true, force: true, maxRetries: 5 });
}

/** Runs xdotool with these arguments and answers what it printed. */
export function xdotool(...args: string[]): string {
  return spawnSync("xdotool", args, { encoding: "utf8", timeout: 15_000 }).stdout ?? "";
}

/**
 * Presses keys in an X window; without a window manager, focusing the window directly is what
 * works. Throws when xdotool fails (the window is gone, for instance).
 */
export function pressKeys(window: string, keys: string[], delayMs = 150): void {
  const run = spawnSync("xdotool", ["windowfocus", "--sync", window, "key", "--delay", String(delayMs), ...keys], {
    encoding: "utf8",
    timeout: 30_000,
  });
  if (run.status !== 0) throw new Error(`xdotool failed: ${run.stderr}`);
}

/** The ids of the visible top-level X windows with this exact title. */
export function windowIds(title: string): string[] {
  return xdotool("search", "--onlyvisible", "--name", `^${escapeRegExp(title)}$`)
    .split("\n")
    .filter(Boolean);
}

/** The names and geometry of the application's top-level X windows with this exact title. */
export function findWindows(title: string): { id: string; x: number; y: number; width: number; height: number }[] {
  return windowIds(title).map((id) => {
    const shape = xdotool("getwindowgeometry", "--shell", id);
    const fields = new Map(shape.split("\n").map((line) => line.split("=") as [string, string]));
    const value = (key: string) => Number(fields.get(key));
    return { id, x: value("X"), y: value("Y"), width: value("WIDTH"), height: value("HEIGHT") };
  });
}

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}
