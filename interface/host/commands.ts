// SPDX-License-Identifier: MIT
// Every command the host answers through the bridge, with its arguments: the one file that names
// a command. Code calls them as `HostCommand.deviceInfo` and so on, through `invokeHost`, which
// takes only these names and the arguments each one expects.

/**
 * The native menu's items that the page carries out itself, in menu order, by the names the host
 * and the page share (`menu_state`, and the detail of the event that hands a choice to the page).
 */
export const MENU_COMMANDS = ["new_group", "import_group", "export_group"] as const;

/** A menu item that the page carries out. */
export type MenuCommand = (typeof MENU_COMMANDS)[number];

/** The arguments of each command, by the name the host knows it under. */
export type HostCommandArguments = {
  device_info: Record<string, never>;
  open_external: { url: string };
  message_dialog: {
    message: string;
    title?: string;
    kind?: "info" | "warning" | "error";
    /** The confirmation, then the cancel label. */
    buttons?: string[];
    destructive?: boolean;
  };
  update_check: Record<string, never>;
  export_file: { name: string; text: string; title: string };
  dropped_file: Record<string, never>;
  saved_copy_read: Record<string, never>;
  saved_copy_write: { key: string; revision: number; text: string };
  set_aside_write: { key: string; text: string };
  token_load: Record<string, never>;
  token_store: { token: string };
  token_clear: Record<string, never>;
  /** Answers {seconds}: the processor time used so far by the application's processes. */
  processor_time: Record<string, never>;
  /** The menu commands the page's current screen offers, by the names the menu knows them under. */
  menu_state: { available: MenuCommand[] };
};

/** A command's name on the bridge. */
export type HostCommandName = keyof HostCommandArguments;

/** The commands, by the names the interface's code uses. */
export const HostCommand = {
  deviceInfo: "device_info",
  openExternal: "open_external",
  messageDialog: "message_dialog",
  updateCheck: "update_check",
  exportFile: "export_file",
  droppedFile: "dropped_file",
  savedCopyRead: "saved_copy_read",
  savedCopyWrite: "saved_copy_write",
  setAsideWrite: "set_aside_write",
  tokenLoad: "token_load",
  tokenStore: "token_store",
  tokenClear: "token_clear",
  processorTime: "processor_time",
  menuState: "menu_state",
} as const satisfies Record<string, HostCommandName>;

// Every name of the table has its entry above: a command added to one and not the other fails
// the type check here.
type Missing = Exclude<HostCommandName, (typeof HostCommand)[keyof typeof HostCommand]>;
const everyCommandNamed: [Missing] extends [never] ? true : Missing = true;
void everyCommandNamed;

/** The arguments a call of `command` passes: none needed when the command takes none. */
export type HostCommandCall<C extends HostCommandName> =
  Record<string, never> extends HostCommandArguments[C]
    ? [args?: HostCommandArguments[C]]
    : [args: HostCommandArguments[C]];

/** Every command name, for the checks that want them all. */
export const HOST_COMMAND_NAMES: readonly HostCommandName[] = Object.values(HostCommand);
