// SPDX-License-Identifier: MIT
// The snowfall's flakes. Every value is a fixed function of the flake's number, so the layer
// looks the same on every run and needs no random source.

export const FLAKE_COUNT = 28;

const GLYPHS = ["❄", "❅", "❆", "✦", "✧", "⋆"] as const;

export interface Flake {
  n: number;
  glyph: string;
  /** Percent of the window width, from the left. */
  left: number;
  /** Pixels. */
  size: number;
  /** Opacity while the flake waits for its start delay. */
  opacity: number;
  /** Seconds. */
  delay: number;
  /** Seconds for one fall. */
  duration: number;
}

/** The flake numbered n (1-based). Decimal steps are counted in integer tenths or hundredths so
 * that 1.7 × 9 mod 12 gives 3.3 and not 3.2999…, which would show in the style text. */
export function flake(n: number): Flake {
  return {
    n,
    glyph: GLYPHS[n % GLYPHS.length] ?? "❄",
    left: (37 * n + 13) % 100,
    size: 10 + ((3 * n) % 14),
    opacity: (25 + 5 * (n % 9)) / 100,
    delay: ((17 * n) % 120) / 10,
    duration: 8 + ((7 * n) % 90) / 10,
  };
}

/** The 28 flakes of the layer, numbered 1 to 28. */
export function flakes(): Flake[] {
  return Array.from({ length: FLAKE_COUNT }, (_, i) => flake(i + 1));
}
