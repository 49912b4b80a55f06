// SPDX-License-Identifier: MIT
// The native menu's commands that the page carries out: "Nouveau groupe", "Importer un groupe…"
// and "Exporter le groupe…". A screen offers a command while it is mounted; the host enables
// exactly the offered items (HostCommand.menuState), and hands a chosen item back as a "hottelune-menu"
// event on the window, whose detail is the command's name.
import { onBeforeUnmount, onMounted } from "vue";
import { insideHost, invokeHost } from "./bridge.ts";
import { HostCommand, MENU_COMMANDS, type MenuCommand } from "./commands.ts";
import { logWarning } from "../log.ts";

export type { MenuCommand };

/** The event the host dispatches on the window when a page command is chosen in its menu. */
export const MENU_EVENT = "hottelune-menu";

interface Offer {
  handler: () => void;
  /** Carries the command out only when no other offer does (the shell's, under every screen). */
  fallback: boolean;
}

// Per command, the offers of the mounted components: the last one that is not a fallback carries
// it out. (Mounting order alone cannot tell: a screen mounts before the shell around it at start,
// and after it when the screen changes.)
const offers = new Map<MenuCommand, Offer[]>();
let announcing = false;

function available(): MenuCommand[] {
  return MENU_COMMANDS.filter((command) => (offers.get(command)?.length ?? 0) > 0);
}

// A change of screen takes offers away and brings others in the same step: the host hears the
// outcome once.
function announce(): void {
  if (announcing || !insideHost()) return;
  announcing = true;
  queueMicrotask(() => {
    announcing = false;
    invokeHost(HostCommand.menuState, { available: available() }).catch((failure: unknown) =>
      logWarning("état du menu non transmis", failure),
    );
  });
}

function onMenuEvent(event: Event): void {
  const command = (event as CustomEvent<unknown>).detail;
  const list = offers.get(command as MenuCommand) ?? [];
  const chosen = list.filter((offer) => !offer.fallback).at(-1) ?? list.at(-1);
  chosen?.handler();
}

/** The commands currently offered, in menu order. */
export function offeredMenuCommands(): MenuCommand[] {
  return available();
}

/**
 * While the calling component is mounted, the menu item of `command` is enabled and choosing it
 * calls `handler`, unless a component mounted later offers the same command, or, for a
 * `fallback` offer, any other component offers it.
 */
export function useMenuCommand(command: MenuCommand, handler: () => void, options: { fallback?: boolean } = {}): void {
  const offer: Offer = { handler, fallback: options.fallback === true };
  onMounted(() => {
    if (offers.size === 0) window.addEventListener(MENU_EVENT, onMenuEvent);
    offers.set(command, [...(offers.get(command) ?? []), offer]);
    announce();
  });
  onBeforeUnmount(() => {
    const left = (offers.get(command) ?? []).filter((candidate) => candidate !== offer);
    if (left.length > 0) offers.set(command, left);
    else offers.delete(command);
    if (offers.size === 0) window.removeEventListener(MENU_EVENT, onMenuEvent);
    announce();
  });
}
