// The page before anything was generated: texts, controls, timing of polls, tooltips, the info
// popover, the drop overlay and the relative addressing under a proxy prefix.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, screenshot, baseUrl, api } from './browser.mjs';

const wikiHost = process.env.PELGRIN_WIKI_HOST || 'wiki.norv.example';
let b;
before(async () => {
  const st = await api('GET', 'api/state');
  assert.equal(st.text, '{"hasSession":false}', 'these tests need a server that never had a session');
  b = await launch();
});
after(async () => { await b?.close(); });

test('without a session the page shows its empty state and polls every 2.5 s', async () => {
  const { page } = b;
  // Page timers only move when the test says so.
  await page.clock.install({ time: new Date('2026-01-01T00:00:00Z') });
  await page.clock.pauseAt(new Date('2026-01-01T00:00:01Z'));
  const polls = [];
  page.on('request', (r) => { if (new URL(r.url()).pathname.endsWith('/api/state')) polls.push(r.url()); });
  await page.goto(baseUrl);
  await page.waitForFunction(() => document.querySelectorAll('#library option').length > 1);

  assert.equal(await page.title(), 'Pelgrin');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.getAttribute('link[rel=icon]', 'href'), 'favicon.svg');
  assert.equal(await page.textContent('#subject-name'), 'no chip loaded');
  assert.equal(await page.textContent('#subject-meta'), '');
  assert.equal(await page.isDisabled('#regen'), true);
  assert.equal(await page.getAttribute('#regen', 'data-tip'),
    'Regenerate: throw away every rendered icon and render them all again from the same STEP. ' +
    'Use this if a render looked wrong or the source changed.');
  assert.equal(await page.isVisible('#progress'), false);
  assert.equal(await page.textContent('#count'), '0 / 0');
  assert.equal(await page.textContent('.empty-title'), 'No chip loaded yet');
  assert.equal(await page.innerHTML('.empty-text'),
    'Drop a STEP file anywhere on this window, click <b>Upload STEP</b>, or pick a library chip.');
  assert.equal(await page.textContent('.prov'),
    'Icons rendered by pelgrin (OCCT via service-cadmorph). Not extracted from the datasheet.');
  assert.equal(await page.isVisible('#drop'), false);
  assert.equal(await page.getAttribute('#file', 'accept'), '.step,.stp,.STEP,.STP');
  assert.equal(await page.isVisible('#file'), false);
  assert.equal((await page.textContent('#upload')).trim(), 'Upload STEP');

  // The picker: the prompt first, chips with both sources marked, chips without a model absent.
  const options = await page.$$eval('#library option', (os) => os.map((o) => [o.value, o.textContent]));
  assert.deepEqual(options[0], ['', 'a library chip…']);
  const byValue = new Map(options.slice(1));
  assert.equal(byValue.get('TESTCHIP'), 'TESTCHIP  (sym+fp)');
  assert.equal(byValue.get('STEPONLY'), 'STEPONLY');
  assert.equal(byValue.has('NOSTEP'), false);

  // Timers are under the test's control: exactly one poll per 2.5 s while idle.
  const first = polls.length;
  assert.ok(first >= 1);
  await page.clock.runFor(2400);
  await page.waitForTimeout(200);
  assert.equal(polls.length, first, 'polled before 2.5 s had passed');
  await page.clock.runFor(150);
  for (let i = 0; i < 40 && polls.length === first; i++) await page.waitForTimeout(50);
  assert.equal(polls.length, first + 1);
  assert.equal(await page.textContent('#subject-name'), 'no chip loaded');
  await screenshot(page, 'empty-state');
});

test('tooltips appear 600 ms after the pointer enters, under the element, and go on scroll', async () => {
  const { page } = b;
  await page.mouse.move(600, 700);
  await page.hover('#upload');
  await page.clock.runFor(590);
  assert.equal(await page.isVisible('#tip'), false);
  await page.clock.runFor(20);
  await page.waitForSelector('#tip.on');
  assert.equal(await page.textContent('#tip'),
    'Pick a STEP (.step / .stp) file from your machine. The server stages it and renders every chip icon it can ' +
    'produce, popping each thumbnail into its dashed box the instant it is ready.');
  const target = await page.locator('#upload').boundingBox();
  const tip = await page.$eval('#tip', (t) => ({ left: parseFloat(t.style.left), top: parseFloat(t.style.top) }));
  assert.ok(Math.abs(tip.left - target.x) < 0.01, `tooltip left ${tip.left}, element left ${target.x}`);
  assert.ok(Math.abs(tip.top - (target.y + target.height + 8)) < 0.01, `tooltip top ${tip.top}`);

  // Leaving hides it; entering another element restarts the delay with its own text.
  await page.hover('#library');
  assert.equal(await page.isVisible('#tip.on'), false);
  await page.clock.runFor(610);
  await page.waitForSelector('#tip.on');
  assert.equal(await page.textContent('#tip'),
    'Pick a chip already in the ferrow library and render its full icon family from the stored STEP.');
  await page.evaluate(() => window.dispatchEvent(new Event('scroll')));
  assert.equal(await page.isVisible('#tip.on'), false);

  // Near the right edge the tooltip is pulled in so that it stays on screen.
  await page.evaluate(() => document.getElementById('progress').removeAttribute('hidden'));
  await page.mouse.move(10, 10);
  await page.hover('#count');
  await page.clock.runFor(610);
  await page.waitForSelector('#tip.on');
  const count = await page.locator('#count').boundingBox();
  assert.ok(count.x > 1280 - 300, 'the counter sits at the right edge');
  assert.equal(await page.$eval('#tip', (t) => parseFloat(t.style.left)), 1280 - 300);
  await page.mouse.move(10, 10);
  await page.evaluate(() => document.getElementById('progress').setAttribute('hidden', ''));
});

