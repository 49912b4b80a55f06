// SPDX-License-Identifier: MIT
import "./style.css";
import { PageApi } from "./api.ts";
import { readServedState } from "./card.ts";
import { renderPage } from "./page.ts";

const root = document.getElementById("page");
const pageId = decodeURIComponent(location.pathname.replace(/\/+$/, "").split("/").pop() ?? "");
if (root !== null) {
  void renderPage({
    api: new PageApi(),
    pageId,
    key: location.hash.replace(/^#/, ""),
    served: readServedState(document.getElementById("page-state")?.textContent),
    root,
  });
}
