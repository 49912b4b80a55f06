// SPDX-License-Identifier: MIT
// The one road from the interface to the Hottelune service: one request per call, never
// repeated, every failure turned into a ServiceError of a closed vocabulary.
import { runtimeConfig } from "../config.ts";
import { isPlainObject } from "../plain-object.ts";
import type { ReadErrorCode, Route } from "../contract/contract.ts";

/**
 * Every failure code of a service call: the codes of the contract that the application reads by
 * name, and NETWORK, which the client makes itself.
 */
export type ServiceErrorCode = ReadErrorCode | "NETWORK";

/** The sentence of each failure code, in their order; the contract's type keeps it complete. */
export const ERROR_MESSAGES: { readonly [code in ServiceErrorCode]: string } = {
  NETWORK: "Pas de connexion au serveur de Hottelune. Vérifiez votre connexion internet et réessayez.",
  INVALID: "Certaines informations sont invalides. Vérifiez les noms et les adresses email.",
  ORGANIZER_UNKNOWN: "Votre adresse d'organisateur doit être vérifiée à nouveau.",
  CODE_INVALID: "Ce code n'est pas le bon. Vérifiez le dernier email reçu.",
  CODE_EXPIRED: "Ce code a expiré. Demandez-en un nouveau.",
  DAILY_LIMIT: "Vous avez atteint le nombre d'emails autorisés aujourd'hui. Réessayez demain : le tirage est conservé.",
  GROUP_TOO_BIG: "Ce groupe dépasse le nombre maximal de participants par tirage.",
  RESEND_LIMIT: "Cet email a déjà été renvoyé plusieurs fois pour ce tirage.",
  RATE_LIMITED: "Trop de demandes en peu de temps. Patientez quelques minutes.",
  SENDING_PAUSED:
    "L'envoi des emails est momentanément saturé (forte affluence). Réessayez dans quelques heures : rien n'a été perdu.",
  MAIL_FAILED: "Le serveur n'a pas pu envoyer l'email. Réessayez dans un instant.",
  SERVER: "Le serveur de Hottelune a rencontré un problème. Réessayez dans un instant.",
};

/** The daily-limit sentence when the service names its limit. */
export function dailyLimitMessage(limit: number | string): string {
  return (
    `Vous avez atteint les ${String(limit)} emails par jour autorisés par organisateur ` +
    "(pour que l'envoi reste disponible pour tous). Les emails restants pourront partir demain " +
    "avec « Reprendre l'envoi » : le tirage est conservé."
  );
}

function isErrorCode(value: unknown): value is ServiceErrorCode {
  return typeof value === "string" && Object.prototype.hasOwnProperty.call(ERROR_MESSAGES, value);
}

/**
 * The code of a failure whose body (or reason phrase) names the candidate: a code of the
 * vocabulary as itself, anything else, the contract's codes that the application does not read
 * by name among them, as SERVER.
 */
export function failureCode(candidate: unknown): ServiceErrorCode {
  return isErrorCode(candidate) ? candidate : "SERVER";
}

/** The failure of a service call. Its message (for logs) is the code. */
export class ServiceError extends Error {
  readonly code: ServiceErrorCode;
  readonly data: unknown;
  /** The HTTP status of the answer; 0 when none came (no connection, time limit) or unknown. */
  readonly status: number;

  constructor(code: ServiceErrorCode, data: unknown = {}, status = 0) {
    super(code);
    this.name = "ServiceError";
    this.code = code;
    this.data = data;
    this.status = status;
  }
}

export interface CallOptions {
  /** HTTP method, "POST" when absent; sent upper-cased. */
  method?: string;
  /** Sent as UTF-8 JSON, members in the order the caller built them. */
  body?: object;
  /** The organizer's bearer token; left out when empty. */
  token?: string;
  /** Time limit of the wait for the status line and headers, in milliseconds. */
  timeout?: number;
}

export const DEFAULT_TIMEOUT_MS = 20_000;

const METHODS_WITH_BODY = new Set(["POST", "PUT", "PATCH", "DELETE"]);
const STATUSES_WITHOUT_BODY = new Set([101, 204, 205, 304]);

/** The service base URL with one trailing "/" removed, followed by the path. */
export function serviceUrl(base: string, path: string): string {
  return (base.endsWith("/") ? base.slice(0, -1) : base) + path;
}

