// SPDX-License-Identifier: MIT
// The remote service client: every call to the Hottelune service, the organizer's verification
// and the batched sending of the draw e-mails.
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
  resetOrganizerStoreForTests,
  useOrganizerStore,
  type Organizer,
  type OrganizerKeeping,
  type OrganizerStore,
  type PendingRequest,
} from "./organizer.ts";
export {
  BATCH_SIZE,
  resetDispatchControllerForTests,
  SEND_FAILED_TEXT,
  SEND_TIMEOUT_MS,
  useDispatchController,
  type DispatchController,
  type SendProgress,
} from "./dispatch.ts";
