// SPDX-License-Identifier: MIT
// The probability of guessing a receiver under a group's rules, worked out off the typing path:
// in slices of a few milliseconds, each in its own task, so that a key pressed meanwhile is
// handled between two slices; and kept by the rules' signature, so that an edit that changes no
// rule (a budget, a message) costs nothing.
import { computed, onScopeDispose, ref, watch, type Ref } from "vue";
import {
  constraintsSignature,
  groupConstraints,
  MAX_PARTICIPANTS,
  MIN_PARTICIPANTS,
  startGuessEstimate,
  type GuessOdds,
} from "../../domain/index.ts";
import type { Group } from "../../store/index.ts";

/** Longest slice of work between two tasks, in milliseconds. */
export const GUESS_SLICE_MS = 8;

// Answers already known, by signature; small, the oldest forgotten first.
const known = new Map<string, GuessOdds>();
const KNOWN_MAX = 64;

function remember(signature: string, odds: GuessOdds): void {
  known.set(signature, odds);
  if (known.size > KNOWN_MAX) known.delete(known.keys().next().value!);
}

/**
 * The guess odds of the group's next draw, null while they are being worked out, and for a group
 * that has a draw or a size a draw refuses.
 */
export function useGuessOdds(group: () => Group): Ref<GuessOdds | null> {
  const odds = ref<GuessOdds | null>(null);
  const target = computed(() => {
    const current = group();
    const count = current.participants.length;
    if (current.draw !== null || count < MIN_PARTICIPANTS || count > MAX_PARTICIPANTS) return null;
    const constraints = groupConstraints(current);
    return { constraints, signature: constraintsSignature(constraints) };
  });
  let timer: ReturnType<typeof setTimeout> | undefined;
  const stop = () => {
    if (timer !== undefined) clearTimeout(timer);
    timer = undefined;
  };
  watch(
    () => target.value?.signature ?? null,
    () => {
      stop();
      const work = target.value;
      if (work === null) {
        odds.value = null;
        return;
      }
      const cached = known.get(work.signature);
      if (cached !== undefined) {
        odds.value = cached;
        return;
      }
      odds.value = null;
      const estimate = startGuessEstimate(work.constraints);
      const slice = () => {
        timer = undefined;
        if (!estimate.step(GUESS_SLICE_MS)) {
          timer = setTimeout(slice, 0);
          return;
        }
        remember(work.signature, estimate.result!);
        odds.value = estimate.result;
      };
      timer = setTimeout(slice, 0);
    },
    { immediate: true },
  );
  onScopeDispose(stop);
  return odds;
}
