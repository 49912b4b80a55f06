// SPDX-License-Identifier: MIT
// A participant confirming their e-mail as the confirmation page or their own page does, for the
// tests that read receipts from the local stand-in.
import http from "node:http";
import type { Standin } from "./service-process.ts";

const CONFIRMATION = /http:\/\/[^\s"<]+\/confirmation\/[0-9a-f]{32}/g;
const PAGE = /(http:\/\/[^\s"<]+)\/p\/([A-Za-z0-9_-]{22})#[A-Za-z0-9_-]{43}/;

/**
 * The links of the e-mails to the address that confirm it, in the order they were written: the
 * confirmation page's, or the participant's own page when the e-mail links to one.
 */
export function confirmationLinks(standin: Standin, address: string): string[] {
  return standin
    .messages()
    .filter((message) => message.includes(`<${address}>`))
    .flatMap((message) => {
      const text = message.replace(/=\r\n/g, "");
      const page = PAGE.exec(text);
      return page ? [page[0]] : [...text.matchAll(CONFIRMATION)].map((match) => match[0]);
    });
}

/**
 * Presses « J'ai bien reçu mon email »: the confirmation page's form posts to its own address,
 * the participant's page posts its id to the page operation.
 */
export function pressConfirmation(link: string): Promise<number> {
  const page = PAGE.exec(link);
  const target = page ? `${page[1]}/api/pages/receipt` : link;
  const body = page ? JSON.stringify({ page: page[2] }) : "";
  const headers = { connection: "close", ...(page ? { "content-type": "application/json" } : {}) };
  return new Promise((resolve, reject) => {
    const sent = http.request(target, { method: "POST", agent: false, headers }, (answer) => {
      answer.resume();
      answer.on("end", () => resolve(answer.statusCode ?? 0));
    });
    sent.on("error", reject);
    sent.end(body);
  });
}
