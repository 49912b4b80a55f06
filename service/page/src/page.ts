// SPDX-License-Identifier: MIT
// The participant's page: opens the card with the key of the link's fragment, then builds each
// section from text nodes only (what people wrote is never parsed as HTML). The receiver's name
// enters the document only after « Voir à qui j'offre » is pressed.
import { ApiError, type PageApi } from "./api.ts";
import {
  ADDRESS_LIMIT,
  IDEAS_LIMIT,
  MESSAGE_LIMIT,
  asCard,
  asMarks,
  asMessage,
  asWishList,
  ideaLines,
  type PageCard,
  type ServedState,
  type ThreadMessage,
  type WishList,
  type Writable,
} from "./card.ts";
import { open, seal } from "./sealed.ts";
import { dayAndTime, linkified, opensText, savedText } from "./text.ts";

export const STATE_SENTENCES: Record<Exclude<ServedState["state"], "active">, string> = {
  left: "Tu ne participes plus à ce tirage",
  redrawn: "Ce tirage a été remplacé par un nouveau",
  replaced: "Ce lien a été remplacé : demande le nouveau à l'organisateur",
  unknown: "Lien inconnu",
};
export const BROKEN_LINK = "Ce lien est incomplet : ouvre-le tel qu'il est dans ton email du tirage.";

type Child = Node | string | null | false;

function el<K extends keyof HTMLElementTagNameMap>(
  tag: K,
  props: Partial<Record<string, string>> = {},
  ...children: Child[]
): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  for (const [name, value] of Object.entries(props)) if (value !== undefined) node.setAttribute(name, value);
  for (const child of children) if (child !== null && child !== false) node.append(child);
  return node;
}

let uid = 0;
const nextId = (stem: string): string => `${stem}-${++uid}`;

function section(title: string, ...children: Child[]): HTMLElement {
  const id = nextId("section");
  return el("section", { "aria-labelledby": id }, el("h2", { id }, title), ...children);
}

/** A paragraph whose changes a screen reader announces. */
function liveStatus(): HTMLParagraphElement {
  return el("p", { class: "status", role: "status", "aria-live": "polite" });
}

function textWithLinks(text: string, tag: "p" | "span" = "p"): HTMLElement {
  const node = el(tag);
  node.append(...linkified(text));
  return node;
}

function failureText(error: unknown): string {
  const code = error instanceof ApiError ? error.code : "SERVER";
  switch (code) {
    case "RETIRED":
      return "Cette page n'est plus active : rien n'a été enregistré.";
    case "TOO_LARGE":
      return "Ce texte est trop long : raccourcis-le puis réessaie.";
    case "RATE_LIMITED":
      return "Trop d'essais en peu de temps : réessaie dans quelques minutes.";
    case "NETWORK":
      return "Pas de connexion : rien n'a été enregistré, réessaie plus tard.";
    default:
      return "Le service n'a pas pu enregistrer : réessaie plus tard.";
  }
}

/** A textarea with its label, its stated limit and a count of what is left. */
function field(
  label: string,
  limit: number,
  value: string,
  hint: string,
): {
  block: HTMLElement;
  input: HTMLTextAreaElement;
} {
  const id = nextId("field");
  const hintId = `${id}-hint`;
  const input = el("textarea", { id, maxlength: String(limit), rows: "5", "aria-describedby": hintId });
  input.value = value;
  const hintNode = el(
    "p",
    { id: hintId, class: "hint" },
    `${hint} ${limit.toLocaleString("fr-FR")} caractères au plus.`,
  );
  return { block: el("div", { class: "field" }, el("label", { for: id }, label), input, hintNode), input };
}

export interface PageContext {
  api: PageApi;
  pageId: string;
  /** The key from the link's fragment. */
  key: string;
  served: ServedState;
  root: HTMLElement;
}

/** Builds the page in root; resolves once every section has been filled. */
export async function renderPage(context: PageContext): Promise<void> {
  const { root, served, key, pageId } = context;
  const status = root.querySelector<HTMLElement>("#page-status");
  const say = (text: string, alert = false): void => {
    if (!status) return;
    status.textContent = text;
    status.classList.toggle("alert", alert);
  };
  if (served.state !== "active") {
    say(STATE_SENTENCES[served.state], true);
    return;
  }
  const card = key !== "" && served.card !== null ? asCard(await open(key, `card:${pageId}`, served.card)) : null;
  if (card === null) {
    say(BROKEN_LINK, true);
    return;
  }
  status?.remove();
  const view = new ParticipantPage(context, card);
  await view.build();
}

