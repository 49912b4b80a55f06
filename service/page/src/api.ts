// SPDX-License-Identifier: MIT
// The page's calls to its service: same origin, JSON in and out, no token (the ids and write
// secrets the card carries are the only rights).

export type ApiErrorCode =
  "INVALID" | "NOT_FOUND" | "FORBIDDEN" | "RETIRED" | "TOO_LARGE" | "RATE_LIMITED" | "SERVER" | "NETWORK";

export class ApiError extends Error {
  constructor(readonly code: ApiErrorCode) {
    super(code);
    this.name = "ApiError";
  }
}

export interface SealedBlob {
  data: string | null;
  savedAt: number | null;
}
export interface SealedMessage {
  data: string;
  at: number;
}

type Fetch = typeof fetch;

const CODES: readonly ApiErrorCode[] = ["INVALID", "NOT_FOUND", "FORBIDDEN", "RETIRED", "TOO_LARGE", "RATE_LIMITED"];

export class PageApi {
  constructor(
    private readonly base = "",
    private readonly send: Fetch = (...args) => fetch(...args),
  ) {}

  private async call(operation: string, body: object): Promise<Record<string, unknown>> {
    let response: Response;
    try {
      response = await this.send(`${this.base}/api/pages/${operation}`, {
        method: "POST",
        headers: { "Content-Type": "application/json" },
        body: JSON.stringify(body),
        credentials: "omit",
        cache: "no-store",
        referrerPolicy: "no-referrer",
      });
    } catch {
      throw new ApiError("NETWORK");
    }
    let value: unknown = null;
    try {
      value = await response.json();
    } catch {
      // A body that is not JSON (a proxy's error page) says no more than the status.
    }
    const answer = typeof value === "object" && value !== null ? (value as Record<string, unknown>) : {};
    if (!response.ok) {
      const code = answer["error"];
      throw new ApiError(CODES.includes(code as ApiErrorCode) ? (code as ApiErrorCode) : "SERVER");
    }
    return answer;
  }

  /** Counts this opening of the page; gives every opening's time (ms). */
  async opened(page: string): Promise<number[]> {
    const answer = await this.call("opened", { page });
    const opens = answer["opens"];
    return Array.isArray(opens) ? opens.filter((at): at is number => typeof at === "number") : [];
  }

  /** Confirms that the page's latest e-mail was received. */
  async receipt(page: string): Promise<void> {
    await this.call("receipt", { page });
  }

  async getBlob(id: string): Promise<SealedBlob> {
    const answer = await this.call("blob/get", { id });
    return {
      data: typeof answer["data"] === "string" ? answer["data"] : null,
      savedAt: typeof answer["savedAt"] === "number" ? answer["savedAt"] : null,
    };
  }

  async putBlob(blob: { id: string; write: string; data: string; notify?: string; kind?: "list" }): Promise<number> {
    const answer = await this.call("blob/put", blob);
    return typeof answer["savedAt"] === "number" ? answer["savedAt"] : Date.now();
  }

  async getThread(id: string): Promise<SealedMessage[]> {
    const answer = await this.call("thread/get", { id });
    const messages = Array.isArray(answer["messages"]) ? (answer["messages"] as unknown[]) : [];
    return messages.filter(
      (m): m is SealedMessage =>
        typeof m === "object" &&
        m !== null &&
        typeof (m as SealedMessage).data === "string" &&
        typeof (m as SealedMessage).at === "number",
    );
  }

  async postThread(message: {
    id: string;
    write: string;
    data: string;
    notify?: string;
    kind: "question" | "answer";
  }): Promise<number> {
    const answer = await this.call("thread/post", message);
    return typeof answer["at"] === "number" ? answer["at"] : Date.now();
  }
}
