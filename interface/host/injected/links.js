// SPDX-License-Identifier: MIT
// Added by the host to each of its documents after the bridge: a link meant for another window
// (target "_blank", or clicked with Control or Shift) on a web, mail or telephone address opens
// through open_external, under the host's address patterns, instead of in the application's window.
(() => {
  "use strict";
  const bridge = window.__HOST_BRIDGE__;
  if (bridge === undefined) return;
  const EXTERNAL_SCHEMES = new Set(["http:", "https:", "mailto:", "tel:"]);

  /** The address of a link element, for HTML links and SVG ones (whose href is animated). */
  const hrefOf = (link) => {
    const href = link.href;
    return typeof href === "string" ? href : (href?.baseVal ?? "");
  };

  // On the window, in the bubbling phase: the page's own handlers on the way have run, and a
  // click they handled (default prevented) is left to them.
  window.addEventListener("click", (event) => {
    if (event.defaultPrevented || event.button !== 0 || event.metaKey || event.altKey) return;
    const start = event.target;
    const link = start !== null && typeof start.closest === "function" ? start.closest("a[href]") : null;
    if (link === null) return;
    const newWindow = (link.getAttribute("target") ?? "").toLowerCase() === "_blank";
    if (!newWindow && !event.ctrlKey && !event.shiftKey) return;
    let address;
    try {
      address = new URL(hrefOf(link), window.document.baseURI);
    } catch {
      return;
    }
    if (!EXTERNAL_SCHEMES.has(address.protocol)) return;
    event.preventDefault();
    bridge.invoke("open_external", { url: address.href }).catch((failure) => {
      window.console.warn("[hottelune] lien externe non ouvert", failure);
    });
  });
})();