class ParticipantPage {
  private savedList: WishList = { ideas: "", address: "" };
  private taken = new Set<string>();

  constructor(
    private readonly context: PageContext,
    private readonly card: PageCard,
  ) {}

  private get api(): PageApi {
    return this.context.api;
  }

  async build(): Promise<void> {
    const { root } = this.context;
    const card = this.card;
    root.append(
      el("p", { class: "greeting" }, `Bonjour ${card.holder.firstName} !`),
      this.drawSection(),
      el("div", { class: "columns" }, this.receiverListSection(), this.ownListSections()),
      this.threadSection("giver"),
      this.threadSection("receiver"),
      this.receiptSection(),
      this.opensSection(),
    );
    await Promise.all([this.loadOwnList(), this.loadReceiverList(), this.loadThreads(), this.countOpening()]);
  }

  // --- Whom I give to, and the draw's terms -------------------------------------------------
  private drawSection(): HTMLElement {
    const card = this.card;
    const reveal = el("button", { type: "button", class: "reveal", "aria-expanded": "false" }, "Voir à qui j'offre");
    const answer = el("div", { class: "receiver", tabindex: "-1", hidden: "" });
    reveal.addEventListener("click", () => {
      // The name enters the document only now.
      answer.replaceChildren(
        el("p", {}, "Tu offres un cadeau à"),
        el("p", { class: "receiver-name" }, `${card.receiver.firstName} ${card.receiver.lastName}`.trim()),
      );
      answer.hidden = false;
      reveal.remove();
      answer.focus();
    });
    const terms = el("dl", { class: "terms" });
    const term = (name: string, value: string): void => {
      if (value.trim() !== "") terms.append(el("div", {}, el("dt", {}, name), el("dd", {}, value)));
    };
    term("Groupe", card.groupName);
    term("Budget", card.budget);
    term("Date de l'échange", card.eventDate);
    const message =
      card.message.trim() === ""
        ? null
        : el(
            "figure",
            { class: "message" },
            el("blockquote", {}, textWithLinks(card.message)),
            el("figcaption", {}, `— ${card.organizerName}, qui organise`),
          );
    return section("Mon tirage", reveal, answer, terms, message);
  }

  // --- My list and my address -----------------------------------------------------------------
  private ideasInput!: HTMLTextAreaElement;
  private addressInput!: HTMLTextAreaElement;

  private ownListSections(): HTMLElement {
    const ideas = field(
      "Mes idées, une par ligne",
      IDEAS_LIMIT,
      "",
      "Les liens deviennent cliquables pour la personne qui te gâte.",
    );
    const address = field(
      "Mon adresse postale",
      ADDRESS_LIMIT,
      "",
      "Seule la personne qui te gâte la lit, pour t'envoyer un colis si vous êtes loin.",
    );
    this.ideasInput = ideas.input;
    this.addressInput = address.input;
    return el(
      "div",
      { class: "stack" },
      this.savingForm("Ma liste d'idées", ideas.block, () => ({ ...this.savedList, ideas: ideas.input.value })),
      this.savingForm("Mon adresse pour le colis", address.block, () => ({
        ...this.savedList,
        address: address.input.value,
      })),
    );
  }

