// SPDX-License-Identifier: MIT
// Added by the host to each of its documents, in the top frame, before the document's own
// scripts: defines window.__HOST_BRIDGE__. A command travels as the JSON text
// {"command": "...", "args": {...}} to the script message handler "hottelune", which answers
// with the JSON text of the command's answer or rejects with the host's error text.
(() => {
  "use strict";
  const handler = window.webkit?.messageHandlers?.hottelune;
  if (handler === undefined || "__HOST_BRIDGE__" in window) return;

  // Taken now, before any script of the page can replace them.
  const post = handler.postMessage.bind(handler);
  const { parse, stringify } = JSON;

  /** The error text of a failure, whatever shape the engine gave it. */
  const textOf = (failure) => (failure instanceof Error ? failure.message : String(failure));

  /**
   * Sends one command to the host.
   * @param {string} command
   * @param {object} [args]
   * @returns {Promise<unknown>} the command's answer; rejected with a text
   */
  function invoke(command, args) {
    let message;
    try {
      message = stringify({ command: String(command), args: args ?? {} });
    } catch (failure) {
      return Promise.reject(`${String(command)}: arguments not serialisable (${textOf(failure)})`);
    }
    return new Promise((resolve, reject) => {
      Promise.resolve(post(message)).then(
        (answer) => {
          try {
            resolve(typeof answer === "string" ? parse(answer) : null);
          } catch (failure) {
            reject(`${String(command)}: unreadable answer (${textOf(failure)})`);
          }
        },
        (failure) => reject(textOf(failure)),
      );
    });
  }

  Object.defineProperty(window, "__HOST_BRIDGE__", {
    value: Object.freeze({ invoke }),
    enumerable: false,
    configurable: false,
    writable: false,
  });
})();
