// SPDX-License-Identifier: MIT
// Everything that speaks to the remote service. Besides the stateless HTTP client (client.ts)
// this folder holds two application-wide stores with state of their own: the organizer store
// (organizer.ts; its record and token are kept through organizer-keeping.ts and
// organizer-token.ts) and the dispatch controller that sends the draw e-mails in batches
// (dispatch.ts).
export {
  callService,
  DEFAULT_TIMEOUT_MS,
  ERROR_MESSAGES,
  ServiceError,
  serviceErrorMessage,
  type CallOptions,
  type ServiceErrorCode,
} from "./client.ts";
export {
  localOrganizerKeeping,
  ORGANIZER_KEY,
  organizerReady,
  useOrganizerStore,
  type Organizer,
  type OrganizerKeeping,
  type OrganizerStore,
  type PendingRequest,
} from "./organizer.ts";
export {
  BATCH_SIZE,
  SEND_FAILED_TEXT,
  SEND_TIMEOUT_MS,
  useDispatchController,
  type DispatchController,
  type SendProgress,
} from "./dispatch.ts";
