// SPDX-License-Identifier: MIT
// The domain: the rules of a draw group, in pure TypeScript with no Vue or browser dependency (it
// imports only the stored shapes' types from ../store/types.ts, the pure conditions of a change
// after the draw from ../store/draw-changes.ts, the generated ../contract and ../plain-object.ts).
// The participant entry rules (entry.ts), adding, editing and importing participants with them (operations.ts), the group
// file (group-file.ts, imported directly by its screens), the limits that the entry rules and the
// screens' fields share (limits.ts), the messages (messages.ts), the search for an assignment
// (engine.ts) and the rules checked before a draw and the draw's record (launch.ts). The stores
// reach the launch rules through a context.
export type { ParticipantListResult, RejectedLine } from "./entry.ts";
export {
  characterCount,
  cleanName,
  displayName,
  exceedsLimits,
  hasInvisibleCharacter,
  hasLoneSurrogate,
  isAddressCharacter,
  isIdentifier,
  isValidEmail,
  isWhiteSpace,
  normalizeGroupName,
  normalizeName,
  parseParticipantList,
  removeInvisibleCharacters,
  trimWhiteSpace,
} from "./entry.ts";
export {
  MAX_BUDGET_LENGTH,
  MAX_EMAIL_LENGTH,
  MAX_GROUP_NAME_LENGTH,
  MAX_HOUSEHOLD_NAME_LENGTH,
  MAX_IMPORT_BYTES,
  MAX_MESSAGE_LENGTH,
  MAX_NAME_LENGTH,
  MAX_ORGANIZER_NAME_LENGTH,
  MAX_PARTICIPANTS,
  MIN_PARTICIPANTS,
  VERIFICATION_CODE_LENGTH,
} from "./limits.ts";
export {
  DUPLICATE_EMAIL_MESSAGE,
  DUPLICATE_NAME_MESSAGE,
  EMAIL_TOO_LONG_MESSAGE,
  FILE_TOO_LARGE_MESSAGE,
  FIRST_NAME_REQUIRED_MESSAGE,
  FIRST_NAME_TOO_LONG_MESSAGE,
  INVALID_EMAIL_MESSAGE,
  LAST_NAME_TOO_LONG_MESSAGE,
} from "./messages.ts";
export type {
  ListImportNumbering,
  ListImportResult,
  ParticipantAdding,
  ParticipantFormCheck,
  ParticipantFormInput,
  ParticipantFormResult,
  ParticipantUpdating,
} from "./operations.ts";
export {
  checkParticipantForm,
  decodeListFile,
  importParticipantList,
  saveParticipantEdit,
  submitParticipantForm,
} from "./operations.ts";
export type { Assignment, Constraints, ForbiddenTest, RandomSource, Structure } from "./engine.ts";
export {
  admits,
  admitsAssignment,
  constraintsOf,
  drawUnder,
  forbiddenOf,
  forcesPair,
  honours,
  findAssignment,
  hasForcedPair,
  makeForbidden,
  MAX_SEARCH_STEPS,
  secureRandom,
  shuffled,
  verifyAssignment,
} from "./engine.ts";

export {
  constraintCheck,
  draw,
  drawInPerson,
  DRAW_PROBLEMS,
  FORCED_PAIR_WARNING,
  inPersonProblem,
  problem,
  workingDepth,
  type DrawProblem,
  type LaunchContext,
} from "./launch.ts";
export {
  buildConstraints,
  chosenDepth,
  constraintsSignature,
  groupConstraints,
  groupRules,
  MAX_AVOID_DEPTH,
  pastDraws,
  type DrawRules,
  type RuledGroup,
  type RuleOverrides,
} from "./rules.ts";
export {
  ESTIMATE_DRAWS,
  exactReceiverOdds,
  GUESS_THRESHOLD,
  GUESSABLE_WARNING,
  guessOdds,
  isGuessable,
  startGuessEstimate,
  type GuessEstimate,
  type GuessOdds,
} from "./privacy.ts";
export type { AllowedTest, ArrivalRule, DrawStructure, Repair, Sliced } from "./after-draw.ts";
export {
  ARRIVAL_CHANGES,
  arrivalRotations,
  keepsRules,
  repairAfterArrival,
  repairAfterDeparture,
  runInSlices,
  runWhole,
  SLICE_MS,
  smallestRepair,
} from "./after-draw.ts";
export type { ChangeProblem, ChangeRules, NewcomerPlace, PlannedChange, SearchRunner } from "./change-draw.ts";
export { CHANGE_PROBLEMS, changeMailCount, changeRules, planArrival, planDeparture } from "./change-draw.ts";
