// Prints one table from the JSON files that `make bench` leaves in bench-results/.
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const dir = process.argv[2] ?? 'bench-results';
const unitScale = { ns: 1, us: 1e3, ms: 1e6, s: 1e9 };

function formatTime(ns) {
  if (ns >= 1e6) return `${(ns / 1e6).toFixed(2)} ms`;
  if (ns >= 1e3) return `${(ns / 1e3).toFixed(2)} µs`;
  return `${ns.toFixed(1)} ns`;
}

const rows = [];
for (const file of readdirSync(dir).filter((f) => f.endsWith('.json')).sort()) {
  const report = JSON.parse(readFileSync(join(dir, file), 'utf8'));
  for (const b of report.benchmarks ?? []) {
    if (b.run_type === 'aggregate' && b.aggregate_name !== 'median') continue;
    const ns = b.real_time * (unitScale[b.time_unit] ?? 1);
    const skip = new Set(['name', 'run_name', 'run_type', 'repetitions', 'repetition_index', 'threads',
      'iterations', 'real_time', 'cpu_time', 'time_unit', 'family_index', 'per_family_instance_index',
      'aggregate_name', 'aggregate_unit', 'label', 'error_occurred', 'error_message']);
    const counters = Object.entries(b)
      .filter(([k, v]) => !skip.has(k) && typeof v === 'number')
      .map(([k, v]) => `${k}=${Number.isInteger(v) ? v : v.toPrecision(4)}`)
      .join(' ');
    // A benchmark that stopped on an error measured nothing: say so instead of a time.
    if (b.error_occurred) rows.push([file.replace(/\.json$/, ''), b.name, 'error', b.error_message ?? '']);
    else rows.push([file.replace(/\.json$/, ''), b.name, formatTime(ns), counters]);
  }
}

const widths = [0, 1, 2].map((i) => Math.max(...rows.map((r) => r[i].length), 8));
const line = (r) => r.map((c, i) => (i < 3 ? c.padEnd(widths[i]) : c)).join('  ');
console.log(line(['suite', 'benchmark', 'time', 'counters']));
console.log(line(['-'.repeat(widths[0]), '-'.repeat(widths[1]), '-'.repeat(widths[2]), '--------']));
for (const r of rows) console.log(line(r));
