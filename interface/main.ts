// SPDX-License-Identifier: MIT
// The typeface first, then the theme that names it: "Inter Variable" in its seven Unicode-range
// subsets (the package's index.css), bundled with the build output as separate WOFF2 files.
import "@fontsource-variable/inter/index.css";
import "./screens/theme/index.css";
import { createApp } from "vue";
import App from "./App.vue";

createApp(App).mount("#app");
