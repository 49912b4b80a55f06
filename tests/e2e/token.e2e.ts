// SPDX-License-Identifier: MIT
// The organizer's token in the real application: kept in the Secret Service (a real
// gnome-keyring-daemon on a private session bus), found again after a restart, and never written
// to the web view's storage under the data directory. Without a Secret Service the organizer is
// verified for the run only, and the token still stays out of the files.
import { spawn, spawnSync, type ChildProcess } from "node:child_process";
import { mkdirSync, readdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { mkdtemp, rm } from "node:fs/promises";
import http from "node:http";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
import {
  freePort,
  newAppHome,
  serviceUrl,
  keepScreenshot,
  sleep,
  startStandin,
  type AppHome,
  type RunningApp,
  type Standin,
} from "./harness.ts";
import {
  LAUNCH,
  addParticipant,
  byRole,
  confirmNativeDialog,
  createGroup,
  injectFault,
  openScreen,
  sendRequests,
  startOnGroupsList,
  verifyOrganizer,
  waitForTitle,
} from "./steps.ts";

/** The port of the service address the build under test talks to (a build setting). */
function servicePort(): number {
  return Number(new URL(serviceUrl()).port || 80);
}
const ORGANIZER_CARD = byRole("heading", "Qui organise ?");
const MARIE = { name: "Marie Dupont", email: "marie@exemple.fr" };
const SESSION_ONLY =
  "Le trousseau de clés du système n'est pas disponible sur cet ordinateur : la vérification de votre adresse ne vaut que pour cette session. Au prochain lancement de Hottelune, il faudra la refaire avec un nouveau code.";

const cleanups: (() => Promise<void> | void)[] = [];
afterEach(async () => {
  for (const cleanup of cleanups.splice(0).reverse()) await cleanup();
});

function stopProcess(child: ChildProcess): Promise<void> {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  return new Promise((resolve) => {
    child.once("exit", () => resolve());
    child.kill("SIGTERM");
  });
}

/**
 * A session bus of its own that activates nothing, and, when asked, a gnome-keyring-daemon on it
 * whose login keyring is unlocked with a throwaway password and lives in a temporary folder: the
 * application under test never reaches the keyring of the person running the tests.
 */
async function privateSession(withKeyring: boolean): Promise<string> {
  const dir = await mkdtemp(join(tmpdir(), "hottelune-bus-"));
  cleanups.push(() => rm(dir, { recursive: true, force: true }));
  const config = join(dir, "bus.conf");
  writeFileSync(
    config,
    '<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"\n' +
      ' "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">\n' +
      `<busconfig><type>session</type><listen>unix:dir=${dir}</listen><auth>EXTERNAL</auth>` +
      '<policy context="default"><allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/>' +
      '<allow own="*"/></policy></busconfig>\n',
  );
  const bus = spawn("dbus-daemon", [`--config-file=${config}`, "--nofork", "--print-address=1"], {
    stdio: ["ignore", "pipe", "ignore"],
  });
  cleanups.push(() => stopProcess(bus));
  const address = await new Promise<string>((resolve, reject) => {
    let printed = "";
    bus.stdout?.on("data", (chunk: Buffer) => {
      printed += chunk.toString();
      const line = printed.split("\n")[0] ?? "";
      if (printed.includes("\n") && line !== "") resolve(line.trim());
    });
    bus.once("exit", () => reject(new Error("dbus-daemon ended before giving its address")));
  });
  if (!withKeyring) return address;

  const dataHome = join(dir, "data");
  const runtimeDir = join(dir, "run");
  mkdirSync(dataHome, { mode: 0o700 });
  mkdirSync(runtimeDir, { mode: 0o700 });
  const environment: NodeJS.ProcessEnv = {
    ...process.env,
    DBUS_SESSION_BUS_ADDRESS: address,
    HOME: dir,
    XDG_DATA_HOME: dataHome,
    XDG_RUNTIME_DIR: runtimeDir,
  };
  delete environment.DISPLAY; // an unlocked keyring never prompts; make sure no window could
  const keyring = spawn("gnome-keyring-daemon", ["--foreground", "--unlock", "--components=secrets"], {
    env: environment,
    stdio: ["pipe", "ignore", "ignore"],
  });
  cleanups.push(() => stopProcess(keyring));
  keyring.stdin?.end("test");
  const deadline = Date.now() + 20_000;
  while (Date.now() < deadline) {
    const asked = spawnSync(
      "dbus-send",
      [
        `--bus=${address}`,
        "--print-reply",
        "--dest=org.freedesktop.DBus",
        "/org/freedesktop/DBus",
        "org.freedesktop.DBus.NameHasOwner",
        "string:org.freedesktop.secrets",
      ],
      { encoding: "utf8" },
    );
    if (asked.stdout.includes("boolean true")) return address;
    await sleep(50);
  }
  throw new Error("gnome-keyring-daemon did not come up on the private bus");
}

/**
 * The stand-in behind a relay on the service address the application knows, so that the test
 * learns the token that the verification answers, which the page never shows.
 */
async function serviceWithTokenWitness(): Promise<{ tokens: string[]; standin: Standin }> {
  const standin = await startStandin({ port: await freePort(), args: ["--test-control"] });
  cleanups.push(() => standin.stop());
  const tokens: string[] = [];
  const relay = http.createServer((request, response) => {
    const forwarded = http.request(
      { host: "127.0.0.1", port: standin.port, method: request.method, path: request.url, headers: request.headers },
      (answer) => {
        const chunks: Buffer[] = [];
        answer.on("data", (chunk: Buffer) => chunks.push(chunk));
        answer.on("end", () => {
          const body = Buffer.concat(chunks);
          if (request.url === "/api/app/organizer/verify" && answer.statusCode === 200) {
            tokens.push(String((JSON.parse(body.toString("utf8")) as { token: unknown }).token));
          }
          response.writeHead(answer.statusCode ?? 502, answer.headers);
          response.end(body);
        });
      },
    );
    forwarded.on("error", () => response.destroy());
    request.pipe(forwarded);
  });
  await new Promise<void>((resolve, reject) => {
    relay.once("error", reject);
    relay.listen(servicePort(), "127.0.0.1", () => resolve());
  });
  cleanups.push(() => new Promise<void>((resolve) => relay.close(() => resolve())));
  return { tokens, standin };
}

function start(home: AppHome, bus: string): Promise<RunningApp> {
  return startOnGroupsList({ home, env: { DBUS_SESSION_BUS_ADDRESS: bus } });
}

/** Every file under a folder, with its bytes. */
function filesUnder(dir: string): { path: string; bytes: Buffer }[] {
  return readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? filesUnder(path) : [{ path, bytes: readFileSync(path) }];
  });
}

