// The page's modules as the browser loads them: every relative import names a file of web/js
// (the build copies and installs only those), the imports form no cycle (a module's `let`
// export read before its module ran is a ReferenceError, and which one runs first would hang
// on the order of the imports), and the virtual list stays free of what its rows are.
import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const dir = path.join(path.dirname(fileURLToPath(import.meta.url)), '../../web/js');
const modules = new Map(
  fs
    .readdirSync(dir)
    .filter((f) => f.endsWith('.js'))
    .map((f) => {
      const text = fs.readFileSync(path.join(dir, f), 'utf8');
      const imports = [...text.matchAll(/^\s*import\b[^'"]*['"]([^'"]+)['"]/gm)].map((m) => m[1]);
      return [f, { text, imports }];
    }),
);

test('every import of the page names one of its modules, and none comes back to itself', () => {
  for (const [name, { imports }] of modules)
    for (const target of imports) {
      assert.match(target, /^\.\/[\w-]+\.js$/, `${name} imports ${target}: the page loads only its own modules`);
      assert.ok(modules.has(target.slice(2)), `${name} imports ${target}, which is not in web/js`);
    }
  const done = new Set();
  const visit = (name, trail) => {
    assert.ok(!trail.includes(name), `import cycle: ${[...trail, name].join(' -> ')}`);
    if (done.has(name)) return;
    for (const target of modules.get(name).imports) visit(target.slice(2), [...trail, name]);
    done.add(name);
  };
  for (const name of modules.keys()) visit(name, []);
  assert.ok(done.has('main.js'));
});

test('the virtual list imports nothing and names none of the lines\' fields', () => {
  const { text, imports } = modules.get('grid.js');
  assert.deepEqual(imports, []);
  for (const word of [/\bF[A-Z][A-Za-z]+/, /wbinterid/i, /priorit/i, /work.?bill/i])
    assert.doesNotMatch(text, word);
});
