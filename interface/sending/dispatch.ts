// SPDX-License-Identifier: MIT
// The sending of a draw's e-mails: the pairs go to the service in batches of ten, and each
// participant's outcome is stored with the group after every answered batch. One controller,
// and so one sending at a time, for the whole application.
import { readonly, shallowReactive } from "vue";
import {
  displayName,
  draw as launchDraw,
  drawInPerson as launchDrawInPerson,
  exceedsLimits,
  isValidEmail,
  problem as launchProblem,
  trimWhiteSpace,
  type DrawProblem,
  type LaunchContext,
} from "../domain/index.ts";
import { useDeviceIdentity } from "../host/index.ts";
import { defineAppSingleton } from "../app-singleton.ts";
import { isPlainObject } from "../plain-object.ts";
import { useGroupStore, type Group, type Participant, type SendOutcome } from "../store/index.ts";
import { callRoute, ERROR_MESSAGES, ServiceError, serviceErrorMessage } from "../service/client.ts";
import { useOrganizerStore } from "../service/organizer.ts";
import { newId } from "../ids.ts";
import {
  LIMITS,
  ROUTES,
  writeDrawSendRequest,
  type DrawSendResend,
  type DrawSendResult,
} from "../contract/contract.ts";
import type { DrawSendItemWithPage } from "../service/pages.ts";
import { flushRetirements, preparePages, sendPage } from "./pages.ts";

export const SEND_PATH = ROUTES.drawSend.path;
/** Participants per sending request. */
export const BATCH_SIZE = LIMITS.batchSize;
/** A request reports the outcome of each of its e-mails, so it may take long. */
export const SEND_TIMEOUT_MS = 90_000;
/** A participant's failure text when the service gives none. */
export const SEND_FAILED_TEXT = "Échec d'envoi";

/** The launch rules' view of the application: its group store, its organizer store, fresh UUIDs. */
function applicationLaunchContext(): LaunchContext {
  return {
    organizerVerified: useOrganizerStore().isVerified,
    recordDraw: (id, draw) => useGroupStore().recordDraw(id, draw),
    newId,
  };
}

/**
 * The participants whose data a refusal as INVALID is about: the one the answer names by its
 * `email`, when it names one of the group; otherwise every participant of the group whose data
 * breaks the entry rules (stored before the rules held, say). The whole group is looked at, not
 * the refused batch, so that naming them tells nothing of who draws whom.
 */
function refusedParticipants(data: unknown, group: Group): Participant[] {
  const named =
    typeof data === "object" && data !== null && typeof (data as { email?: unknown }).email === "string"
      ? (data as { email: string }).email.toLowerCase()
      : null;
  if (named !== null) {
    const participant = group.participants.find((p) => p.email === named);
    if (participant !== undefined) return [participant];
  }
  return group.participants.filter(
    (p) => trimWhiteSpace(p.firstName) === "" || !isValidEmail(p.email) || exceedsLimits(p),
  );
}

/** The sentence of a failed sending; a refusal of the data also says whose data, when known. */
function sendingFailureMessage(failure: unknown, groupId: string): string {
  const message = serviceErrorMessage(failure);
  if (!(failure instanceof ServiceError) || failure.code !== "INVALID") return message;
  const group = useGroupStore().find(groupId);
  const refused = group === undefined ? [] : refusedParticipants(failure.data, group);
  if (refused.length === 0) return message;
  const names = refused.map((p) => `${displayName(p)} (${p.email})`).join(", ");
  return `${message} Informations refusées : ${names}.`;
}

export interface SendProgress {
  /** Participants of the current or last sending that have been handled. */
  done: number;
  /** Participants selected by the current or last sending. */
  total: number;
}

export interface DispatchController {
  /** True while a sending is under way, for any group. */
  readonly sending: boolean;
  readonly progress: Readonly<SendProgress>;
  /** The sentence of the last failed sending; empty when a sending starts. */
  readonly error: string;
  /** The first problem that forbids drawing the group, or null. */
  problem(group: Group): DrawProblem | null;
  /** Draws the group and stores the draw; gives the problem that prevented it, or null. */
  draw(group: Group): DrawProblem | null;
  /**
   * Draws the group to be revealed on this computer and stores the draw; gives the problem that
   * prevented it, or null. Nothing is ever sent for such a draw.
   */
  drawInPerson(group: Group): DrawProblem | null;
  /**
   * Sends the e-mails of the group's current draw: to one participant (a resend), or to every
   * participant not yet "sent" and every giver still to be told of a change. Never fails; a failure ends in `error`. Ignored while a sending
   * is under way. With an organizer whose address must be verified again, sends nothing and says
   * so in `error`.
   */
  send(groupId: string, participantId?: string): Promise<void>;
}

