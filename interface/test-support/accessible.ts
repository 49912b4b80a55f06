// SPDX-License-Identifier: MIT
// What a screen reader announces for a control, as far as the screens need it: aria-label,
// aria-labelledby, the enclosing label, or the control's own text without its hidden parts.
// Not the whole accessible-name algorithm: only the forms these screens use.

function visibleText(node: Node): string {
  if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? "";
  if (!(node instanceof Element) || node.getAttribute("aria-hidden") === "true") return "";
  // Controls inside a label do not add their value to the label's name.
  if (node.matches("input, select, textarea")) return "";
  return [...node.childNodes].map(visibleText).join("");
}

function squeeze(text: string): string {
  return text.replace(/\s+/g, " ").trim();
}

/** The accessible name of `element`. */
export function accessibleName(element: Element): string {
  const label = element.getAttribute("aria-label");
  if (label) return squeeze(label);
  const labelledBy = element.getAttribute("aria-labelledby");
  if (labelledBy) {
    return squeeze(
      labelledBy
        .split(/\s+/)
        .map((id) => element.ownerDocument.getElementById(id))
        .map((target) => (target ? visibleText(target) : ""))
        .join(" "),
    );
  }
  if (element.matches("input, select, textarea")) {
    const enclosing = element.closest("label");
    const id = element.getAttribute("id");
    const byFor = id ? element.ownerDocument.querySelector(`label[for="${id}"]`) : null;
    const source = enclosing ?? byFor;
    return source ? squeeze(visibleText(source)) : "";
  }
  return squeeze(visibleText(element));
}

/** The text of the elements that `element`'s aria-describedby names; empty without one. */
export function description(element: Element): string {
  const ids = element.getAttribute("aria-describedby");
  if (!ids) return "";
  return squeeze(
    ids
      .split(/\s+/)
      .map((id) => element.ownerDocument.getElementById(id)?.textContent ?? "")
      .join(" "),
  );
}
