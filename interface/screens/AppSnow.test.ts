// SPDX-License-Identifier: MIT
import { describe, expect, it } from "vitest";
import { mount } from "@vue/test-utils";
import AppSnow from "./AppSnow.vue";

describe("AppSnow", () => {
  const wrapper = mount(AppSnow);
  const flakes = wrapper.findAll(".flake");

  it("draws 28 flakes in a layer hidden from assistive technology", () => {
    expect(flakes).toHaveLength(28);
    expect(wrapper.attributes("aria-hidden")).toBe("true");
  });

  it.each([
    { n: 1, glyph: "❅", left: "50%", size: "13px", opacity: "0.3", delay: "1.7s", duration: "8.7s" },
    { n: 6, glyph: "❄", left: "35%", size: "14px", opacity: "0.55", delay: "10.2s", duration: "12.2s" },
    { n: 9, glyph: "✦", left: "46%", size: "23px", opacity: "0.25", delay: "3.3s", duration: "14.3s" },
    { n: 28, glyph: "✧", left: "49%", size: "10px", opacity: "0.3", delay: "11.6s", duration: "9.6s" },
  ])("flake $n is $glyph at $left, $size, opacity $opacity, delay $delay, duration $duration", (c) => {
    const el = flakes[c.n - 1]!.element as HTMLElement;
    expect(el.textContent).toBe(c.glyph);
    expect(el.style.left).toBe(c.left);
    expect(el.style.fontSize).toBe(c.size);
    expect(el.style.opacity).toBe(c.opacity);
    expect(el.style.animationDelay).toBe(c.delay);
    expect(el.style.animationDuration).toBe(c.duration);
  });
});
