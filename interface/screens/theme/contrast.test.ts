// SPDX-License-Identifier: MIT
// Contrast of every text style that carries information, computed from the theme's own style
// sheets: each text colour over the layers it is drawn on (the window's gradient, a card, a list
// row, an alert...), at the lightest point of the gradient, where light text reads worst.
import { readFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { describe, expect, it } from "vitest";

interface Rgba {
  r: number;
  g: number;
  b: number;
  a: number;
}

function readSheet(name: string): string {
  return readFileSync(join(dirname(fileURLToPath(import.meta.url)), name), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");
}

/** The declarations of every top-level rule, by selector; @media and other blocks are skipped. */
function rules(css: string): Map<string, Map<string, string>> {
  const found = new Map<string, Map<string, string>>();
  let depth = 0;
  let start = 0;
  let selector = "";
  for (let i = 0; i < css.length; i++) {
    if (css[i] === "{") {
      if (depth === 0) {
        selector = css.slice(start, i).trim();
        start = i + 1;
      }
      depth++;
    } else if (css[i] === "}") {
      depth--;
      if (depth === 0) {
        if (!selector.startsWith("@")) {
          const body = css.slice(start, i);
          for (const name of selector.split(",").map((s) => s.trim())) {
            const declarations = found.get(name) ?? new Map<string, string>();
            for (const line of body.split(";")) {
              const colon = line.indexOf(":");
              if (colon > 0) declarations.set(line.slice(0, colon).trim(), line.slice(colon + 1).trim());
            }
            found.set(name, declarations);
          }
        }
        start = i + 1;
      }
    }
  }
  return found;
}

const sheet = rules(readSheet("tokens.css") + readSheet("components.css"));
const tokens = sheet.get(":root")!;

function resolve(value: string): string {
  return value.replace(/var\((--[\w-]+)\)/g, (_, name: string) => {
    const token = tokens.get(name);
    if (token === undefined) throw new Error(`no token ${name}`);
    return resolve(token);
  });
}

function declared(selector: string, property: string): string {
  const value = sheet.get(selector)?.get(property);
  if (value === undefined) throw new Error(`no ${property} in ${selector}`);
  return resolve(value);
}

const NAMED: Record<string, string> = { gold: "#ffd700", transparent: "#00000000" };

function parseColor(text: string): Rgba {
  const hex = (NAMED[text.trim()] ?? text.trim()).replace(/^#/, "");
  const full = hex.length === 3 || hex.length === 4 ? [...hex].map((c) => c + c).join("") : hex;
  if (!/^([0-9a-f]{6}|[0-9a-f]{8})$/i.test(full)) throw new Error(`not a colour: ${text}`);
  const byte = (i: number) => parseInt(full.slice(i, i + 2), 16);
  return { r: byte(0), g: byte(2), b: byte(4), a: full.length === 8 ? byte(6) / 255 : 1 };
}

/** The colour stops of a gradient, with their positions (0 to 1), or the one plain colour. */
function stops(value: string): { color: Rgba; at: number }[] {
  const gradient = /gradient\((.*)\)$/.exec(value);
  if (!gradient) return [{ color: parseColor(value), at: 0 }];
  const parts = gradient[1]!
    .split(",")
    .map((p) => p.trim())
    .filter((p) => !/deg$/.test(p));
  return parts.map((part, i) => {
    const [color, position] = part.split(/\s+/);
    const at = position ? parseFloat(position) / 100 : i / (parts.length - 1);
    return { color: parseColor(color!), at };
  });
}

function mix(a: Rgba, b: Rgba, t: number): Rgba {
  return { r: a.r + (b.r - a.r) * t, g: a.g + (b.g - a.g) * t, b: a.b + (b.b - a.b) * t, a: a.a + (b.a - a.a) * t };
}

/** Every colour of a gradient, sampled finely, or its one colour. */
function samples(value: string): Rgba[] {
  const points = stops(value);
  if (points.length === 1) return [points[0]!.color];
  const out: Rgba[] = [];
  for (let k = 0; k <= 200; k++) {
    const t = k / 200;
    const after = points.findIndex((p) => p.at >= t);
    const hi = points[Math.max(after, 1)]!;
    const lo = points[Math.max(after, 1) - 1]!;
    out.push(mix(lo.color, hi.color, hi.at === lo.at ? 0 : Math.min(1, Math.max(0, (t - lo.at) / (hi.at - lo.at)))));
  }
  return out;
}

function over(top: Rgba, below: Rgba): Rgba {
  const a = top.a;
  return { r: top.r * a + below.r * (1 - a), g: top.g * a + below.g * (1 - a), b: top.b * a + below.b * (1 - a), a: 1 };
}

function luminance(c: Rgba): number {
  const channel = (v: number) => {
    const s = v / 255;
    return s <= 0.04045 ? s / 12.92 : ((s + 0.055) / 1.055) ** 2.4;
  };
  return 0.2126 * channel(c.r) + 0.7152 * channel(c.g) + 0.0722 * channel(c.b);
}

function ratio(a: Rgba, b: Rgba): number {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi! + 0.05) / (lo! + 0.05);
}

function background(selector: string): string {
  const rule = sheet.get(selector);
  const value = rule?.get("background") ?? rule?.get("background-color");
  if (value === undefined) throw new Error(`no background in ${selector}`);
  return resolve(value);
}

/** The lowest contrast of `text` over the window's gradient and then each layer, at every point. */
function worstContrast(text: string, layers: string[]): number {
  let grounds = samples(resolve("var(--bg-gradient)"));
  for (const layer of layers) {
    const colors = samples(background(layer));
    grounds = grounds.flatMap((ground) => colors.map((color) => over(color, ground)));
  }
  const ink = parseColor(text);
  return Math.min(...grounds.map((ground) => ratio(over(ink, ground), ground)));
}

const AA_TEXT = 4.5;

// [what, the rule giving the text colour, the layers under it from the window up]
const INFORMATION: [string, string, string[]][] = [
  ["main text on a card", ":root", [".card"]],
  ["secondary text on a list row of a card", ".muted", [".card", ".list-item"]],
  ["faint lines (hints, counts, why the draw is disabled)", ".faint", [".card"]],
  ["an e-mail address or failure reason on a failed row", ".list-item .sub", [".card", ".list-item", ".list-item.ko"]],
  ["an e-mail address on a sent row", ".list-item .sub", [".card", ".list-item", ".list-item.ok"]],
  ["the maximum in a card title", ".card-title small", [".card"]],
  ["a field caption", ".label", [".card"]],
  ["a field's error", ".error-text", [".card", ".list-item"]],
  ["a screen's subtitle", ".page-sub", []],
  ["the footer", ".footer", []],
  ["an empty state", ".empty", [".card"]],
  ["a navigation link", ".nav a", [".topbar"]],
  ["the current navigation link", ".nav a.active", [".topbar", ".nav a.active"]],
  ["a ghost button", ".btn-ghost", [".card", ".btn-ghost"]],
  ["a link button", ".btn-link", [".card"]],
  ["a gold button", ".btn-gold", [".card", ".btn-gold"]],
  ["a red button", ".btn-red", [".card", ".btn-red"]],
  ["an icon button's glyph", ".btn-icon", [".card", ".list-item"]],
  ["a gold badge", ".badge", [".card", ".badge"]],
  ["a green badge", ".badge.green", [".card", ".badge.green"]],
  ["a red badge", ".badge.red", [".card", ".badge.red"]],
  ["a grey badge", ".badge.grey", [".card", ".badge.grey"]],
  ["an error alert", ".alert-error", [".card", ".alert-error"]],
  ["a warning alert", ".alert-warn", [".card", ".alert-warn"]],
  ["a success alert", ".alert-ok", [".card", ".alert-ok"]],
  ["an information alert", ".alert-info", [".card", ".alert-info"]],
];

describe("theme contrast", () => {
  it.each(INFORMATION)("%s reads at 4.5:1 or more", (_, rule, layers) => {
    const text = rule === ":root" ? resolve("var(--text)") : declared(rule, "color");
    expect(worstContrast(text, layers)).toBeGreaterThanOrEqual(AA_TEXT);
  });

  // The measure itself, held to known figures: the faint text and the plain red on a card were
  // the ones too pale to read.
  it.each([
    ["#ffffff52", [".card"], 2.8, 3.0],
    ["#e74c3c", [".card"], 4.2, 4.4],
  ] as const)("measures %s over %j between %d and %d", (text, layers, low, high) => {
    const measured = worstContrast(text, [...layers]);
    expect(measured).toBeGreaterThan(low);
    expect(measured).toBeLessThan(high);
  });
});
