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

/** Participants who never draw one another, under a name such as « Les Martin ». */
export interface Household {
  id: string;
  name: string;
  /** Participant ids, at least two; a participant is in at most one household. */
  members: string[];
}

export interface DrawOptions {
  budget: string;
  eventDate: string;
  message: string;
  avoidPrevious: boolean;
  /** How many past draws `avoidPrevious` looks back at, 1 to 3; absent means 1. */
  avoidDepth?: number;
  /** Never two participants drawing each other; absent means off. */
  noMutual?: boolean;
  /** One single circle through everyone; absent means off. */
  singleLoop?: boolean;
}

export type SendStatus = "pending" | "sent" | "failed";

/**
 * A sealed text of a participant's page (a wish list, a thread, the marks): the random id the
 * service keeps it under, the key it is sealed with, and the secret that lets one write it.
 */
export interface PageSlot {
  id: string;
  key: string;
  write: string;
}

/**
 * A participant's page of a draw sent by e-mail: its id and key (the link), the channel its holder
 * is notified through, and what belongs to them as a giver. `receiver` is the receiver the thread
 * and marks were made for: a giver whose receiver changed gets new ones.
 */
export interface PageRecord {
  id: string;
  key: string;
  notify: string;
  receiver: string;
  thread: PageSlot;
  marks: PageSlot;
}

/** Pages the service must still be told to close, kept until it has answered. */
export interface PageRetirement {
  drawId: string;
  pages: string[];
  reason: "left" | "redrawn";
}

/** Giver participant id → receiver participant id. */
export type Pairs = Record<string, string>;

export interface DrawRecord {
  id: string;
  at: number;
  pairs: Pairs;
  status: Record<string, SendStatus>;
  errors: Record<string, string>;
  /**
   * Participants whose receiver changed after the draw (someone left or joined) and whose next
   * e-mail tells them so: participant id → the change's id. Absent when there is none.
   */
  changed?: Record<string, string>;
  /**
   * The e-mails the last change after the draw sends (to the givers whose receiver changed, and a
   * newcomer's), told as one number once they have left. Absent when the draw never changed, and in
   * draws stored before it was kept.
   */
  changeMails?: number;
  /**
   * Present only for a draw revealed in person on this computer, from which no e-mail leaves:
   * participant id → the times (in order) their receiver was shown to them. An empty list, or no
   * entry, means not shown yet.
   */
  reveals?: Record<string, number[]>;
  /**
   * What the service last said of the e-mails' receipts: participant id → when they first
   * confirmed theirs, for those who did. Absent when the service never said (none known, or a
   * service that does not tell); present and empty when it said that nobody confirmed yet.
   */
  receipts?: Record<string, number>;
  /**
   * The participants' pages of this draw: participant id → their page. Absent for a draw revealed
   * on this computer, one sent before pages existed, and one whose service has none.
   */
  pages?: Record<string, PageRecord>;
  /** The service this draw was sent through has no pages: its e-mails go without. */
  noPages?: true;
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
  /** Absent means none. */
  households?: Household[];
  /** The pairs of the draws closed before `previousPairs`, the newest first, at most two. */
  earlierPairs?: Pairs[];
  /**
   * The group is drawn on this computer, each participant coming to see their receiver, and its
   * participants may have no address. Absent means off.
   */
  inPerson?: boolean;
  /**
   * Each participant's wish list (participant id → its sealed slot), kept across the group's
   * draws: a person's list is theirs, not the draw's. Absent when no draw had pages.
   */
  lists?: Record<string, PageSlot>;
  /** Pages of left participants or closed draws that the service has not yet closed. */
  retiring?: PageRetirement[];
}

/**
 * Someone leaving or joining a drawn group, with the draw repaired around them: what
 * `recordChange` stores once the organizer confirmed it.
 */
export interface DrawChange {
  /** The draw the change was planned on: stored only while it is still the group's draw. */
  drawId: string;
  /** The participant leaving, or the one joining. */
  participant: Participant;
  kind: "departure" | "arrival";
  repair: {
    /** The pairs of the repaired draw, over the participants after the change. */
    assignment: Pairs;
    /** Givers of the draw, still in the group, whose receiver is not the same. */
    changed: string[];
  };
  /** An arrival's household (by id) and exclusions, stored with the newcomer. */
  householdId?: string;
  exclusions?: Exclusion[];
}

/** What the service said of one participant's e-mail: sent, or not, with the reason to show. */
export type SendOutcome = { participantId: string; sent: true } | { participantId: string; sent: false; error: string };

/** What the entry rules hand to `addParticipants`. */
export interface ParticipantEntry {
  firstName: string;
  lastName: string;
  email: string;
}
