// SPDX-License-Identifier: MIT
// What assistive technology gets from the real window: axe-core's audit run inside the page,
// elements found by role and accessible name, and readings of names, live regions and focus as a
// screen reader meets them.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";
import { accessibleName, implicitRole } from "../../interface/test-support/accessible.ts";

const here = dirname(fileURLToPath(import.meta.url));
const fromInterface = createRequire(join(here, "..", "..", "interface", "package.json"));
const AXE_SOURCE = readFileSync(fromInterface.resolve("axe-core/axe.min.js"), "utf8");

export interface AxeFinding {
  id: string;
  impact: string | null;
  help: string;
  targets: string[];
}

export interface AxeReport {
  /** Violations of serious or critical impact. */
  grave: AxeFinding[];
  /** How many rules passed: proof that the audit really ran. */
  passed: number;
  /** Content-policy violations raised in the page while the audit ran. */
  policyViolations: string[];
}

/**
 * Runs axe-core on the current document. Its source is handed to WebDriver's Execute Script,
 * which the page's content policy does not govern (a script element would be refused); what axe
 * then does inside the page is watched for policy violations.
 */
export async function audit(browser: WebdriverIO.Browser): Promise<AxeReport> {
  const present = await browser.execute(() => "axe" in window);
  if (!present) await browser.execute(AXE_SOURCE);
  const text = await browser.executeAsync((done: (report: string) => void) => {
    const policyViolations: string[] = [];
    const watch = (event: SecurityPolicyViolationEvent) =>
      policyViolations.push(`${event.violatedDirective} ${event.blockedURI}`);
    document.addEventListener("securitypolicyviolation", watch);
    const axe = (window as unknown as { axe: { run: (context: Document, options: object) => Promise<AxeRun> } }).axe;
    interface AxeRun {
      violations: { id: string; impact: string | null; help: string; nodes: { target: string[] }[] }[];
      passes: unknown[];
    }
    axe.run(document, { resultTypes: ["violations"] }).then(
      (run) => {
        // Policy events are dispatched as tasks: let those of the audit arrive first.
        setTimeout(() => {
          document.removeEventListener("securitypolicyviolation", watch);
          done(
            JSON.stringify({
              grave: run.violations
                .filter((v) => v.impact === "serious" || v.impact === "critical")
                .map((v) => ({
                  id: v.id,
                  impact: v.impact,
                  help: v.help,
                  targets: v.nodes.map((n) => n.target.join(" ")),
                })),
              passed: run.passes.length,
              policyViolations,
            }),
          );
        }, 100);
      },
      (failure: unknown) => done(JSON.stringify({ error: String(failure) })),
    );
  });
  const report = JSON.parse(text) as AxeReport & { error?: string };
  if (report.error) throw new Error(`axe-core failed in the page: ${report.error}`);
  return report;
}

/**
 * A WebdriverIO selector for the first element, in the document or under the element it is
 * chained from, that has `role` and whose accessible name is `name` (spaces squeezed; a regular
 * expression tests the name instead). Elements out of the accessibility tree (aria-hidden, not
 * displayed) are passed over.
 */
export function byRole(role: string, name?: string | RegExp): (scope: HTMLElement) => HTMLElement | undefined {
  const wanted = name === undefined ? "null" : name instanceof RegExp ? name.toString() : JSON.stringify(name);
  // WebdriverIO sends a function selector as its source text: the helpers go in as source too.
  return new Function(`
    const implicitRole = ${implicitRole.toString()};
    const accessibleName = ${accessibleName.toString()};
    const wanted = ${wanted};
    const scope = this instanceof Element ? this : document;
    const shown = (element) => {
      for (let at = element; at; at = at.parentElement) {
        if (at.getAttribute("aria-hidden") === "true" || getComputedStyle(at).display === "none") return false;
      }
      return true;
    };
    for (const element of scope.querySelectorAll("*")) {
      const role = (element.getAttribute("role") ?? "").trim().split(/\\s+/)[0] || implicitRole(element);
      if (role !== ${JSON.stringify(role)} || !shown(element)) continue;
      if (wanted === null) return element;
      const accessible = accessibleName(element);
      if (typeof wanted === "string" ? accessible === wanted : wanted.test(accessible)) return element;
    }
    return undefined;
  `) as (scope: HTMLElement) => HTMLElement | undefined;
}

/** The accessible names that the buttons of the element matching `scope` carry. */
export async function buttonNames(browser: WebdriverIO.Browser, scope: string): Promise<string[]> {
  return browser.execute(
    `const accessibleName = ${accessibleName.toString()};
     return [...document.querySelectorAll(arguments[0] + " button")].map(accessibleName);`,
    scope,
  );
}

/** The texts of the live regions of a role ("status" or "alert") now in the document. */
export async function liveTexts(browser: WebdriverIO.Browser, role: "status" | "alert"): Promise<string[]> {
  return browser.execute(
    (wanted: string) =>
      [...document.querySelectorAll(`[role="${wanted}"]`)].map((e) =>
        (e.textContent ?? "").replace(/\s+/g, " ").trim(),
      ),
    role,
  );
}

/**
 * What has the keyboard focus: its tag, text and accessible name, and the name of the group
 * (role "group") it sits in, empty outside one.
 */
export async function focused(
  browser: WebdriverIO.Browser,
): Promise<{ tag: string; text: string; name: string; group: string }> {
  return browser.execute(
    `const accessibleName = ${accessibleName.toString()};
     const element = document.activeElement;
     const group = element?.closest('[role="group"]');
     return {
       tag: element?.tagName.toLowerCase() ?? "",
       text: (element?.textContent ?? "").replace(/\\s+/g, " ").trim(),
       name: element ? accessibleName(element) : "",
       group: group ? accessibleName(group) : "",
     };`,
  );
}
