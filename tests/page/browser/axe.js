// The accessibility rule engine for page tests: axe-core's source to inject into a page, the run
// made there, and what its answer comes to.

import fs from 'node:fs';
import { createRequire } from 'node:module';

const require = createRequire(import.meta.url);

// axe-core's browser bundle, as text to evaluate in the page (CDP and WebDriver evaluation are not
// bound by the page's content-security policy, which forbids inline scripts).
export const AXE_SOURCE = fs.readFileSync(require.resolve('axe-core/axe.min.js'), 'utf8');

// A function body for the page: runs axe over the document once it is defined, resolving to its
// violations as plain data. `rules` switches rules on or off by id ({ 'color-contrast': false }).
// Written as text so that the same run serves Chromium (evaluate) and WebDriver (executeAsyncScript).
export function axeRunScript(rules = {}) {
  const config = JSON.stringify({
    resultTypes: ['violations'],
    rules: Object.fromEntries(Object.entries(rules).map(([id, on]) => [id, { enabled: on }])),
  });
  return `return window.axe.run(document, ${config}).then((r) => r.violations.map((v) => ({
    id: v.id, impact: v.impact, help: v.help,
    nodes: v.nodes.map((n) => ({ target: n.target.join(' '), summary: n.failureSummary,
      data: (n.any.concat(n.all, n.none).find((c) => c.data && c.data.contrastRatio) || {}).data || null })),
  })));`;
}

// The violations whose impact is serious or critical.
export function severe(violations) {
  return violations.filter((v) => v.impact === 'serious' || v.impact === 'critical');
}

// Counts of violations (rules broken) by impact: { critical, serious, moderate, minor }.
export function countByImpact(violations) {
  const counts = { critical: 0, serious: 0, moderate: 0, minor: 0 };
  for (const v of violations) counts[v.impact] = (counts[v.impact] ?? 0) + 1;
  return counts;
}

// A readable account of violations, one line per element, for a failed assertion.
export function describe(violations) {
  return violations
    .flatMap((v) => v.nodes.map((n) => `${v.impact} ${v.id} (${v.help}): ${n.target}`))
    .join('\n');
}
