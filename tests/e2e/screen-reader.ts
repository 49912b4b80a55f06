// SPDX-License-Identifier: MIT
// What assistive technology gets from the real window: axe-core's audit run inside the page, and
// readings of names, live regions and focus as a screen reader meets them.
import { readFileSync } from "node:fs";
import { createRequire } from "node:module";
import { dirname, join } from "node:path";
import { fileURLToPath } from "node:url";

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
                .map((v) => ({ id: v.id, impact: v.impact, help: v.help, targets: v.nodes.map((n) => n.target.join(" ")) })),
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

/** The accessible names that the buttons of the element matching `scope` carry. */
export async function buttonNames(browser: WebdriverIO.Browser, scope: string): Promise<string[]> {
  return browser.execute((selector: string) => {
    const named = (element: Element): string => {
      const label = element.getAttribute("aria-label");
      if (label) return label;
      const parts: string[] = [];
      const walk = (node: Node) => {
        if (node.nodeType === Node.TEXT_NODE) parts.push(node.textContent ?? "");
        else if (node instanceof Element && node.getAttribute("aria-hidden") !== "true") node.childNodes.forEach(walk);
      };
      walk(element);
      return parts.join("").replace(/\s+/g, " ").trim();
    };
    return [...document.querySelectorAll(`${selector} button`)].map(named);
  }, scope);
}

/** The texts of the live regions of a role ("status" or "alert") now in the document. */
export async function liveTexts(browser: WebdriverIO.Browser, role: "status" | "alert"): Promise<string[]> {
  return browser.execute(
    (wanted: string) =>
      [...document.querySelectorAll(`[role="${wanted}"]`)].map((e) => (e.textContent ?? "").replace(/\s+/g, " ").trim()),
    role,
  );
}

/** What has the keyboard focus: its tag, text, accessible name and placeholder. */
export async function focused(
  browser: WebdriverIO.Browser,
): Promise<{ tag: string; text: string; label: string; placeholder: string }> {
  return browser.execute(() => {
    const element = document.activeElement;
    return {
      tag: element?.tagName.toLowerCase() ?? "",
      text: (element?.textContent ?? "").replace(/\s+/g, " ").trim(),
      label: element?.getAttribute("aria-label") ?? "",
      placeholder: element?.getAttribute("placeholder") ?? "",
    };
  });
}
