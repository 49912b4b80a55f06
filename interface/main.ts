// SPDX-License-Identifier: MIT
// The typeface first, then the theme that names it: "Inter Variable" in its seven Unicode-range
// subsets (the package's index.css), bundled with the build output as separate WOFF2 files.
import "@fontsource-variable/inter/index.css";
import "./screens/theme/index.css";
import { createApp } from "vue";
import App from "./App.vue";
import { hostMirror, insideHost, startSavedCopy } from "./host/index.ts";
import { createAppRouter } from "./screens/router.ts";
import { organizerReady } from "./service/index.ts";
import { Persistence, providePersistence } from "./store/index.ts";

// The one persistence facility, with the host's durable copy as its mirror inside the host and
// none in a plain browser. Importing the modules above created nothing; every store opens its
// values through this one.
const persistence = providePersistence(new Persistence(insideHost() ? hostMirror() : null));
const router = createAppRouter();
const app = createApp(App).use(router);
// Mounting once the first address is resolved draws the right screen (or the not-found page)
// from the start, without a flash of the shell; and once the organizer's token has come back
// from the host's credential store (a bounded wait), so that a verified organizer is never shown
// the "Qui organise ?" card for a moment. The host's durable copy is read first, so that the
// stores start from it when local storage lost their data.
void startSavedCopy(persistence)
  .then(() => Promise.all([router.isReady(), organizerReady()]))
  .then(() => app.mount("#app"));
