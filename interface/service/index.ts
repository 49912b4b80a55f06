// SPDX-License-Identifier: MIT
// Everything that speaks to the remote service. Besides the stateless HTTP client (client.ts)
// this folder holds the organizer store, an application-wide store with state of its own
// (organizer.ts; its record and token are kept through organizer-keeping.ts and
// organizer-token.ts). The sending of the draw e-mails, which ties this folder to the groups and
// the draw, lives in ../sending. It may import Vue, the contract, the host, the store, config.ts
// and the root helpers; never the sending or the screens.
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
  lacksPages,
  pageLink,
  PAGES_REPLACE_PATH,
  PAGES_RETIRE_PATH,
  replacePage,
  retirePages,
  type DrawSendItemWithPage,
  type DrawSendPage,
  type PagesReplaceRequest,
  type PagesRetireRequest,
} from "./pages.ts";
