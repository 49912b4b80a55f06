// SPDX-License-Identifier: MIT
// The participants' pages of a draw sent by e-mail. The application alone knows the pairs, so it
// makes every page's id and key, each person's wish list, each pair's thread and each giver's
// marks, and seals each page's card (whom the holder gives to, and the ids and keys of what they
// may read and write) with the page's key: the service keeps only sealed text under random ids,
// and the links, which alone carry the keys, go out in the e-mails.
import { newId, newKey, newWriteSecret, seal } from "../../service/page/src/sealed.ts";
import { useDeviceIdentity } from "../host/index.ts";
import { serviceErrorMessage } from "../service/client.ts";
import { useOrganizerStore } from "../service/organizer.ts";
import { lacksPages, replacePage, retirePages, type DrawSendPage } from "../service/pages.ts";
import type { PageCard } from "../../service/page/src/card.ts";
import { useGroupStore, type Group, type PageRecord, type PageSlot } from "../store/index.ts";

/** What a page shows its holder, sealed with the page's key for "card:<pageId>": the page reads it. */
export type { PageCard } from "../../service/page/src/card.ts";

export const newSlot = (): PageSlot => ({ id: newId(), key: newKey(), write: newWriteSecret() });

/** What a draw lacks before its pages can be sent. */
export interface PagesPlan {
  /** Pages to make or to change: a giver without one, or whose receiver changed. */
  pages: Record<string, PageRecord>;
  /** Wish lists of the draw's participants who have none yet in the group. */
  lists: Record<string, PageSlot>;
  /** Participants who have a page but are no longer in the draw (they left). */
  left: string[];
}

/**
 * What the group's draw lacks for its pages: a page for each giver without one; for a giver whose
 * receiver changed, the same page (its link stays) with new marks, since the former ones were
 * taken on another list, and the thread that the new receiver's page already holds with its
 * giver (the one of the giver they had), since a receiver who gets no e-mail never learns of
 * another; a new thread only for a receiver who had no giver (a newcomer). A list for each
 * participant without one.
 */
export function planPages(group: Group): PagesPlan {
  const draw = group.draw;
  const plan: PagesPlan = { pages: {}, lists: {}, left: [] };
  if (draw === null) return plan;
  const pages = draw.pages ?? {};
  // Each receiver's thread with their giver, as the pages were before the change.
  const inboxes = new Map(Object.values(pages).map((page) => [page.receiver, page.thread]));
  for (const [giver, receiver] of Object.entries(draw.pairs)) {
    const page = pages[giver];
    const thread = (): PageSlot => inboxes.get(receiver) ?? newSlot();
    if (page === undefined) {
      plan.pages[giver] = { id: newId(), key: newKey(), notify: newId(), receiver, thread: thread(), marks: newSlot() };
    } else if (page.receiver !== receiver) {
      plan.pages[giver] = { ...page, receiver, thread: thread(), marks: newSlot() };
    }
    if (group.lists?.[giver] === undefined) plan.lists[giver] = newSlot();
  }
  plan.left = Object.keys(pages).filter((participantId) => !(participantId in draw.pairs));
  return plan;
}

/**
 * The card of a giver's page, from the group as stored: null when the giver, their receiver, a
 * page or a list it names is missing.
 */
export function pageCard(group: Group, organizerName: string, giverId: string): PageCard | null {
  const draw = group.draw;
  const pages = draw?.pages;
  if (draw === null || pages === undefined) return null;
  const receiverId = draw.pairs[giverId];
  const giverOfHolder = Object.keys(draw.pairs).find((id) => draw.pairs[id] === giverId);
  const holder = group.participants.find((p) => p.id === giverId);
  const receiver = group.participants.find((p) => p.id === receiverId);
  const own = pages[giverId];
  const theirs = receiverId === undefined ? undefined : pages[receiverId];
  const giverPage = giverOfHolder === undefined ? undefined : pages[giverOfHolder];
  const ownList = group.lists?.[giverId];
  const receiverList = receiverId === undefined ? undefined : group.lists?.[receiverId];
  if (holder === undefined || receiver === undefined || own === undefined || theirs === undefined) return null;
  if (giverPage === undefined || ownList === undefined || receiverList === undefined) return null;
  return {
    v: 1,
    holder: { firstName: holder.firstName },
    groupName: group.name,
    organizerName,
    budget: group.options.budget,
    eventDate: group.options.eventDate,
    message: group.options.message,
    receiver: { firstName: receiver.firstName, lastName: receiver.lastName },
    ownList: { ...ownList },
    receiverList: { id: receiverList.id, key: receiverList.key },
    asGiver: { ...own.thread },
    asReceiver: { ...giverPage.thread },
    marks: { ...own.marks },
    notify: { receiver: theirs.notify, giver: giverPage.notify },
  };
}

/** Seals a page's card with the page's key, bound to the page. */
export function sealCard(pageId: string, key: string, card: PageCard): Promise<string> {
  return seal(key, `card:${pageId}`, card);
}

