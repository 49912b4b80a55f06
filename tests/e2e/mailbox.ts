// SPDX-License-Identifier: MIT
// The e-mails the stand-in leaves in its mailbox folder, read back: headers, parts and the draw
// each one tells.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";

/** How many e-mails (of any kind) the mailbox folder holds. */
export function mailCount(mailboxDir: string): number {
  try {
    return readdirSync(mailboxDir).filter((name) => name.endsWith(".eml")).length;
  } catch {
    return 0;
  }
}

/** One e-mail of a draw as the stand-in wrote it. */
export interface DrawMail {
  file: string;
  /** The giver's address, from the To header. */
  to: string;
  /** Every receiver named in the text part (a sound e-mail names exactly one). */
  receivers: string[];
  /** Every receiver named in the HTML part. */
  htmlReceivers: string[];
}

/** The bytes a quoted-printable text stands for, read as UTF-8. */
export function decodeQuotedPrintable(text: string): string {
  const bytes: number[] = [];
  const unfolded = text.replace(/=\r?\n/g, "");
  for (let i = 0; i < unfolded.length; i++) {
    const hex = unfolded[i] === "=" ? /^[0-9A-F]{2}$/i.exec(unfolded.slice(i + 1, i + 3)) : null;
    if (hex) {
      bytes.push(parseInt(hex[0], 16));
      i += 2;
    } else {
      bytes.push(...Buffer.from(unfolded[i]!, "latin1"));
    }
  }
  return Buffer.from(bytes).toString("utf8");
}

/** The decoded body of one part of a multipart e-mail, by its content type. */
function part(message: string, type: string): string {
  const boundary = /boundary="([^"]+)"/.exec(message)?.[1];
  if (boundary === undefined) throw new Error("not a multipart e-mail");
  for (const section of message.split(`--${boundary}`)) {
    const split = section.indexOf("\r\n\r\n");
    if (split < 0) continue;
    const head = section.slice(0, split);
    if (!new RegExp(`^Content-Type: ${type};`, "mi").test(head)) continue;
    const body = section.slice(split + 4);
    return /^Content-Transfer-Encoding: quoted-printable/im.test(head) ? decodeQuotedPrintable(body) : body;
  }
  throw new Error(`no ${type} part`);
}

/** Reads a draw e-mail: its giver and the receivers its two parts name. */
export function readDrawMail(file: string): DrawMail {
  const message = readFileSync(file, "latin1");
  const head = message.slice(0, message.indexOf("\r\n\r\n"));
  // The To header may be folded over several lines of encoded words before the address.
  const to = /^To: (?:.|\r\n )*?<([^>\r\n]+)>/m.exec(head)?.[1];
  if (to === undefined) throw new Error(`no To address in ${file}`);
  const text = part(message, "text/plain");
  const html = part(message, "text/html");
  return {
    file,
    to,
    receivers: [...text.matchAll(/^ {4}🎁 (.+)$/gmu)].map((match) => match[1]!.trim()),
    htmlReceivers: [...html.matchAll(/🎁 <strong>([^<]*)<\/strong>/gu)].map((match) => match[1]!.trim()),
  };
}

/** The decoded value of a header written as plain text or as UTF-8 B-encoded words, unfolded. */
export function decodedHeader(message: string, name: string): string {
  const head = message.slice(0, message.indexOf("\r\n\r\n")).replace(/\r\n[ \t]/g, " ");
  const line = head.split("\r\n").find((candidate) => candidate.toLowerCase().startsWith(`${name.toLowerCase()}: `));
  return (line ?? "")
    .slice(name.length + 2)
    .replace(/\?= =\?/g, "?==?")
    .replace(/=\?UTF-8\?B\?([^?]*)\?=/gi, (_word, data: string) => Buffer.from(data, "base64").toString("utf8"));
}

/** The subject every draw e-mail opens with, whoever sends it. */
export const DRAW_SUBJECT_START = "🎅 Ton Père Noël secret — ";

/**
 * The draw e-mails in the mailbox folder, oldest first: those whose subject is a draw's, so that
 * the organizer's verification e-mails (multipart as well) are left out.
 */
export function drawMails(mailboxDir: string): DrawMail[] {
  let names: string[];
  try {
    names = readdirSync(mailboxDir);
  } catch {
    return [];
  }
  return names
    .filter((name) => name.endsWith(".eml"))
    .sort()
    .filter((name) =>
      decodedHeader(readFileSync(join(mailboxDir, name), "latin1"), "Subject").startsWith(DRAW_SUBJECT_START),
    )
    .map((name) => readDrawMail(join(mailboxDir, name)));
}
