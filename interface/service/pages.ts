// SPDX-License-Identifier: MIT
// The organizer's operations on the participants' pages: closing those of a participant who left
// or of a draw replaced by a new one, and giving a page a new link. A service of an earlier
// version has none of them, nor the page of a send item: it refuses them as INVALID.
import { runtimeConfig } from "../config.ts";
import type { DrawSendItem } from "../contract/contract.ts";
import { callService, serviceUrl, ServiceError } from "./client.ts";

// The request shapes are written here until the contract declares them.

/** A send item's page: the service keeps the sealed card and links the e-mail to the page. */
export interface DrawSendPage {
  id: string;
  /** Only in the e-mail's link, never stored by the service. */
  key: string;
  /** The card, sealed with the key for "card:<id>". */
  card: string;
  /** The holder's own notification channel. */
  notify: string;
  /** When notifications stop, in milliseconds since the epoch; absent when the date is unknown. */
  notifyUntil?: number;
}

/** A send item that may carry the giver's page. */
export type DrawSendItemWithPage = DrawSendItem & { page?: DrawSendPage };

export const PAGES_RETIRE_PATH = "/api/app/pages/retire";
export const PAGES_REPLACE_PATH = "/api/app/pages/replace";

/** The body of POST /api/app/pages/retire. */
export interface PagesRetireRequest {
  drawId: string;
  deviceId: string;
  pages: string[];
  reason: "left" | "redrawn";
}

/** The body of POST /api/app/pages/replace. */
export interface PagesReplaceRequest {
  drawId: string;
  deviceId: string;
  old: string;
  page: { id: string; card: string };
}

/** The link that opens a page: the key in the fragment, which browsers never send to a server. */
export function pageLink(pageId: string, key: string): string {
  return `${serviceUrl(runtimeConfig().apiUrl, "/p/")}${pageId}#${key}`;
}

/**
 * True when a failure says that the service has no pages: one that does not know a path answers
 * 404, one that takes a member it does not know for a malformed request, INVALID.
 */
export function lacksPages(failure: unknown): boolean {
  return failure instanceof ServiceError && (failure.code === "INVALID" || failure.status === 404);
}

/** Closes pages of the organizer's draw; fails with a ServiceError. */
export async function retirePages(token: string, request: PagesRetireRequest): Promise<void> {
  await callService(PAGES_RETIRE_PATH, { body: { ...request, pages: [...request.pages] }, token });
}

/** Gives a page of the organizer's draw a new id (and so a new link); fails with a ServiceError. */
export async function replacePage(token: string, request: PagesReplaceRequest): Promise<void> {
  await callService(PAGES_REPLACE_PATH, { body: { ...request, page: { ...request.page } }, token });
}
