// The page forwards its console, its uncaught errors and its unhandled rejections to the server,
// which hands them back on GET console.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, baseUrl, api } from './browser.mjs';

let b;
before(async () => {
  b = await launch();
  await b.page.goto(baseUrl);
});
after(async () => { await b?.close(); });

async function linesAfter(mark, count) {
  for (let i = 0; i < 100; i++) {
    const lines = (await api('GET', 'console')).json.lines;
    const at = lines.lastIndexOf(mark);
    if (at >= 0 && lines.length - at - 1 >= count) return lines.slice(at + 1, at + 1 + count);
    await new Promise((r) => setTimeout(r, 50));
  }
  throw new Error(`the server never got ${count} lines after ${mark}`);
}

test('console calls reach the server, each argument as text or JSON', async () => {
  const { page } = b;
  const mark = `mark ${Date.now()}`;
  await page.evaluate((m) => console.log(m), mark);
  await linesAfter(`[log] ${mark}`, 0);
  await page.evaluate(() => {
    console.log('plain', 42, { a: [1, 'x'] }, null, true);
    console.warn('careful', undefined);
    console.error('broke', new TypeError('bad thing'));
    const loop = {};
    loop.self = loop;
    console.info('cyclic', loop);
  });
  // Each call is its own request, so only the set of lines is certain, not their order.
  assert.deepEqual((await linesAfter(`[log] ${mark}`, 4)).sort(), [
    '[log] plain 42 {"a":[1,"x"]} null true',
    '[warn] careful undefined',
    '[error] broke TypeError: bad thing',
    '[info] cyclic [object Object]',
  ].sort());
});

test('uncaught errors and unhandled rejections are forwarded too', async () => {
  const { page } = b;
  const mark = `mark ${Date.now()}`;
  await page.evaluate((m) => console.log(m), mark);
  await linesAfter(`[log] ${mark}`, 0);
  await page.route('**/boom.js', (r) => r.fulfill({ contentType: 'text/javascript', body: '\n\nthrow new Error("boom");\n' }));
  await page.addScriptTag({ url: 'boom.js' }).catch(() => {});
  const [thrown] = await linesAfter(`[log] ${mark}`, 1);
  assert.equal(thrown, `[onerror] Uncaught Error: boom @ ${baseUrl}boom.js:3`);
  await page.evaluate(() => { Promise.reject(new Error('nobody waits')); });
  const [, rejected] = await linesAfter(`[log] ${mark}`, 2);
  assert.equal(rejected, '[rejection] Error: nobody waits');
});
