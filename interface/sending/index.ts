// SPDX-License-Identifier: MIT
// The dispatch controller: it launches a draw through the domain's rules, stores it with the
// group and sends its e-mails through the service client in batches; refreshReceipts brings the
// service's receipts of a draw into its group; pages.ts makes and seals the participants' pages
// that go with the e-mails, closes them and replaces their links. It ties the store, the domain,
// the service client and the host together; the screens use it, and nothing below the screens
// imports it. It may import Vue, the contract, the domain, the host, the service, the store, the
// root helpers, and the sealing of the participant's page (service/page/src/sealed.ts).
export {
  BATCH_SIZE,
  SEND_FAILED_TEXT,
  SEND_TIMEOUT_MS,
  useDispatchController,
  type DispatchController,
  type SendProgress,
} from "./dispatch.ts";
export { refreshReceipts, type ReceiptsRefresh } from "./receipts.ts";
export {
  closeDrawAndPages,
  flushRetirements,
  notifyUntil,
  pageCard,
  planPages,
  replacePageLink,
  sealCard,
  type PageCard,
} from "./pages.ts";
