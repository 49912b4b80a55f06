// SPDX-License-Identifier: MIT
// The shell, the groups list and the organizer screen in the real application window.
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  APP_ORIGIN,
  WINDOW_TITLE,
  artifactPath,
  captureWindow,
  findWindows,
  keepScreenshot,
  launchApp,
  newAppHome,
  sleep,
  startStandin,
  waitForInterface,
  xdotool,
} from "./harness.ts";
import { byRole, createGroup, openScreen, waitForTitle } from "./steps.ts";

type Browser = WebdriverIO.Browser;

const CODE_FIELD = byRole("textbox", "Code à 6 chiffres");
const SENDER_FIELD = byRole("textbox", "Nom affiché comme expéditeur");

async function text(browser: Browser, selector: string): Promise<string> {
  return (await browser.$(selector).getText()).trim();
}

/** Waits until the first `selector` reads `wanted`: a screen change fades the old screen out first. */
async function waitForText(browser: Browser, selector: string, wanted: string): Promise<void> {
  await browser.waitUntil(async () => (await text(browser, selector).catch(() => "")) === wanted, {
    timeout: 20_000,
    timeoutMsg: `${selector} never read "${wanted}"`,
  });
}

/** The number of columns the groups list's grid lays out. */
async function gridColumns(browser: Browser): Promise<number> {
  return browser.execute(() => {
    const grid = document.querySelector(".grid-2");
    return grid ? getComputedStyle(grid).gridTemplateColumns.split(" ").length : 0;
  });
}

/** Resizes the main window with the X server's help (no window manager runs under Xvfb). */
async function resizeWindow(browser: Browser, width: number, height: number): Promise<void> {
  const [main] = findWindows(WINDOW_TITLE);
  expect(main).toBeDefined();
  xdotool("windowsize", "--sync", main!.id, String(width), String(height));
  await browser.waitUntil(async () => (await browser.execute(() => window.innerWidth)) <= width, {
    timeout: 20_000,
    timeoutMsg: `the window did not become ${width} wide`,
  });
}

/** Keeps the web view's picture and, from the X server, the whole window with its menu bar. */
async function keepScreenshots(browser: Browser, name: string): Promise<void> {
  await keepScreenshot(browser, name);
  await captureWindow(artifactPath(`${name}-window`));
}