/**
 * The end of the event's day (the next midnight, local time) of an event date "AAAA-MM-JJ", when
 * notifications stop; undefined for any other text, the service then choosing.
 */
export function notifyUntil(eventDate: string): number | undefined {
  const match = /^(\d{4})-(\d{2})-(\d{2})$/.exec(eventDate.trim());
  if (match === null) return undefined;
  const [year, month, day] = [Number(match[1]), Number(match[2]), Number(match[3])];
  const date = new Date(year, month - 1, day);
  if (date.getFullYear() !== year || date.getMonth() !== month - 1 || date.getDate() !== day) return undefined;
  return new Date(year, month - 1, day + 1).getTime();
}

/** A giver's page as a send item carries it, or undefined when the draw has none for them. */
export async function sendPage(
  group: Group,
  organizerName: string,
  giverId: string,
): Promise<DrawSendPage | undefined> {
  const page = group.draw?.pages?.[giverId];
  const card = pageCard(group, organizerName, giverId);
  if (page === undefined || card === null) return undefined;
  const until = notifyUntil(group.options.eventDate);
  return {
    id: page.id,
    key: page.key,
    card: await sealCard(page.id, page.key, card),
    notify: page.notify,
    ...(until !== undefined && { notifyUntil: until }),
  };
}

/**
 * Makes and keeps what the group's draw lacks for its pages before a sending, and sets aside the
 * pages of those who left, to be closed. Nothing for a draw revealed on this computer, one whose
 * service has no pages, or one whose e-mails began to leave without pages (sent by an earlier
 * version): pages begun half-way would name lists and threads that the others' pages never hold.
 */
export function preparePages(groupId: string): void {
  const store = useGroupStore();
  const group = store.find(groupId);
  const draw = group?.draw;
  if (group === undefined || draw === null || draw === undefined) return;
  if (draw.reveals !== undefined || draw.noPages === true) return;
  if (draw.pages === undefined && Object.values(draw.status).some((status) => status === "sent")) return;
  const plan = planPages(group);
  if (plan.left.length > 0) store.retirePages(groupId, draw.id, plan.left, "left");
  store.recordPages(groupId, draw.id, plan.pages, plan.lists);
}

/**
 * Asks the service to close the pages the group keeps to be closed; those it closed, or that a
 * service without pages never had, are forgotten. A failure keeps them for the next sending, and
 * is told nowhere: the organizer can do nothing about it, a sending that fails for the same
 * reason says so itself, and a page left open meanwhile only shows its holder what it showed.
 */
export async function flushRetirements(groupId: string): Promise<void> {
  const store = useGroupStore();
  const organizer = useOrganizerStore().organizer;
  const retiring = store.find(groupId)?.retiring;
  if (organizer === null || retiring === undefined) return;
  for (const { drawId, pages, reason } of retiring.map((r) => ({ ...r, pages: [...r.pages] }))) {
    try {
      await retirePages(organizer.token, { drawId, deviceId: useDeviceIdentity().id, pages, reason });
    } catch (failure) {
      if (!lacksPages(failure)) continue;
    }
    store.forgetRetirement(groupId, drawId, pages);
  }
}

/**
 * Closes the group's draw for a new one: its pages are kept to be closed as "redrawn", then
 * closed on the service if it answers (see `flushRetirements`). The wish lists stay.
 */
export async function closeDrawAndPages(groupId: string): Promise<void> {
  const store = useGroupStore();
  const draw = store.find(groupId)?.draw;
  if (draw === null || draw === undefined) return;
  if (draw.pages !== undefined) store.retirePages(groupId, draw.id, Object.keys(draw.pages), "redrawn");
  store.closeDraw(groupId);
  await flushRetirements(groupId);
}

/**
 * Gives a participant's page a new link: a new id and key, the same card (the same list, thread
 * and marks) sealed again; the old link then says it was replaced. Gives the French sentence of a
 * failure, or null once the new link is kept.
 */
export async function replacePageLink(groupId: string, participantId: string): Promise<string | null> {
  const store = useGroupStore();
  const organizer = useOrganizerStore().organizer;
  const group = store.find(groupId);
  const draw = group?.draw;
  const page = draw?.pages?.[participantId];
  if (organizer === null || group === undefined || draw === null || draw === undefined || page === undefined) {
    return serviceErrorMessage(undefined);
  }
  const card = pageCard(group, organizer.name, participantId);
  if (card === null) return serviceErrorMessage(undefined);
  const id = newId();
  const key = newKey();
  try {
    await replacePage(organizer.token, {
      drawId: draw.id,
      deviceId: useDeviceIdentity().id,
      old: page.id,
      page: { id, card: await sealCard(id, key, card) },
    });
  } catch (failure) {
    return serviceErrorMessage(failure);
  }
  store.recordPageLink(groupId, draw.id, participantId, id, key);
  return null;
}
