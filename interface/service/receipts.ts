// SPDX-License-Identifier: MIT
// Which participants of a draw confirmed their e-mail, as the service recorded their clicks on
// the e-mail's confirmation link. A service of an earlier version has no such operation: the
// application then knows no receipt, as before.
import { readDrawReceiptsAnswer, ROUTES, writeDrawReceiptsRequest, type DrawReceipt } from "../contract/contract.ts";
import { logWarning } from "../log.ts";
import { callRoute, ServiceError } from "./client.ts";

export type { DrawReceipt } from "../contract/contract.ts";

export const RECEIPTS_PATH = ROUTES.drawReceipts.path;

/**
 * The receipts of an answer that has the contract's shape, or null. Members the contract does not
 * name are left aside, as the service leaves them aside in a request.
 */
export function readReceiptsAnswer(answer: unknown): DrawReceipt[] | null {
  return readDrawReceiptsAnswer(answer)?.receipts ?? null;
}

/**
 * True when a failure says that the service has no such operation: a service that does not know
 * the path answers 404, one that takes every unknown request for a malformed one, INVALID.
 */
export function lacksReceipts(failure: unknown): boolean {
  return failure instanceof ServiceError && (failure.code === "INVALID" || failure.status === 404);
}

/**
 * Asks the service which participants of the organizer's draw confirmed their e-mail, and when.
 * Gives null when the service has no such operation (said once in the diagnostic log); fails
 * with a ServiceError otherwise, an answer of another shape being the service's generic problem.
 */
export async function fetchDrawReceipts(
  token: string,
  drawId: string,
  deviceId: string,
): Promise<DrawReceipt[] | null> {
  let answer: unknown;
  try {
    answer = await callRoute(ROUTES.drawReceipts, writeDrawReceiptsRequest({ drawId, deviceId }), { token });
  } catch (failure) {
    if (!lacksReceipts(failure)) throw failure;
    logWarning("le service ne donne pas les accusés de réception", failure);
    return null;
  }
  const receipts = readReceiptsAnswer(answer);
  if (receipts === null) throw new ServiceError("SERVER", {}, 200);
  return receipts;
}
