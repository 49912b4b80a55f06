// SPDX-License-Identifier: MIT
// The sentences the application shows for the service's refusals, the draw's problems and the
// participant entry rules, typed out here letter for letter: a slip in a constant fails this
// table rather than reaching a screen.
import { describe, expect, it } from "vitest";
import {
  DRAW_PROBLEMS,
  DUPLICATE_EMAIL_MESSAGE,
  FILE_TOO_LARGE_MESSAGE,
  FIRST_NAME_REQUIRED_MESSAGE,
  INVALID_EMAIL_MESSAGE,
} from "./domain/index.ts";
import { ServiceError, serviceErrorMessage, type ServiceErrorCode } from "./service/index.ts";
import { SEND_FAILED_TEXT } from "./sending/index.ts";

const SERVICE_SENTENCES: [ServiceErrorCode, string][] = [
  ["NETWORK", "Pas de connexion au serveur de Hottelune. Vérifiez votre connexion internet et réessayez."],
  ["INVALID", "Certaines informations sont invalides. Vérifiez les noms et les adresses email."],
  ["ORGANIZER_UNKNOWN", "Votre adresse d'organisateur doit être vérifiée à nouveau."],
  ["CODE_INVALID", "Ce code n'est pas le bon. Vérifiez le dernier email reçu."],
  ["CODE_EXPIRED", "Ce code a expiré. Demandez-en un nouveau."],
  [
    "DAILY_LIMIT",
    "Vous avez atteint le nombre d'emails autorisés aujourd'hui. Réessayez demain : le tirage est conservé.",
  ],
  ["GROUP_TOO_BIG", "Ce groupe dépasse le nombre maximal de participants par tirage."],
  ["RESEND_LIMIT", "Cet email a déjà été renvoyé plusieurs fois pour ce tirage."],
  ["RATE_LIMITED", "Trop de demandes en peu de temps. Patientez quelques minutes."],
  [
    "SENDING_PAUSED",
    "L'envoi des emails est momentanément saturé (forte affluence). Réessayez dans quelques heures : rien n'a été perdu.",
  ],
  ["MAIL_FAILED", "Le serveur n'a pas pu envoyer l'email. Réessayez dans un instant."],
  ["SERVER", "Le serveur de Hottelune a rencontré un problème. Réessayez dans un instant."],
];

describe("the sentences shown to the user", () => {
  it.each(SERVICE_SENTENCES)("service refusal %s", (code, sentence) => {
    expect(serviceErrorMessage(new ServiceError(code))).toBe(sentence);
  });

  it("says the daily limit with its figure, and a failure of no known kind as the server's problem", () => {
    expect(serviceErrorMessage(new ServiceError("DAILY_LIMIT", { limit: 50 }))).toBe(
      "Vous avez atteint les 50 emails par jour autorisés par organisateur (pour que l'envoi reste disponible pour tous). Les emails restants pourront partir demain avec « Reprendre l'envoi » : le tirage est conservé.",
    );
    expect(serviceErrorMessage(new Error("boom"))).toBe(
      "Le serveur de Hottelune a rencontré un problème. Réessayez dans un instant.",
    );
    expect(SEND_FAILED_TEXT).toBe("Échec d'envoi");
  });

  it("draw problems", () => {
    expect(DRAW_PROBLEMS).toMatchObject({
      TOO_FEW: "Il faut au moins 3 participants pour garder le secret.",
      TOO_MANY:
        "Un tirage compte au plus 15 participants : retirez-en quelques-uns ou répartissez-les en deux groupes.",
      NO_ORGANIZER: "Indiquez d'abord qui organise (votre nom et votre adresse email).",
      IMPOSSIBLE: "Aucun tirage n'est possible avec ces exclusions : retirez-en une ou ajoutez des participants.",
      // Names the checkbox by the words it shows.
      IMPOSSIBLE_WITH_PREVIOUS:
        "Impossible d'éviter toutes les paires du tirage précédent avec ces exclusions. Décochez « Éviter les paires du tirage précédent » ou retirez une exclusion.",
    });
  });

  it("participant entry messages", () => {
    expect([
      FIRST_NAME_REQUIRED_MESSAGE,
      INVALID_EMAIL_MESSAGE,
      DUPLICATE_EMAIL_MESSAGE,
      FILE_TOO_LARGE_MESSAGE,
    ]).toEqual([
      "Le prénom est requis",
      "Adresse email invalide",
      "Cette adresse est déjà dans le groupe",
      "Fichier trop volumineux (500 Ko maximum).",
    ]);
  });

  it("uses ordinary spaces and the plain apostrophe throughout", () => {
    const all = [
      ...SERVICE_SENTENCES.map(([code]) => serviceErrorMessage(new ServiceError(code))),
      ...Object.values(DRAW_PROBLEMS),
    ];
    for (const sentence of all) expect(sentence).not.toMatch(/[\u00a0\u202f\u2019]/);
  });
});
