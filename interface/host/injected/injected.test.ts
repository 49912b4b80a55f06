// SPDX-License-Identifier: MIT
// The scripts the host adds to its documents, run as the host runs them: their text, in a fresh
// window whose script message handler is a fake host.
import { Window } from "happy-dom";
import { afterEach, describe, expect, it, vi } from "vitest";
import { takeDiagnostics } from "../../test-support/diagnostics.ts";
import type { HostBridge } from "../bridge.ts";
import bridgeScript from "./bridge.js?raw";
import dialogsScript from "./dialogs.js?raw";
import linksScript from "./links.js?raw";

// The texts exactly as the build embeds them into the host.
const scripts: Record<string, string> = { bridge: bridgeScript, links: linksScript, dialogs: dialogsScript };

type HostAnswer = (message: { command: string; args: Record<string, unknown> }) => unknown;

interface Page {
  window: Window & { __HOST_BRIDGE__?: HostBridge; alert: (m?: unknown) => void; confirm: (m?: unknown) => unknown };
  posted: string[];
}

const pages: Window[] = [];

/**
 * Opens a page at `url` and runs the host's scripts in it, in the host's order. `answer` plays
 * the host: its value is sent back as JSON text, a throw becomes the handler's rejection.
 */
function openPage(answer: HostAnswer, url = "hottelune://app/"): Page {
  const window = new Window({ url, settings: { disableJavaScriptEvaluation: false } });
  pages.push(window);
  const posted: string[] = [];
  const postMessage = (text: string) => {
    posted.push(text);
    try {
      return Promise.resolve(JSON.stringify(answer(JSON.parse(text))));
    } catch (failure) {
      return Promise.reject(new Error(String(failure)));
    }
  };
  Object.assign(window, { webkit: { messageHandlers: { hottelune: { postMessage } } } });
  for (const name of ["bridge", "links", "dialogs"]) new Function("window", scripts[name] ?? "")(window);
  return { window: window as Page["window"], posted };
}

afterEach(async () => {
  for (const page of pages.splice(0)) await page.happyDOM.close();
});

describe("the bridge", () => {
  it("sends the command as JSON text and answers the parsed answer", async () => {
    const page = openPage(({ command, args }) => ({ command, args }));
    const bridge = page.window.__HOST_BRIDGE__;
    expect(await bridge?.invoke("device_info")).toEqual({ command: "device_info", args: {} });
    expect(await bridge?.invoke("open_external", { url: "https://ostrevo.fr/" })).toEqual({
      command: "open_external",
      args: { url: "https://ostrevo.fr/" },
    });
    expect(page.posted[0]).toBe('{"command":"device_info","args":{}}');
  });

  it("rejects with the host's text", async () => {
    const page = openPage(() => {
      throw "command format_disk does not exist";
    });
    await expect(page.window.__HOST_BRIDGE__?.invoke("format_disk")).rejects.toBe("command format_disk does not exist");
  });

  it("rejects arguments that JSON cannot carry without posting anything", async () => {
    const page = openPage(() => null);
    const looped: Record<string, unknown> = {};
    looped["self"] = looped;
    await expect(page.window.__HOST_BRIDGE__?.invoke("message_dialog", looped)).rejects.toMatch(
      /^message_dialog: arguments/,
    );
    expect(page.posted).toEqual([]);
  });

  it("cannot be replaced by the page", () => {
    const page = openPage(() => null);
    const bridge = page.window.__HOST_BRIDGE__;
    expect(() => {
      "use strict";
      (page.window as unknown as Record<string, unknown>)["__HOST_BRIDGE__"] = {
        invoke: () => Promise.resolve("forged"),
      };
    }).toThrow(TypeError);
    expect(page.window.__HOST_BRIDGE__).toBe(bridge);
    expect(Object.isFrozen(bridge)).toBe(true);
  });

  it("is not defined where the host's message handler is missing", () => {
    const window = new Window({ url: "https://ostrevo.fr/" });
    pages.push(window);
    new Function("window", scripts["bridge"] ?? "")(window);
    expect("__HOST_BRIDGE__" in window).toBe(false);
  });
});