test('the info popover opens 600 ms after hovering the brand and closes 220 ms after leaving', async () => {
  const { page } = b;
  await page.mouse.move(600, 700);
  await page.hover('#brand');
  await page.clock.runFor(590);
  assert.equal(await page.isVisible('#popover'), false);
  await page.clock.runFor(20);
  assert.equal(await page.isVisible('#popover'), true);
  const brand = await page.locator('#brand').boundingBox();
  const pop = await page.locator('#popover').boundingBox();
  assert.ok(Math.abs(pop.x - brand.x) < 0.01 && Math.abs(pop.y - (brand.y + brand.height + 8)) < 0.01,
    `popover at ${pop.x},${pop.y}`);
  assert.equal((await page.textContent('.pop-title')).replace(/\s+/g, ' ').trim(), 'Pelgrin v0.6.0');
  assert.equal(await page.textContent('.pop-desc'),
    'Renders the full chip-icon family from a STEP: 3D orientations, transparent icons, name-lasered + vector outlines.');
  const rows = await page.$$eval('.pop-row', (rs) => rs.map((r) => [...r.children].map((c) => c.textContent)));
  assert.deepEqual(rows, [['Engine', 'OCCT via service-cadmorph'], ['Wiki', wikiHost]]);
  const link = await page.$eval('#popover a', (a) => [a.getAttribute('href'), a.target, a.rel]);
  assert.deepEqual(link, [`https://${wikiHost}/norv/norv-pelgrin`, '_blank', 'noopener noreferrer']);
  await screenshot(page, 'info-popover');

  // Moving from the brand into the popover keeps it open; leaving the popover closes it.
  await page.hover('#popover .pop-desc');
  await page.clock.runFor(500);
  assert.equal(await page.isVisible('#popover'), true);
  await page.mouse.move(600, 700);
  await page.clock.runFor(200);
  assert.equal(await page.isVisible('#popover'), true);
  await page.clock.runFor(30);
  assert.equal(await page.isVisible('#popover'), false);
});

test('the drop overlay follows the drag depth, so child elements do not make it flicker', async () => {
  const { page } = b;
  const drag = (type, selector) => page.evaluate(([t, s]) => {
    document.querySelector(s).dispatchEvent(new DragEvent(t, { bubbles: true, cancelable: true, dataTransfer: new DataTransfer() }));
  }, [type, selector]);
  await drag('dragenter', 'main');
  assert.equal(await page.isVisible('#drop'), true);
  assert.equal(await page.textContent('#drop'), 'Drop the STEP file to render');
  await screenshot(page, 'drop-overlay');
  await drag('dragenter', '#upload');
  await drag('dragleave', 'main');
  assert.equal(await page.isVisible('#drop'), true);
  await drag('dragleave', '#upload');
  assert.equal(await page.isVisible('#drop'), false);
  // A drop with no file only resets the overlay; nothing is uploaded.
  await drag('dragenter', 'main');
  await drag('drop', 'main');
  assert.equal(await page.isVisible('#drop'), false);
  await drag('dragenter', 'main');
  assert.equal(await page.isVisible('#drop'), true);
  await drag('dragleave', 'main');
  assert.equal(await page.isVisible('#drop'), false);
  assert.equal((await api('GET', 'api/state')).text, '{"hasSession":false}');
});

test('under a proxy prefix every request of the page stays below that prefix', async () => {
  const { context } = b;
  const page = await context.newPage();
  const urls = [];
  page.on('request', (r) => urls.push(new URL(r.url()).pathname));
  const prefixed = new URL('proxy/4242/', baseUrl).href;
  await page.goto(prefixed);
  await page.waitForFunction(() => document.querySelectorAll('#library option').length > 1);
  const forwarded = page.waitForRequest((r) => r.method() === 'POST' && r.url().endsWith('/console'));
  await page.evaluate(() => console.info('through the proxy'));
  await forwarded;
  const prefix = new URL(prefixed).pathname;
  for (const route of ['api/state', 'api/library', 'console']) assert.ok(urls.includes(prefix + route), route);
  for (const u of urls) assert.ok(u.startsWith(prefix), `${u} left the prefix`);
  await page.close();
});
