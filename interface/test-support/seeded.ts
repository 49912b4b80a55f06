// SPDX-License-Identifier: MIT
// Deterministic random sources for tests and benchmarks, so that a failing case can be replayed
// and every run measures the same inputs.

/** A seeded random source in [0, 1) (mulberry32). */
export function seeded(seed: number): () => number {
  let state = seed >>> 0;
  return () => {
    state = (state + 0x6d2b79f5) >>> 0;
    let t = state;
    t = Math.imul(t ^ (t >>> 15), t | 1);
    t ^= t + Math.imul(t ^ (t >>> 7), t | 61);
    return ((t ^ (t >>> 14)) >>> 0) / 4294967296;
  };
}

/** `count` bytes drawn from `seeded(seed)`. */
export function seededBytes(count: number, seed: number): Uint8Array {
  const random = seeded(seed);
  const bytes = new Uint8Array(count);
  for (let i = 0; i < count; i++) bytes[i] = Math.floor(random() * 256);
  return bytes;
}
