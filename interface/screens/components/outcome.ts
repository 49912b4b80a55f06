// SPDX-License-Identifier: MIT
// What an action says under its button once done: a status when it went well, an alert when it
// failed (ResultMessage.vue shows it).
import { HostServices, failureText } from "../../host/index.ts";

export interface Outcome {
  ok: boolean;
  text: string;
}

/**
 * Saves `file.text` through the system's save dialog (see HostServices.exportFile) and says how it
 * went, in the words `say` gives: null when the user cancelled.
 */
export async function exportWithOutcome(
  file: { name: string; text: string; title: string },
  say: { saved: (name: string) => string; failed: (why: string) => string },
): Promise<Outcome | null> {
  try {
    const saved = await HostServices.exportFile(file.name, file.text, file.title);
    return saved === null ? null : { ok: true, text: say.saved(saved) };
  } catch (failure) {
    return { ok: false, text: say.failed(failureText(failure)) };
  }
}
