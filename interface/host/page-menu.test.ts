// SPDX-License-Identifier: MIT
import { afterEach, describe, expect, it, vi } from "vitest";
import { flushPromises, mount } from "@vue/test-utils";
import { defineComponent, h, ref } from "vue";
import { MENU_EVENT, useMenuCommand, type MenuCommand } from "./page-menu.ts";
import { HostCommand } from "./commands.ts";

/* eslint-disable vue/one-component-per-file -- small components that only offer commands */

function offering(command: MenuCommand, handler: () => void, fallback = false) {
  return defineComponent({
    setup() {
      useMenuCommand(command, handler, { fallback });
      return () => h("div");
    },
  });
}

function choose(command: string): void {
  window.dispatchEvent(new CustomEvent(MENU_EVENT, { detail: command }));
}

afterEach(() => {
  delete window.__HOST_BRIDGE__;
});

describe("the page's menu commands", () => {
  it("tells the host what the mounted screens offer, once per step, and hands a choice to the last offer", async () => {
    const states: unknown[] = [];
    window.__HOST_BRIDGE__ = {
      invoke: vi.fn(async (command: string, args?: object) => {
        if (command === HostCommand.menuState) states.push((args as { available: unknown }).available);
        return null;
      }),
    };
    const shell = vi.fn();
    const list = vi.fn();
    const exporting = vi.fn();
    const screen = ref<"list" | "group">("list");
    const app = mount(
      defineComponent({
        setup() {
          const Shell = offering("new_group", shell, true);
          const List = offering("new_group", list);
          const Group = offering("export_group", exporting);
          // The shell mounts after the screen it holds, as a layout does around its first screen.
          return () => h("div", [screen.value === "list" ? h(List) : h(Group), h(Shell)]);
        },
      }),
    );
    await flushPromises();
    expect(states).toEqual([["new_group"]]);
    choose("new_group");
    expect(list).toHaveBeenCalledTimes(1);
    expect(shell).not.toHaveBeenCalled();

    screen.value = "group";
    await flushPromises();
    expect(states).toEqual([["new_group"], ["new_group", "export_group"]]);
    choose("new_group");
    choose("export_group");
    choose("import_group");
    choose("quit");
    expect(shell).toHaveBeenCalledTimes(1);
    expect(exporting).toHaveBeenCalledTimes(1);
    expect(list).toHaveBeenCalledTimes(1);

    app.unmount();
    await flushPromises();
    expect(states.at(-1)).toEqual([]);
    choose("new_group");
    expect(shell).toHaveBeenCalledTimes(1);
  });
});