/** An answer that cannot be used: shown as the service's generic problem. */
class UnusableAnswer extends Error {}

/**
 * The answer's results. Leniently: an entry without its giver's address is left aside, one whose
 * `ok` is not true is a failure, so that one odd entry does not cost the batch's other outcomes.
 */
function readResults(answer: unknown): DrawSendResult[] {
  const results = isPlainObject(answer) ? answer["results"] : undefined;
  if (!Array.isArray(results)) throw new UnusableAnswer("réponse d'envoi sans « results »");
  const entries: DrawSendResult[] = [];
  for (const item of results) {
    if (typeof item !== "object" || item === null) continue;
    const { email, ok, error } = item as Record<string, unknown>;
    if (typeof email !== "string") continue;
    entries.push({ email, ok: ok === true, ...(typeof error === "string" && error !== "" ? { error } : {}) });
  }
  return entries;
}

/**
 * Participants sent together: the draw's e-mail (`resend` false), the same again (true), or the
 * e-mail that tells of a change after the draw ("change", with the change's id).
 */
interface Sending {
  selection: Participant[];
  resend: DrawSendResend;
  changeId?: string;
}

/**
 * The sendings of a selection: one participant named alone is a resend, unless their receiver
 * changed and they have not had the e-mail of that change yet; otherwise the participants who
 * wait for the draw's e-mail first, then those of each change.
 */
function sendingsOf(group: Group, selection: Participant[], one: boolean): Sending[] {
  const changed = group.draw?.changed ?? {};
  if (one) {
    const participant = selection[0];
    const changeId = participant === undefined ? undefined : changed[participant.id];
    return [changeId === undefined ? { selection, resend: true } : { selection, resend: "change", changeId }];
  }
  const sendings: Sending[] = [{ selection: selection.filter((p) => changed[p.id] === undefined), resend: false }];
  // Each change's participants are there by construction: no sending of a change is empty.
  for (const changeId of new Set(selection.map((p) => changed[p.id]).filter((id) => id !== undefined))) {
    sendings.push({ selection: selection.filter((p) => changed[p.id] === changeId), resend: "change", changeId });
  }
  return sendings;
}