/** Whether the bytes hold the text, in either of the encodings a storage database may use. */
function holds(bytes: Buffer, text: string): boolean {
  return bytes.includes(Buffer.from(text, "utf8")) || bytes.includes(Buffer.from(text, "utf16le"));
}

/** The data directory's files: the local storage must hold the organizer, and never the token. */
function expectStoredWithoutToken(home: AppHome, token: string): void {
  const files = [...filesUnder(home.dataHome), ...filesUnder(home.cacheHome)];
  const storage = files.filter((file) => file.path.includes("localstorage"));
  // The search looks where the organizer really is stored: otherwise finding nothing proves nothing.
  expect(storage.some((file) => holds(file.bytes, "marie@exemple.fr"))).toBe(true);
  expect(files.filter((file) => holds(file.bytes, token)).map((file) => file.path)).toEqual([]);
}

describe("the organizer's token", () => {
  it("is kept in the Secret Service: still verified after a restart, never in the data directory", async () => {
    const bus = await privateSession(true);
    const service = await serviceWithTokenWitness();
    const home = await newAppHome();

    const first = await start(home, bus);
    await verifyOrganizer(first.browser, service.standin, MARIE);
    await first.stop();
    expect(service.tokens).toHaveLength(1);
    const token = service.tokens[0] ?? "";
    expect(token).not.toBe("");
    expectStoredWithoutToken(home, token);

    const second = await start(home, bus);
    // The token comes back from the keyring: no organizer card, now or a moment later.
    expect(await second.browser.$(ORGANIZER_CARD).isExisting()).toBe(false);
    await sleep(1000);
    expect(await second.browser.$(ORGANIZER_CARD).isExisting()).toBe(false);
    await second.stop();
    expectStoredWithoutToken(home, token);
  });

  it("found in clear text from an earlier version, is moved into the Secret Service without a new verification", async () => {
    const bus = await privateSession(true);
    const home = await newAppHome();
    const token = "0f1e2d3c4b5a69788796a5b4c3d2e1f00f1e2d3c4b5a69788796a5b4c3d2e1f0";
    const stored = (browser: WebdriverIO.Browser) =>
      browser.execute((key) => localStorage.getItem(key), "hottelune.organizer");

    const first = await start(home, bus);
    await first.browser.execute(
      (key, text) => localStorage.setItem(key, text),
      "hottelune.organizer",
      JSON.stringify({ name: "Marie Dupont", email: "marie@exemple.fr", token }),
    );
    await first.stop();

    const second = await start(home, bus);
    expect(await second.browser.$(ORGANIZER_CARD).isExisting()).toBe(false);
    await second.browser.waitUntil(async () => !(await stored(second.browser))?.includes(token), {
      timeout: 10_000,
      timeoutMsg: "the token stayed in local storage",
    });
    expect(await stored(second.browser)).toBe('{"name":"Marie Dupont","email":"marie@exemple.fr","token":""}');
    await second.stop();

    const third = await start(home, bus);
    await sleep(1000);
    expect(await third.browser.$(ORGANIZER_CARD).isExisting()).toBe(false);
    await third.stop();
    expectStoredWithoutToken(home, token);
  });

  it("without a Secret Service, is kept for the run only and still never written down", async () => {
    const bus = await privateSession(false);
    const service = await serviceWithTokenWitness();
    const home = await newAppHome();

    const first = await start(home, bus);
    await verifyOrganizer(first.browser, service.standin, MARIE);
    // The organizer screen tells, once, that the verification lasts for this session only.
    await openScreen(first.browser, "Organisateur");
    await first.browser.$(`p=${SESSION_ONLY}`).waitForDisplayed({ timeout: 10_000 });
    await openScreen(first.browser, "Mes groupes");
    await openScreen(first.browser, "Organisateur");
    await first.browser.$("span=Adresse vérifiée").waitForDisplayed({ timeout: 10_000 });
    expect(await first.browser.$(`p=${SESSION_ONLY}`).isExisting()).toBe(false);
    // A draw of which one e-mail does not leave, to be resumed after the restart.
    await openScreen(first.browser, "Mes groupes");
    await createGroup(first.browser, "Famille");
    await waitForTitle(first.browser, "Famille");
    for (const [firstName, email] of [
      ["Jean", "jean@exemple.fr"],
      ["Lou", "lou@exemple.fr"],
      ["Anaïs", "anais@exemple.fr"],
    ] as const) {
      await addParticipant(first.browser, { firstName, lastName: "Martin", email });
    }
    await injectFault(service.standin, {
      path: "/api/app/draws/send",
      failResultFor: { "lou@exemple.fr": "Adresse introuvable" },
    });
    await first.browser.$(LAUNCH).click();
    await confirmNativeDialog();
    await first.browser.$("p.alert-warn*=2 emails envoyés sur 3.").waitForDisplayed({ timeout: 30_000 });
    const sendsBefore = (await sendRequests(service.standin)).length;
    await first.stop();
    const token = service.tokens[0] ?? "";
    expect(token).not.toBe("");
    expectStoredWithoutToken(home, token);

    // After a restart the organizer is asked again, the top bar names no one, and the fields
    // start from the name and address already known.
    const second = await start(home, bus);
    await second.browser.$(ORGANIZER_CARD).waitForDisplayed({ timeout: 10_000 });
    expect(await second.browser.$(".topbar .organizer-name").isExisting()).toBe(false);
    expect(await second.browser.$(byRole("textbox", "Votre adresse email")).getValue()).toBe("marie@exemple.fr");
    // The draw panel says, before any sending, that the address must be verified again, and
    // holds « Reprendre l'envoi » until then; nothing is sent and the organizer stays known.
    await second.browser.$(byRole("heading", "Famille")).click();
    await waitForTitle(second.browser, "Famille");
    const notice = second.browser.$("p.alert-warn*=Votre adresse d'organisateur doit être vérifiée à nouveau.");
    await notice.waitForDisplayed({ timeout: 10_000 });
    const resume = second.browser.$(byRole("button", "Reprendre l'envoi"));
    expect(await resume.isEnabled()).toBe(false);
    await keepScreenshot(second.browser, "resume-needs-verification");
    await second.browser.$(byRole("link", "Vérifier mon adresse")).click();
    expect(await second.browser.$(byRole("textbox", "Votre adresse email")).getValue()).toBe("marie@exemple.fr");
    expect((await sendRequests(service.standin)).length).toBe(sendsBefore);
    await second.stop();
  });
});
