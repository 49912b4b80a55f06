// SPDX-License-Identifier: MIT
// Also lints the whole-application tests in tests/e2e: ESLint leaves out every file above the
// folder of the configuration it found, so `npm run lint` runs a second time from that folder,
// naming this file (see package.json).
import js from "@eslint/js";
import tseslint from "typescript-eslint";
import vue from "eslint-plugin-vue";
import vueAccessibility from "eslint-plugin-vuejs-accessibility";
import vueParser from "vue-eslint-parser";
import globals from "globals";
import prettier from "eslint-config-prettier/flat";

export default tseslint.config(
  { ignores: ["node_modules/**", "dist/**"] },
  js.configs.recommended,
  ...tseslint.configs.recommended,
  ...vue.configs["flat/recommended"],
  ...vueAccessibility.configs["flat/recommended"],
  {
    files: ["**/*.ts", "**/*.vue"],
    languageOptions: {
      parser: vueParser,
      parserOptions: { parser: tseslint.parser, extraFileExtensions: [".vue"], sourceType: "module" },
      globals: { ...globals.browser, ...globals.node },
    },
    rules: {
      // A control inside its label is associated by HTML itself; an id is not needed as well.
      "vuejs-accessibility/label-has-for": ["error", { required: { some: ["nesting", "id"] } }],
    },
  },
  {
    // The scripts the host injects into every document run as classic scripts in the page.
    files: ["host/injected/*.js"],
    languageOptions: { sourceType: "script", globals: { ...globals.browser } },
  },
  // Layout is Prettier's (npm run format, checked by npm run format:check): last, so that it turns
  // off every layout rule above that would fight it.
  prettier,
);