/** application/json, or an application subtype ending in +json; parameters and case ignored. */
function isJsonMediaType(contentType: string): boolean {
  const mediaType = (contentType.split(";")[0] ?? "").trim().toLowerCase();
  return mediaType === "application/json" || (mediaType.startsWith("application/") && mediaType.endsWith("+json"));
}

async function decodeBody(response: Response): Promise<unknown> {
  if (STATUSES_WITHOUT_BODY.has(response.status)) return undefined;
  const contentType = response.headers.get("content-type");
  if (contentType !== null && !isJsonMediaType(contentType)) {
    // Undecoded: it has no members, so a failure reads only the reason phrase. The body is
    // still drained so that the connection is released.
    await response.arrayBuffer().catch(() => undefined);
    return undefined;
  }
  let text: string;
  try {
    text = await response.text();
  } catch {
    // The status and headers have arrived; a body cut off while reading is an empty body.
    return undefined;
  }
  if (text === "") return undefined;
  try {
    return JSON.parse(text) as unknown;
  } catch {
    return text;
  }
}

/**
 * Sends one request to the service and gives its decoded body, or fails with a ServiceError.
 * The request is never repeated, whatever its outcome.
 */
export async function callService(path: string, options: CallOptions = {}): Promise<unknown> {
  const url = serviceUrl(runtimeConfig().apiUrl, path);
  const method = (options.method ?? "POST").toUpperCase();
  const headers: Record<string, string> = {};
  let body: string | undefined;
  if (options.body !== undefined && METHODS_WITH_BODY.has(method)) {
    // JSON.stringify leaves non-ASCII characters as themselves and drops undefined members;
    // fetch sends the text as UTF-8.
    body = JSON.stringify(options.body);
    headers["content-type"] = "application/json";
    headers["accept"] = "application/json";
  }
  if (options.token) headers["Authorization"] = `Bearer ${options.token}`;

  const controller = new AbortController();
  let timer: ReturnType<typeof setTimeout> | undefined;
  // The call fails at the time limit even where a fetch does not honour a late abort (one that
  // comes while a CORS preflight is still out, say): the wait itself is abandoned then.
  const timedOut = new Promise<never>((_resolve, reject) => {
    timer = setTimeout(() => {
      controller.abort();
      reject(new Error("time limit"));
    }, options.timeout ?? DEFAULT_TIMEOUT_MS);
  });
  let response: Response;
  try {
    const request = fetch(url, {
      method,
      headers,
      body,
      // The bearer token is the only credential: no cookie goes out, none set is kept.
      credentials: "omit",
      signal: controller.signal,
    });
    // A fetch that settles after the time limit has nobody left to answer.
    request.catch(() => undefined);
    response = await Promise.race([request, timedOut]);
  } catch {
    throw new ServiceError("NETWORK", {});
  } finally {
    // Only the wait for the status line and headers is bounded, not the reading of the body.
    clearTimeout(timer);
  }

  const decoded = await decodeBody(response);
  if (response.status >= 400 && response.status <= 599) {
    const statusMessage = isPlainObject(decoded) ? decoded["statusMessage"] : undefined;
    const candidate = statusMessage !== undefined && statusMessage !== null ? statusMessage : response.statusText;
    const code = failureCode(candidate);
    const data =
      isPlainObject(decoded) && decoded["data"] !== undefined && decoded["data"] !== null ? decoded["data"] : {};
    throw new ServiceError(code, data, response.status);
  }
  return decoded;
}

/**
 * Sends one request to a route of the contract: its path and method, and the organizer's token
 * when the route needs it.
 */
export function callRoute(
  route: Route,
  body: object,
  options: { token?: string; timeout?: number } = {},
): Promise<unknown> {
  return callService(route.path, {
    method: route.method,
    body,
    ...(route.token ? { token: options.token } : {}),
    ...(options.timeout === undefined ? {} : { timeout: options.timeout }),
  });
}

/** The French sentence to show for any failure; never fails. */
export function serviceErrorMessage(failure: unknown): string {
  const code = failure instanceof ServiceError ? failure.code : "SERVER";
  if (code === "DAILY_LIMIT" && failure instanceof ServiceError && isPlainObject(failure.data)) {
    const limit = failure.data["limit"];
    if ((typeof limit === "number" && limit !== 0) || (typeof limit === "string" && limit !== "")) {
      return dailyLimitMessage(limit);
    }
  }
  return isErrorCode(code) ? ERROR_MESSAGES[code] : ERROR_MESSAGES.SERVER;
}