describe("links", () => {
  interface LinkCase {
    name: string;
    html: string;
    click?: { ctrlKey?: boolean; shiftKey?: boolean; metaKey?: boolean; altKey?: boolean; button?: number };
    opened: string | null;
  }
  const cases: LinkCase[] = [
    {
      name: "target _blank on https",
      html: '<a href="https://ostrevo.fr/x" target="_blank">x</a>',
      opened: "https://ostrevo.fr/x",
    },
    {
      name: "target _BLANK",
      html: '<a href="http://127.0.0.1:8787/" target="_BLANK">x</a>',
      opened: "http://127.0.0.1:8787/",
    },
    {
      name: "mailto",
      html: '<a href="mailto:noel@ostrevo.fr" target="_blank">x</a>',
      opened: "mailto:noel@ostrevo.fr",
    },
    { name: "tel", html: '<a href="tel:+33100000000" target="_blank">x</a>', opened: "tel:+33100000000" },
    {
      name: "Control held",
      html: '<a href="https://ostrevo.fr/">x</a>',
      click: { ctrlKey: true },
      opened: "https://ostrevo.fr/",
    },
    {
      name: "Shift held",
      html: '<a href="https://ostrevo.fr/">x</a>',
      click: { shiftKey: true },
      opened: "https://ostrevo.fr/",
    },
    {
      name: "click on a child",
      html: '<a href="https://ostrevo.fr/" target="_blank"><b id="t">x</b></a>',
      opened: "https://ostrevo.fr/",
    },
    { name: "same window", html: '<a href="https://ostrevo.fr/">x</a>', opened: null },
    { name: "in-application link", html: '<a href="/groupe/1" target="_blank">x</a>', opened: null },
    { name: "javascript:", html: '<a href="javascript:void(0)" target="_blank">x</a>', opened: null },
    { name: "file:", html: '<a href="file:///etc/passwd" target="_blank">x</a>', opened: null },
    {
      name: "Command held",
      html: '<a href="https://ostrevo.fr/" target="_blank">x</a>',
      click: { metaKey: true },
      opened: null,
    },
    {
      name: "Option held",
      html: '<a href="https://ostrevo.fr/" target="_blank">x</a>',
      click: { altKey: true },
      opened: null,
    },
    {
      name: "middle button",
      html: '<a href="https://ostrevo.fr/" target="_blank">x</a>',
      click: { button: 1 },
      opened: null,
    },
    { name: "no href", html: '<a target="_blank">x</a>', opened: null },
  ];

  it.each(cases)("$name", async ({ html, click, opened }) => {
    const page = openPage(() => null);
    const document = page.window.document;
    document.body.innerHTML = html;
    const target = document.querySelector("#t") ?? document.querySelector("a");
    const event = new page.window.MouseEvent("click", { bubbles: true, cancelable: true, button: 0, ...click });
    target?.dispatchEvent(event);
    await Promise.resolve();
    if (opened === null) {
      expect(page.posted).toEqual([]);
    } else {
      expect(page.posted.map((text) => JSON.parse(text))).toEqual([
        { command: "open_external", args: { url: opened } },
      ]);
      expect(event.defaultPrevented).toBe(true);
    }
  });

  it("leaves a click that the page handled", () => {
    const page = openPage(() => null);
    const document = page.window.document;
    document.body.innerHTML = '<a href="https://ostrevo.fr/" target="_blank">x</a>';
    document.body.addEventListener("click", (event) => event.preventDefault());
    document
      .querySelector("a")
      ?.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, cancelable: true }));
    expect(page.posted).toEqual([]);
  });

  it("logs a refused address instead of following it", async () => {
    const page = openPage(() => {
      throw "address not allowed: mailto:noel@ostrevo.fr";
    });
    const warn = vi.fn();
    Object.assign(page.window, { console: { warn } });
    page.window.document.body.innerHTML = '<a href="mailto:noel@ostrevo.fr" target="_blank">x</a>';
    page.window.document
      .querySelector("a")
      ?.dispatchEvent(new page.window.MouseEvent("click", { bubbles: true, cancelable: true }));
    await vi.waitFor(() =>
      expect(warn).toHaveBeenCalledWith(
        "[hottelune] lien externe non ouvert",
        "address not allowed: mailto:noel@ostrevo.fr",
      ),
    );
  });
});

describe("alert and confirm", () => {
  it("shows alert with a single OK button and returns at once", async () => {
    const page = openPage(() => "OK");
    expect(page.window.alert("Envoi terminé")).toBeUndefined();
    page.window.alert();
    await Promise.resolve();
    expect(page.posted.map((text) => JSON.parse(text))).toEqual([
      {
        command: "message_dialog",
        args: { message: "Envoi terminé", title: "Hottelune", kind: "info", buttons: ["OK"] },
      },
      { command: "message_dialog", args: { message: "", title: "Hottelune", kind: "info", buttons: ["OK"] } },
    ]);
  });

  it.each([
    ["OK", true],
    ["Annuler", false],
  ])("answers confirm through a promise: %s gives %s", async (chosen, expected) => {
    const page = openPage(() => chosen);
    const answer = page.window.confirm(42);
    expect(answer).toBeInstanceOf(Promise);
    expect(await answer).toBe(expected);
    expect(JSON.parse(page.posted[0] ?? "")).toEqual({
      command: "message_dialog",
      args: { message: "42", title: "Hottelune", kind: "warning", buttons: ["OK", "Annuler"] },
    });
  });

  it("rejects confirm when the dialog cannot be shown", async () => {
    const page = openPage(() => {
      throw "command message_dialog is not allowed from this document";
    });
    await expect(page.window.confirm("?")).rejects.toBe("command message_dialog is not allowed from this document");
    expect(takeDiagnostics()).toEqual([]);
  });
});