describe("the shell in the application window", () => {
  it("shows the groups list at '/', creates a group and opens it, and shows the organizer screen", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);

    // The groups list, in its theme and typeface.
    expect(await browser.getTitle()).toBe("Mes groupes");
    expect(await text(browser, "h1")).toBe("🎄 Mes groupes");
    expect(await text(browser, ".footer")).toBe("Hottelune 1.0.1 · une application Ostrevo · Joyeuses fêtes ! 🎄");
    expect(await text(browser, ".nav a.active")).toBe("Mes groupes");
    expect(await browser.$(".card.empty").isDisplayed()).toBe(true);
    const look = await browser.execute(async () => {
      await document.fonts.ready;
      const style = (selector: string) => getComputedStyle(document.querySelector(selector)!);
      return {
        font: style("body").fontFamily,
        interLoaded: document.fonts.check("15px 'Inter Variable'"),
        size: style("body").fontSize,
        topbar: style(".topbar").backgroundColor,
        card: style(".card").borderRadius,
        scheme: style(":root").colorScheme,
      };
    });
    expect(look).toEqual({
      font: '"Inter Variable", Inter, system-ui, sans-serif',
      interLoaded: true,
      size: "15px",
      topbar: "rgba(5, 12, 20, 0.75)",
      card: "18px",
      scheme: "dark",
    });
    expect(await gridColumns(browser)).toBe(2);
    await keepScreenshots(browser, "screens-shell-1280x840");

    // Creating a group lands on its address without reloading the document.
    await browser.execute(() => ((window as unknown as { marker: number }).marker = 42));
    await createGroup(browser, "Famille Martin");
    expect(await browser.getUrl()).toMatch(/\/groupe\/[0-9a-f-]{36}$/);
    await waitForTitle(browser, "Famille Martin");
    expect(await browser.$$(".nav a.active")).toHaveLength(0);
    expect(await browser.execute(() => (window as unknown as { marker?: number }).marker)).toBe(42);

    // Back on the list, the group has its card.
    await openScreen(browser, "Mes groupes");
    await browser.$(".group-card").waitForDisplayed({ timeout: 20_000 });
    expect(await browser.getTitle()).toBe("Mes groupes");
    expect(await text(browser, ".group-card h2")).toBe("Famille Martin");
    expect(await text(browser, ".group-card .badge")).toBe("Pas encore tiré au sort");
    const badge = await browser.execute(() => {
      const style = getComputedStyle(document.querySelector(".group-card .badge")!);
      return { color: style.color, background: style.backgroundColor, radius: style.borderRadius };
    });
    expect(badge).toEqual({
      color: "rgba(255, 255, 255, 0.55)",
      background: "rgba(255, 255, 255, 0.06)",
      radius: "999px",
    });
    expect(await text(browser, ".group-card .faint")).toBe("0 participant");

    // The organizer screen.
    await browser.$(byRole("navigation")).$(byRole("link", "Organisateur")).click();
    await waitForTitle(browser, "Organisateur");
    expect(await text(browser, ".nav a.active")).toBe("Organisateur");
    await waitForText(browser, "h1", "🎅 Organisateur");
    expect(await browser.$(byRole("button", "Recevoir mon code")).isEnabled()).toBe(false);
    expect(await text(browser, ".preview .name")).toBe("Marie Dupont via Hottelune");
    await keepScreenshots(browser, "screens-shell-organizer-1280x840");

    // At the smallest window the groups list takes one column.
    await openScreen(browser, "Mes groupes");
    await browser.$(".group-card").waitForDisplayed({ timeout: 20_000 });
    await resizeWindow(browser, 960, 680);
    expect(await gridColumns(browser)).toBe(1);
    await keepScreenshots(browser, "screens-shell-960x680");
  });

  it("honours the system's reduced motion: no snow, transitions and animations of 0.01ms", async () => {
    // WebKitGTK answers prefers-reduced-motion from GTK's "gtk-enable-animations" setting.
    const config = (await newAppHome()).dataHome;
    mkdirSync(join(config, "gtk-3.0"));
    writeFileSync(join(config, "gtk-3.0", "settings.ini"), "[Settings]\ngtk-enable-animations=false\n");
    const { browser } = await launchApp({ env: { XDG_CONFIG_HOME: config } });
    await waitForInterface(browser);
    const motion = await browser.execute(() => {
      const card = getComputedStyle(document.querySelector(".card")!);
      const link = getComputedStyle(document.querySelector(".nav a")!);
      return {
        reduced: matchMedia("(prefers-reduced-motion: reduce)").matches,
        snow: getComputedStyle(document.querySelector(".snow")!).display,
        card: card.animationDuration,
        link: link.transitionDuration.split(", ")[0],
      };
    });
    expect(motion).toEqual({ reduced: true, snow: "none", card: "0.00001s", link: "0.00001s" });
    // Nor is any flake drawn on the hidden layer, some seconds after the first ones would fall.
    await sleep(3000);
    const drawn = await browser.execute(() => {
      const canvas = document.querySelector<HTMLCanvasElement>("canvas.snow")!;
      const { data } = canvas.getContext("2d")!.getImageData(0, 0, canvas.width, canvas.height);
      return data.some((value, i) => i % 4 === 3 && value > 0);
    });
    expect(drawn).toBe(false);
  });

  it("verifies the organizer on the organizer screen and shows the name in the top bar at once", async () => {
    const standin = await startStandin();
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await browser.$(byRole("navigation")).$(byRole("link", "Organisateur")).click();
    await waitForText(browser, "h1", "🎅 Organisateur");
    expect(await browser.$(".topbar .organizer-name").isExisting()).toBe(false);

    await browser.$(byRole("textbox", "Votre nom")).setValue("  jeanne   martin ");
    await browser.$(byRole("textbox", "Votre adresse email")).setValue(" Jeanne.Martin@Example.com ");
    await browser.$(byRole("button", "Recevoir mon code")).click();
    const code = (await standin.waitForLine(/^CODE jeanne\.martin@example\.com \d{6}$/, 30_000)).split(" ")[2]!;
    await waitForText(browser, ".identity strong", "jeanne.martin@example.com");

    // A wrong code: the service's sentence, and the code stays to be corrected.
    const wrong = code === "000000" ? "111111" : "000000";
    await browser.$(CODE_FIELD).setValue(wrong);
    await browser.$(byRole("button", "Valider")).click();
    await waitForText(browser, '[role="alert"]', "Ce code n'est pas le bon. Vérifiez le dernier email reçu.");
    expect(await browser.$(CODE_FIELD).getValue()).toBe(wrong);

    await browser.$(CODE_FIELD).setValue(code);
    await browser.$(byRole("button", "Valider")).click();
    await waitForText(browser, ".badge.green", "Adresse vérifiée");
    expect(await text(browser, ".identity strong")).toBe("jeanne.martin@example.com");
    expect(await text(browser, ".topbar .organizer-name")).toBe("Jeanne Martin");
    expect(await browser.$(SENDER_FIELD).getValue()).toBe("Jeanne Martin");
    expect(await text(browser, ".preview .name")).toBe("Jeanne Martin via Hottelune");

    await browser.$(SENDER_FIELD).setValue("Jeanne M.");
    await browser.$(byRole("button", "Enregistrer")).click();
    await waitForText(browser, ".alert-ok", "Nom enregistré.");
    expect(await text(browser, ".topbar .organizer-name")).toBe("Jeanne M.");
    await keepScreenshots(browser, "screens-shell-organizer-verified");

    // The groups list no longer asks who organizes.
    await browser.$(byRole("navigation")).$(byRole("link", "Mes groupes")).click();
    await waitForText(browser, "h1", "🎄 Mes groupes");
    expect(await browser.$(".organizer-setup").isExisting()).toBe(false);
  });

  it("shows the not-found page for an unknown address, whose link leads back to the groups list", async () => {
    const { browser } = await launchApp();
    await waitForInterface(browser);
    await browser.url(`${APP_ORIGIN}/nulle/part`);
    await waitForInterface(browser);
    expect(await browser.$(".shell").isExisting()).toBe(false);
    await browser.$(byRole("link", "Retour à mes groupes")).click();
    await browser.waitUntil(async () => (await browser.getTitle()) === "Mes groupes", { timeout: 20_000 });
    await waitForText(browser, "h1", "🎄 Mes groupes");
  });
});
