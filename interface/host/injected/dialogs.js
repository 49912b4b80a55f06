// SPDX-License-Identifier: MIT
// Added by the host to each of its documents after the bridge: the document's alert and confirm
// boxes become native dialogs through message_dialog. The replaced confirm answers later,
// through a promise of true or false, not at once.
(() => {
  "use strict";
  const bridge = window.__HOST_BRIDGE__;
  if (bridge === undefined) return;
  const OK = "OK";
  const CANCEL = "Annuler";

  const show = (message, kind, buttons) =>
    bridge.invoke("message_dialog", { message, title: "Hottelune", kind, buttons });

  window.alert = function alert(...text) {
    show(text.length === 0 ? "" : String(text[0]), "info", [OK]).catch((failure) => {
      window.console.warn("[hottelune] message non affiché", failure);
    });
  };

  window.confirm = function confirm(...text) {
    return show(text.length === 0 ? "" : String(text[0]), "warning", [OK, CANCEL]).then((chosen) => chosen === OK);
  };
})();
