// SPDX-License-Identifier: MIT
// Accessible names of the controls that repeat once per participant: a screen reader lists
// fifteen « Modifier » buttons as fifteen identical ones unless each says whom it acts on.

// French elides "de" before a vowel sound; a leading h is taken as mute, as it is in nearly
// every first name (d'Hugo, d'Hélène).
const ELIDING = /^[aeiouyhàâäéèêëîïôöùûüÿæœ]/iu;

/** "de {name}", elided to "d'{name}" before a vowel or a mute h: « d'Anne Martin », « de Paul ». */
export function ofPerson(name: string): string {
  return ELIDING.test(name) ? `d'${name}` : `de ${name}`;
}