function createDispatchController(): DispatchController {
  const progress = shallowReactive<SendProgress>({ done: 0, total: 0 });
  const state = shallowReactive({ sending: false, error: "" });

  async function sendBatches(group: Group, { selection, resend, changeId }: Sending, before: number): Promise<void> {
    const groups = useGroupStore();
    const organizers = useOrganizerStore();
    const currentDraw = group.draw!;
    const drawId = currentDraw.id;
    const pairs = { ...currentDraw.pairs };
    const byId = new Map(group.participants.map((participant) => [participant.id, { ...participant }]));
    const options = {
      budget: group.options.budget,
      eventDate: group.options.eventDate,
      message: group.options.message,
    };
    const groupName = group.name;
    const total = group.participants.length;

    for (let start = 0; start < selection.length; start += BATCH_SIZE) {
      const batch = selection.slice(start, start + BATCH_SIZE);
      const organizer = organizers.organizer;
      // Signed out meanwhile (another window, say): the token is no longer ours to use.
      if (organizer === null) throw new ServiceError("ORGANIZER_UNKNOWN");
      const items = batch.map((giver): DrawSendItemWithPage => {
        const receiver = byId.get(pairs[giver.id] ?? "");
        return {
          giver: { firstName: giver.firstName, lastName: giver.lastName, email: giver.email },
          receiver: { firstName: receiver?.firstName ?? "", lastName: receiver?.lastName ?? "" },
        };
      });
      // The pages as stored now: a service found without pages by an earlier batch gets none.
      const stored = groups.find(group.id);
      const paged = stored?.draw?.id === drawId && stored.draw.noPages !== true && stored.draw.pages !== undefined;
      const withPages: DrawSendItemWithPage[] = paged
        ? await Promise.all(
            batch.map(async (giver, i) => {
              const page = await sendPage(stored, organizer.name, giver.id);
              return page === undefined ? items[i]! : { ...items[i]!, page };
            }),
          )
        : items;
      // A change goes with its id; a service that knows only the draw's request refuses it as
      // INVALID rather than mailing a misleading copy of the first e-mail. The pages are not
      // declared by the contract yet: each item's page goes beside what its writer wrote.
      const written = writeDrawSendRequest({
        drawId,
        deviceId: useDeviceIdentity().id,
        organizerName: organizer.name,
        groupName,
        total,
        resend,
        ...(resend === "change" ? { changeId: changeId ?? "" } : {}),
        options,
        items,
      });
      const call = (sent: DrawSendItemWithPage[]): Promise<unknown> =>
        callRoute(
          ROUTES.drawSend,
          {
            ...written,
            items: written.items.map((item, i) => ({ ...item, ...(sent[i]?.page ? { page: sent[i].page } : {}) })),
          },
          { token: organizer.token, timeout: SEND_TIMEOUT_MS },
        );
      let answer: unknown;
      try {
        answer = await call(withPages);
      } catch (failure) {
        // A service that does not know pages refuses the items that carry one, naming nobody:
        // the same batch goes again without, and if that is taken the draw goes on without pages.
        // A refusal that names a participant is about their data; one of the batch itself comes
        // back the same without pages; both are told as before.
        if (withPages === items || !(failure instanceof ServiceError) || failure.code !== "INVALID") throw failure;
        if (isPlainObject(failure.data) && failure.data["email"] !== undefined) throw failure;
        answer = await call(items);
        groups.recordNoPages(group.id, drawId);
      }
      const results = readResults(answer);
      // Kept with the draw unless it was closed or replaced while the request was out.
      groups.recordSendResults(
        group.id,
        drawId,
        batch.map((participant): SendOutcome => {
          const entry = results.find((result) => result.email === participant.email);
          return entry?.ok === true
            ? { participantId: participant.id, sent: true }
            : { participantId: participant.id, sent: false, error: entry?.error ?? SEND_FAILED_TEXT };
        }),
        changeId,
      );
      progress.done = before + Math.min(start + BATCH_SIZE, selection.length);
    }
  }

  return {
    get sending() {
      return state.sending;
    },
    progress: readonly(progress),
    get error() {
      return state.error;
    },

    problem(group) {
      return launchProblem(group, useOrganizerStore().isVerified);
    },

    draw(group) {
      return launchDraw(group, applicationLaunchContext());
    },

    drawInPerson(group) {
      return launchDrawInPerson(group, applicationLaunchContext());
    },

    async send(groupId, participantId) {
      const organizers = useOrganizerStore();
      const group = useGroupStore().find(groupId);
      if (state.sending || group === undefined || group.draw === null || organizers.organizer === null) return;
      // A draw revealed on this computer keeps its pairs here: none of them ever leaves.
      if (group.draw.reveals !== undefined) return;
      // An organizer kept without a token (no keyring at the last start) must verify again: a
      // request without a token could only be refused, and the refusal would sign the organizer
      // out, forgetting the name and address that the verification starts from.
      if (!organizers.isVerified) {
        state.error = ERROR_MESSAGES.ORGANIZER_UNKNOWN;
        return;
      }

      const { status, changed } = group.draw;
      // Taken as they are now: an address corrected during the sending goes with the next one. A
      // giver whose receiver changed keeps the status of the draw's e-mail while the change's
      // waits: they are in a sending all the same.
      const selection = group.participants
        .filter((participant) =>
          participantId === undefined
            ? status[participant.id] !== "sent" || changed?.[participant.id] !== undefined
            : participant.id === participantId,
        )
        .map((participant) => ({ ...participant }));

      state.sending = true;
      state.error = "";
      progress.done = 0;
      progress.total = selection.length;
      try {
        // The pages the draw lacks are made and kept before any link leaves in an e-mail.
        preparePages(groupId);
        await flushRetirements(groupId);
        let before = 0;
        for (const sending of sendingsOf(group, selection, participantId !== undefined)) {
          await sendBatches(group, sending, before);
          before += sending.selection.length;
        }
      } catch (failure) {
        state.error = sendingFailureMessage(failure, groupId);
        if (failure instanceof ServiceError && failure.code === "ORGANIZER_UNKNOWN") organizers.signOut();
      } finally {
        state.sending = false;
      }
    },
  };
}

const dispatchController = defineAppSingleton("dispatch controller", createDispatchController);

/** The application's one dispatch controller, created (idle) on first use. */
export function useDispatchController(): DispatchController {
  return dispatchController();
}
