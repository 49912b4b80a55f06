// SPDX-License-Identifier: MIT
// The French messages of the participant entry rules, shown in place by the group screen.
import { MAX_EMAIL_LENGTH, MAX_NAME_LENGTH } from "./limits.ts";

export const FIRST_NAME_REQUIRED_MESSAGE = "Le prénom est requis";
export const INVALID_EMAIL_MESSAGE = "Adresse email invalide";
export const DUPLICATE_EMAIL_MESSAGE = "Cette adresse est déjà dans le groupe";
/** In a group drawn on this computer, where each participant finds their name in a list. */
export const DUPLICATE_NAME_MESSAGE = "Ce nom est déjà dans le groupe";
export const FILE_TOO_LARGE_MESSAGE = "Fichier trop volumineux (500 Ko maximum).";
export const FIRST_NAME_TOO_LONG_MESSAGE = `Le prénom ne peut dépasser ${MAX_NAME_LENGTH} caractères`;
export const LAST_NAME_TOO_LONG_MESSAGE = `Le nom ne peut dépasser ${MAX_NAME_LENGTH} caractères`;
export const EMAIL_TOO_LONG_MESSAGE = `L'adresse email ne peut dépasser ${MAX_EMAIL_LENGTH} caractères`;