  /** A section with a field and « Enregistrer », saving the list with that field's new value. */
  private savingForm(title: string, block: HTMLElement, next: () => WishList): HTMLElement {
    const saved = liveStatus();
    const button = el("button", { type: "submit" }, "Enregistrer");
    const form = el("form", { class: "save", novalidate: "" }, block, el("div", { class: "actions" }, button, saved));
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      void this.saveList(next(), button, saved);
    });
    return section(title, form);
  }

  private async saveList(list: WishList, button: HTMLButtonElement, saved: HTMLElement): Promise<void> {
    const own = this.card.ownList;
    button.disabled = true;
    saved.classList.remove("alert");
    saved.textContent = "Enregistrement…";
    try {
      const data = await seal(own.key, `list:${own.id}`, list);
      const at = await this.api.putBlob({
        id: own.id,
        write: own.write,
        data,
        notify: this.card.notify.giver,
        kind: "list",
      });
      this.savedList = list;
      saved.textContent = savedText(at);
    } catch (error) {
      saved.classList.add("alert");
      saved.textContent = failureText(error);
    } finally {
      button.disabled = false;
    }
  }

  private async loadOwnList(): Promise<void> {
    const own = this.card.ownList;
    const list = await this.readList(own.id, own.key);
    if (list === null) return;
    this.savedList = list;
    this.ideasInput.value = list.ideas;
    this.addressInput.value = list.address;
  }

  private async readList(id: string, key: string): Promise<(WishList & { savedAt: number | null }) | null> {
    try {
      const blob = await this.api.getBlob(id);
      if (blob.data === null) return null;
      const list = asWishList(await open(key, `list:${id}`, blob.data));
      return list === null ? null : { ...list, savedAt: blob.savedAt };
    } catch {
      return null;
    }
  }

  // --- My receiver's list, with my private marks ------------------------------------------------
  private receiverIdeas = el("div", { class: "ideas" }, el("p", { class: "hint" }, "Chargement…"));

  private receiverListSection(): HTMLElement {
    return section("Les idées de la personne que je gâte", this.receiverIdeas);
  }

  private async loadReceiverList(): Promise<void> {
    const [list] = await Promise.all([
      this.readList(this.card.receiverList.id, this.card.receiverList.key),
      this.loadMarks(),
    ]);
    const box = this.receiverIdeas;
    box.replaceChildren();
    const lines = list === null ? [] : ideaLines(list.ideas);
    if (lines.length === 0) box.append(el("p", { class: "hint" }, "Pas encore d'idées pour le moment."));
    else {
      const marksStatus = liveStatus();
      const items = lines.map((line) => this.ideaItem(line, marksStatus));
      box.append(
        el("p", { class: "hint" }, "Les cases « C'est pris » ne sont visibles que par toi."),
        el("ul", { class: "idea-list" }, ...items),
        marksStatus,
      );
    }
    if (list !== null && list.address.trim() !== "")
      box.append(el("h3", {}, "Son adresse pour le colis"), el("p", { class: "address" }, list.address));
    if (list?.savedAt != null) box.append(el("p", { class: "hint" }, `Mise à jour le ${dayAndTime(list.savedAt)}.`));
  }

  private ideaItem(line: string, marksStatus: HTMLElement): HTMLElement {
    const id = nextId("mark");
    const box = el("input", { type: "checkbox", id });
    box.checked = this.taken.has(line);
    const item = el(
      "li",
      { class: box.checked ? "taken" : "" },
      textWithLinks(line, "span"),
      el("span", { class: "mark" }, box, el("label", { for: id }, "C'est pris")),
    );
    box.setAttribute("aria-describedby", `${id}-idea`);
    item.firstElementChild?.setAttribute("id", `${id}-idea`);
    box.addEventListener("change", () => {
      if (box.checked) this.taken.add(line);
      else this.taken.delete(line);
      item.classList.toggle("taken", box.checked);
      void this.saveMarks(marksStatus);
    });
    return item;
  }

  private async loadMarks(): Promise<void> {
    const marks = this.card.marks;
    try {
      const blob = await this.api.getBlob(marks.id);
      if (blob.data === null) return;
      const value = asMarks(await open(marks.key, `marks:${marks.id}`, blob.data));
      if (value !== null) this.taken = new Set(value.taken);
    } catch {
      // No marks yet, or unreadable: none shown.
    }
  }

  private async saveMarks(marksStatus: HTMLElement): Promise<void> {
    const marks: Writable = this.card.marks;
    try {
      const data = await seal(marks.key, `marks:${marks.id}`, { taken: [...this.taken] });
      const at = await this.api.putBlob({ id: marks.id, write: marks.write, data });
      marksStatus.classList.remove("alert");
      marksStatus.textContent = savedText(at);
    } catch (error) {
      marksStatus.classList.add("alert");
      marksStatus.textContent = failureText(error);
    }
  }

  // --- The two threads ------------------------------------------------------------------------
  private threads: Record<"giver" | "receiver", HTMLOListElement> = {
    giver: el("ol", { class: "thread" }),
    receiver: el("ol", { class: "thread" }),
  };

  /** as "giver": my questions to my receiver; as "receiver": my giver's questions to me. */
  private threadSection(as: "giver" | "receiver"): HTMLElement {
    const thread = as === "giver" ? this.card.asGiver : this.card.asReceiver;
    const asking = as === "giver";
    const input = field(
      asking ? "Ma question" : "Ma réponse",
      MESSAGE_LIMIT,
      "",
      asking ? "La personne que tu gâtes ne saura pas qui pose la question." : "Ton Père Noël secret lira ta réponse.",
    );
    input.input.rows = 3;
    const sent = liveStatus();
    const button = el("button", { type: "submit" }, asking ? "Envoyer la question" : "Répondre");
    const form = el(
      "form",
      { class: "save", novalidate: "" },
      input.block,
      el("div", { class: "actions" }, button, sent),
    );
    form.addEventListener("submit", (event) => {
      event.preventDefault();
      const text = input.input.value.trim();
      if (text === "") {
        sent.classList.add("alert");
        sent.textContent = asking ? "Écris d'abord ta question." : "Écris d'abord ta réponse.";
        input.input.focus();
        return;
      }
      void (async () => {
        button.disabled = true;
        sent.classList.remove("alert");
        try {
          const message: ThreadMessage = { from: as, text };
          const data = await seal(thread.key, `thread:${thread.id}`, message);
          const at = await this.api.postThread({
            id: thread.id,
            write: thread.write,
            data,
            notify: asking ? this.card.notify.receiver : this.card.notify.giver,
            kind: asking ? "question" : "answer",
          });
          this.appendMessage(as, message, at);
          input.input.value = "";
          sent.textContent = `Envoyé à ${dayAndTime(at).split(" à ")[1]}`;
        } catch (error) {
          sent.classList.add("alert");
          sent.textContent = failureText(error);
        } finally {
          button.disabled = false;
        }
      })();
    });
    const title = asking ? "Poser une question anonyme" : "Mon Père Noël secret me demande…";
    return section(title, this.threads[as], form);
  }

  private appendMessage(as: "giver" | "receiver", message: ThreadMessage, at: number): void {
    const mine = message.from === as;
    const who = mine ? "Moi" : as === "giver" ? "La personne que je gâte" : "Mon Père Noël secret";
    this.threads[as].append(
      el(
        "li",
        { class: mine ? "mine" : "theirs" },
        el("p", { class: "who" }, `${who}, le ${dayAndTime(at)}`),
        textWithLinks(message.text),
      ),
    );
  }

  private async loadThreads(): Promise<void> {
    await Promise.all(
      (["giver", "receiver"] as const).map(async (as) => {
        const thread = as === "giver" ? this.card.asGiver : this.card.asReceiver;
        try {
          const messages = await this.api.getThread(thread.id);
          for (const { data, at } of messages) {
            const message = asMessage(await open(thread.key, `thread:${thread.id}`, data));
            if (message !== null) this.appendMessage(as, message, at);
          }
        } catch {
          // An empty thread until the service answers.
        }
      }),
    );
  }

  // --- Receipt and openings -------------------------------------------------------------------
  private receiptSection(): HTMLElement {
    const done = liveStatus();
    const button = el("button", { type: "button" }, "J'ai bien reçu mon email");
    button.addEventListener("click", () => {
      void (async () => {
        button.disabled = true;
        try {
          await this.api.receipt(this.context.pageId);
          done.classList.remove("alert");
          done.textContent = "Merci ! L'organisateur sait maintenant que tu as bien reçu ton email.";
        } catch (error) {
          done.classList.add("alert");
          done.textContent = failureText(error);
          button.disabled = false;
        }
      })();
    });
    return section(
      "Mon email du tirage",
      el("p", {}, "Dis à l'organisateur que ton email est bien arrivé. Le nom tiré reste secret."),
      el("div", { class: "actions" }, button, done),
    );
  }

  private opens = el("p", {}, "…");

  private opensSection(): HTMLElement {
    return section(
      "Ouvertures de cette page",
      this.opens,
      el("p", { class: "hint" }, "Si tu ne reconnais pas une ouverture, quelqu'un d'autre a peut-être vu ton lien."),
    );
  }

  private async countOpening(): Promise<void> {
    try {
      this.opens.textContent = opensText(await this.api.opened(this.context.pageId));
    } catch {
      this.opens.textContent = "Le nombre d'ouvertures n'est pas disponible pour le moment.";
    }
  }
}
