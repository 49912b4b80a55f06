// SPDX-License-Identifier: MIT
// The organizer record and the seam through which it is kept between runs. Both the organizer
// store (organizer.ts) and the keeping of its token in the host (organizer-token.ts) build on
// these, so that neither module imports the other's.

/** The verified organizer. */
export interface Organizer {
  name: string;
  email: string;
  /** The service's credential for this organizer, opaque; the bearer token of every sending. */
  token: string;
}

/**
 * Where the organizer record, token included, is kept between runs. The store reads and writes
 * it only through this seam, so that keeping the token elsewhere changes this part alone.
 */
export interface OrganizerKeeping {
  /** The kept organizer (reactive), or null. */
  readonly current: Organizer | null;
  /** Settles once the change is kept as far as it can be (the token may go to the host). */
  save(organizer: Organizer | null): void | Promise<void>;
  /** Settles once the kept organizer is fully known at start-up (its token may come from the host). */
  readonly ready?: Promise<void>;
  /** True when the current token lives in memory only and will be lost at the end of the run. */
  readonly sessionOnly?: boolean;
  /** Stops following the storage (tests that start afresh). */
  stop(): void;
}
