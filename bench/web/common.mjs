// What the screen's benchmarks share: the program of a build folder, Debian's chromium through
// the page's pinned playwright-core, a `serve` of a database on a free loopback port, and the
// median of a list of figures.

import { spawn } from 'node:child_process';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const here = path.dirname(new URL(import.meta.url).pathname);

export const DAY = '2026-03-02';

export const programOf = (build) => path.resolve(build, 'bin/orvo-priority');

export const { chromium } = await import(
  pathToFileURL(path.join(here, '../../web/node_modules/playwright-core/index.mjs')).href
);

// `serve` of `db` on 127.0.0.1 and a port of the system's choice; resolves to its URL and a
// stop (SIGTERM) once the program says where it listens.
export function serve(program, db) {
  const child = spawn(program, ['--db', db, 'serve', '--listen', '127.0.0.1:0'], {
    stdio: ['ignore', 'pipe', 'ignore'],
  });
  return new Promise((resolve) => {
    let out = '';
    child.stdout.on('data', (d) => {
      out += d;
      const m = /listening on (http:\/\/\S+?)\/?\s/.exec(out);
      if (m) resolve({ url: `${m[1]}/`, stop: () => child.kill('SIGTERM') });
    });
  });
}

export const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
