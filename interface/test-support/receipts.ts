// SPDX-License-Identifier: MIT
// A participant confirming their e-mail as the confirmation page does, for the tests that read
// receipts from the local stand-in.
import http from "node:http";
import type { Standin } from "./service-process.ts";

/** The confirmation links of the e-mails to the address, in the order they were written. */
export function confirmationLinks(standin: Standin, address: string): string[] {
  return standin
    .messages()
    .filter((message) => message.includes(`<${address}>`))
    .flatMap((message) => [...message.replace(/=\r\n/g, "").matchAll(/http:\/\/[^\s"<]+\/confirmation\/[0-9a-f]{32}/g)])
    .map((match) => match[0]);
}

/** Presses the confirmation page's button: the form posts to the page's own address. */
export function pressConfirmation(link: string): Promise<number> {
  return new Promise((resolve, reject) => {
    const sent = http.request(link, { method: "POST", agent: false, headers: { connection: "close" } }, (answer) => {
      answer.resume();
      answer.on("end", () => resolve(answer.statusCode ?? 0));
    });
    sent.on("error", reject);
    sent.end();
  });
}
