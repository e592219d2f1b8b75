// Pages of other sites in a real browser, trying to write through the service without --users.
// A page may send a POST anywhere with fetch's no-cors mode and a body of its choosing; the
// service refuses it before reading the body (another site, a text/plain body), and the body
// here holds an HTTP request of its own that must never be read as the connection's next one.
// A server that reads the head through a buffer of 4 KiB and then drops that buffer would take
// the request that starts at the buffer's end: the page does not know where that is (it does
// not see the browser's headers), so it tries every offset a head of 400 to 1,000 bytes gives.
import assert from 'node:assert/strict';
import http from 'node:http';
import { after, before, test } from 'node:test';
import { DAY } from './fixture.mjs';
import { launch, makeDatabase, serve, storedPriorities } from './harness.mjs';

let browser;
let server;
let db;
let hostile;

before(async () => {
  ({ db } = makeDatabase());
  server = await serve(db);
  browser = await launch();
  hostile = http.createServer((req, res) => {
    res.writeHead(200, { 'Content-Type': 'text/html; charset=utf-8' });
    res.end('<!DOCTYPE html><title>elsewhere</title>');
  });
  await new Promise((resolve) => hostile.listen(0, '127.0.0.1', resolve));
});

after(async () => {
  await browser?.close();
  await server?.stop();
  hostile?.close();
});

// The page at `origin` sends no-cors POSTs whose bodies hold a write of `line`, one for each
// head length it guesses; resolves to the number sent.
async function smuggle(origin, line) {
  const context = await browser.newContext();
  try {
    const page = await context.newPage();
    await page.goto(`${origin}/`);
    return await page.evaluate(
      async ({ url, host, line }) => {
        const body = JSON.stringify({ lines: [line] });
        const inner =
          `POST /api/priorities HTTP/1.1\r\nHost: ${host}\r\n` +
          `Content-Type: application/json\r\nContent-Length: ${body.length}\r\n\r\n${body}`;
        let sent = 0;
        for (let head = 400; head < 1000; head++) {
          const padded = 'x'.repeat(4096 - head) + inner;
          try {
            await fetch(`${url}api/priorities`, { method: 'POST', mode: 'no-cors', body: padded });
            sent += 1;
          } catch {
            // a connection the service ended counts as sent too: its bytes went out
            sent += 1;
          }
        }
        return sent;
      },
      { url: server.url, host: new URL(server.url).host, line },
    );
  } finally {
    await context.close();
  }
}

test("another site's page cannot write through a refused request's body", async () => {
  const stored = storedPriorities(db, DAY);
  const [id, priority] = [...stored][0];
  const port = hostile.address().port;
  const cases = [
    { name: 'another site (localhost)', origin: `http://localhost:${port}` },
    { name: 'another port of this address', origin: `http://127.0.0.1:${port}` },
  ];
  for (const c of cases) {
    const sent = await smuggle(c.origin, { FWBInterID: id, FPriority: priority + 9 });
    assert.equal(sent, 600, c.name);
    assert.deepEqual(storedPriorities(db, DAY), stored, c.name);
  }
});
