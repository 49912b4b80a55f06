// SPDX-License-Identifier: MIT
// What a screen reader announces for a control, as far as the screens need it: its role (the
// explicit one, or the tag's), and its name (aria-labelledby, aria-label, the labels of a form
// control, or the element's own text without its hidden parts, then title and placeholder). Not
// the whole accessible-name algorithm: only the forms these screens use.
// Used by the component tests and, as source text run inside the page, by the whole-application
// tests: each function is self-contained (no outside name but the DOM's own globals).

/** The roles of the elements that carry no role attribute, as far as the screens use them. */
export function implicitRole(element: Element): string {
  const tag = element.tagName.toLowerCase();
  if (/^h[1-6]$/.test(tag)) return "heading";
  switch (tag) {
    case "a":
      return element.hasAttribute("href") ? "link" : "";
    case "button":
      return "button";
    case "textarea":
      return "textbox";
    case "select":
      return element.hasAttribute("multiple") || Number(element.getAttribute("size") ?? 0) > 1 ? "listbox" : "combobox";
    case "nav":
      return "navigation";
    case "main":
      return "main";
    case "ul":
    case "ol":
      return "list";
    case "li":
      return "listitem";
    case "progress":
      return "progressbar";
    case "fieldset":
      return "group";
    case "section":
      return element.hasAttribute("aria-label") || element.hasAttribute("aria-labelledby") ? "region" : "";
    case "input": {
      const type = (element.getAttribute("type") ?? "text").toLowerCase();
      if (["button", "submit", "reset", "image"].includes(type)) return "button";
      if (type === "checkbox" || type === "radio") return type;
      if (type === "number") return "spinbutton";
      if (["text", "email", "tel", "url", "search", "password"].includes(type)) return "textbox";
      return "";
    }
    default:
      return "";
  }
}

/**
 * The accessible name of an element, by the rules the screens rely on: aria-labelledby,
 * aria-label, a form control's labels (without the control's own value), then the element's
 * own text without its hidden parts, then its title, then a field's placeholder.
 */
export function accessibleName(element: Element): string {
  const squeeze = (text: string) => text.replace(/\s+/g, " ").trim();
  const textOf = (node: Node, root: Node): string => {
    if (node.nodeType === Node.TEXT_NODE) return node.textContent ?? "";
    if (!(node instanceof Element) || node.getAttribute("aria-hidden") === "true") return "";
    if (node !== root) {
      if (getComputedStyle(node).display === "none") return "";
      if (node.matches("input, select, textarea")) return "";
      const label = node.getAttribute("aria-label");
      if (label) return ` ${label} `;
      if (node.tagName === "IMG") return node.getAttribute("alt") ?? "";
    }
    // A block's text is a word of its own; without layout (in a DOM without styles) the display
    // is empty and is taken as inline.
    const display = getComputedStyle(node).display;
    const inner = [...node.childNodes].map((child) => textOf(child, root)).join("");
    return display === "" || display.startsWith("inline") || display === "contents" ? inner : ` ${inner} `;
  };
  const labelledBy = element.getAttribute("aria-labelledby");
  if (labelledBy) {
    return squeeze(
      labelledBy
        .split(/\s+/)
        .map((id) => element.ownerDocument.getElementById(id))
        .map((target) => (target ? textOf(target, target) : ""))
        .join(" "),
    );
  }
  const label = element.getAttribute("aria-label");
  if (label) return squeeze(label);
  if (element.matches("input, select, textarea")) {
    const id = element.getAttribute("id");
    const labels: Element[] = [
      ...((element as HTMLInputElement).labels ??
        [element.closest("label"), id ? element.ownerDocument.querySelector(`label[for="${id}"]`) : null].filter(
          (found): found is HTMLLabelElement => found !== null,
        )),
    ];
    const named = squeeze(labels.map((source) => textOf(source, source)).join(" "));
    if (named) return named;
    return squeeze(element.getAttribute("title") ?? element.getAttribute("placeholder") ?? "");
  }
  return squeeze(textOf(element, element)) || squeeze(element.getAttribute("title") ?? "");
}

/** The text of the elements that `element`'s aria-describedby names; empty without one. */
export function description(element: Element): string {
  const ids = element.getAttribute("aria-describedby");
  if (!ids) return "";
  return ids
    .split(/\s+/)
    .map((id) => element.ownerDocument.getElementById(id)?.textContent ?? "")
    .join(" ")
    .replace(/\s+/g, " ")
    .trim();
}
