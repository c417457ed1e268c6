// The same measurement as url_bench with Node.js's built-in URL: best of three runs, URLs per
// second, for every input and for the inputs that are URLs; each parse reads href. Then the
// best of three parses of one URL whose host has many non-ASCII labels, at growing sizes.
// Usage: node node_url_bench.js urltestdata.json [seconds per measurement]
'use strict';
const fs = require('fs');

const data = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const seconds = Number(process.argv[3] || 1);
const all = [];
const valid = [];
for (const test of data) {
  if (typeof test !== 'object') continue;
  const c = { input: test.input, base: typeof test.base === 'string' ? test.base : undefined };
  all.push(c);
  if (!test.failure) valid.push(c);
}

function parseAll(cases) {
  let total = 0;
  for (const c of cases) {
    try {
      total += new URL(c.input, c.base).href.length;
    } catch {
      total += 1;
    }
  }
  return total;
}

function measure(cases) {
  let best = 0;
  let sink = 0;
  for (let run = 0; run < 3; run++) {
    let parsed = 0;
    const start = process.hrtime.bigint();
    let elapsed = 0;
    do {
      sink += parseAll(cases);
      parsed += cases.length;
      elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    } while (elapsed < seconds);
    best = Math.max(best, parsed / elapsed);
  }
  if (sink === 42) console.log('');
  return best;
}

for (let i = 0; i < 20; i++) parseAll(all);  // warm up the JIT
console.log(`all ${all.length} ${measure(all).toFixed(0)}`);
console.log(`valid ${valid.length} ${measure(valid).toFixed(0)}`);

for (const labels of [10000, 100000, 400000]) {
  const input = 'http://' + '\u00e9.'.repeat(labels) + 'x/';
  let best = Infinity;
  for (let run = 0; run < 3; run++) {
    const start = process.hrtime.bigint();
    const url = new URL(input);
    const elapsed = Number(process.hrtime.bigint() - start) / 1e9;
    if (url.hostname.length !== 8 * labels + 1) throw new Error(`a host of ${labels} labels`);
    best = Math.min(best, elapsed);
  }
  console.log(`labels ${labels} ${best.toFixed(4)}`);
}
