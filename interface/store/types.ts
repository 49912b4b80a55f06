// SPDX-License-Identifier: MIT
// The persisted records of a draw group. Field order is the stored order: the serialisation of
// "hottelune.groups" writes members in exactly this order.

export interface Participant {
  id: string;
  firstName: string;
  lastName: string;
  email: string;
}

export interface Exclusion {
  id: string;
  a: string;
  b: string;
}

export interface DrawOptions {
  budget: string;
  eventDate: string;
  message: string;
  avoidPrevious: boolean;
}

export type SendStatus = "pending" | "sent" | "failed";

/** Giver participant id → receiver participant id. */
export type Pairs = Record<string, string>;

export interface DrawRecord {
  id: string;
  at: number;
  pairs: Pairs;
  status: Record<string, SendStatus>;
  errors: Record<string, string>;
}

export interface Group {
  id: string;
  name: string;
  createdAt: number;
  participants: Participant[];
  exclusions: Exclusion[];
  options: DrawOptions;
  draw: DrawRecord | null;
  previousPairs: Pairs | null;
}

/** What the entry rules hand to `addParticipants`. */
export interface ParticipantEntry {
  firstName: string;
  lastName: string;
  email: string;
}
