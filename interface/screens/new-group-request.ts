// SPDX-License-Identifier: MIT
// "Nouveau groupe" chosen in the menu away from the groups list: the list opens with its
// new-group name field focused.
let requested = false;

/** Asks the groups list to focus its new-group name field when it next opens. */
export function requestNewGroupField(): void {
  requested = true;
}

/** True once after requestNewGroupField(). */
export function takeNewGroupFieldRequest(): boolean {
  const was = requested;
  requested = false;
  return was;
}
