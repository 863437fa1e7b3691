// A library chip rendered for real through `pelgrin serve` and the fake conversion service (whose
// Z-down sm render fails): the cells go queued → rendering → done, a failed cell explains itself,
// and regenerate rebuilds the grid while the groups the user folded stay folded.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, screenshot, baseUrl, cell, waitForState } from './browser.mjs';

// The size text as the page must write it.
const sizeText = (n) => (n < 1024 ? `${n} B` : `${(n / 1024).toFixed(n < 102400 ? 1 : 0)} KB`);

let b;
let finished;
before(async () => { b = await launch(); });
after(async () => { await b?.close(); });

const caption = (page, id) => cell(page, id).evaluate((c) => ({
  file: c.querySelector('.fname')?.textContent,
  format: c.querySelector('.meta b')?.textContent,
  dims: c.querySelector('.meta .dims')?.textContent,
  size: c.querySelector('.meta .sz')?.textContent,
  pill: c.querySelector('.pill')?.textContent,
  src: c.querySelector('img')?.getAttribute('src'),
}));

const settled = (page) => page.waitForFunction(
  () => document.getElementById('count').textContent.endsWith('  done'), null, { timeout: 10000 });

test('a library pick shows queued cells, then rendering ones, then every image with its facts', async () => {
  const { page } = b;
  await page.goto(baseUrl);
  await page.waitForSelector('#library option[value="TESTCHIP"]', { state: 'attached' });
  // Record every look each cell takes on its way.
  await page.evaluate(() => {
    window.looks = {};
    new MutationObserver(() => {
      for (const c of document.querySelectorAll('.cell')) {
        const look = /st-(\w+)/.exec(c.querySelector('.box').className)[1];
        const seq = (window.looks[c.dataset.id] ??= []);
        if (seq[seq.length - 1] !== look) seq.push(look);
      }
    }).observe(document.getElementById('area'), { subtree: true, childList: true, attributes: true });
  });

  const request = page.waitForRequest((r) => r.url().endsWith('/api/generate'));
  await page.selectOption('#library', 'TESTCHIP');
  const sent = await request;
  assert.equal(sent.method(), 'POST');
  assert.equal(sent.headers()['content-type'], 'application/json');
  assert.deepEqual(JSON.parse(sent.postData()), { mpn: 'TESTCHIP' });
  assert.equal((await sent.response()).status(), 200);

  finished = await waitForState((s) => s.hasSession && s.name === 'TESTCHIP' && !s.running, 60000);
  await settled(page);
  const bySlot = new Map(finished.slots.map((s) => [s.id, s]));
  const renderable = finished.slots.filter((s) => s.status !== 'skipped').length;
  assert.equal(await page.textContent('#subject-name'), 'TESTCHIP');
  assert.equal(await page.textContent('#subject-meta'), `${finished.done} / ${renderable} icons · done`);
  assert.equal(await page.textContent('#count'), `${finished.done} / ${renderable}  done`);
  assert.equal(await page.inputValue('#library'), '');

  const looks = await page.evaluate(() => window.looks);
  assert.equal(looks['3d-xDown-lg'][0], 'pending', 'the last job was shown queued first');
  assert.equal(looks['3d-xDown-lg'].at(-1), 'done');
  assert.ok(Object.values(looks).some((seq) => seq.join() === 'pending,rendering,done'),
    `no cell was seen queued, rendering and done: ${JSON.stringify(looks)}`);

  const icon = bySlot.get('icon-asIs');
  const shaded = bySlot.get('3d-asIs-md');
  assert.deepEqual(await caption(page, 'icon-asIs'), {
    file: 'TESTCHIP-3d-iso-icon.png', format: 'PNG', dims: '320×240', size: sizeText(icon.sizeBytes),
    pill: 'transparent', src: `thumb/TESTCHIP-3d-iso-icon.png?s=${finished.started}`,
  });
  assert.deepEqual(await caption(page, '3d-asIs-md'), {
    file: 'TESTCHIP-3d-iso.png', format: 'PNG', dims: '320×240', size: sizeText(shaded.sizeBytes),
    pill: shaded.transparent ? 'transparent' : 'opaque', src: `thumb/TESTCHIP-3d-iso.png?s=${finished.started}`,
  });
  assert.equal((await caption(page, '3d-yUp-sm')).dims, '160×120');
  assert.equal((await caption(page, '3d-xDown-lg')).dims, '800×600');
  assert.match(await cell(page, 'icon-asIs').locator('.box').getAttribute('class'), /\bchecker\b/);
  await page.waitForFunction(() => {
    const img = document.querySelector('.cell[data-id="icon-asIs"] img');
    return img.complete && img.naturalWidth === 320 && img.naturalHeight === 240;
  });

  // Every finished image sits on the backdrop its facts ask for.
  const boxes = await page.$$eval('.cell', (cs) => Object.fromEntries(cs.map((c) => [c.dataset.id, c.querySelector('.box').className])));
  for (const s of finished.slots.filter((x) => x.status === 'done')) {
    const want = s.lightTile ? 'box st-done light' : s.transparent ? 'box st-done checker' : 'box st-done';
    assert.equal(boxes[s.id], want, s.id);
  }

  // The groups follow the state; the variant groups, when the worker made any, start folded.
  const groups = await page.$$eval('.group', (gs) => gs.map((g) => [g.dataset.group, g.classList.contains('collapsed')]));
  const expected = [...new Set(finished.slots.map((s) => s.group))].map((g) => [g, /outline|name-lasered/i.test(g)]);
  assert.deepEqual(groups, expected);
  assert.equal(groups[0][0], 'Chip as-is');
  await screenshot(page, 'library-pick');
});

test('a failed render shows "failed" with the error as its tooltip', async () => {
  const { page } = b;
  const failed = finished.slots.find((s) => s.id === '3d-zDown-sm');
  assert.equal(failed.status, 'failed');
  assert.equal(failed.error, '3D render TESTCHIP (zDown/sm)');
  const box = cell(page, '3d-zDown-sm').locator('.box');
  assert.equal((await box.textContent()).trim(), 'failed');
  assert.equal(await cell(page, '3d-zDown-sm').locator('.cap').textContent(), 'shaded · sm');
  await box.hover();
  await page.waitForSelector('#tip.on', { timeout: 3000 });
  assert.equal(await page.textContent('#tip'), failed.error);
  await screenshot(page, 'failed-tooltip');
  await page.mouse.move(5, 5);
});

test('regenerate rebuilds the grid with fresh images; folded groups stay folded', async () => {
  const { page } = b;
  await page.click('.group[data-group="Chip Y-up"] .ghead');
  const variantGroups = await page.$$eval('.group.collapsed', (gs) => gs.map((g) => g.dataset.group).filter((g) => g !== 'Chip Y-up'));
  for (const g of variantGroups) await page.click(`.group[data-group="${g}"] .ghead`);
  await page.evaluate(() => document.querySelectorAll('.cell').forEach((c) => { c.dataset.old = '1'; }));

  // A new start stamp needs a new second.
  while (Math.floor(Date.now() / 1000) <= finished.started) await page.waitForTimeout(100);
  const thumbs = [];
  page.on('request', (r) => { if (r.url().includes('/thumb/')) thumbs.push(new URL(r.url())); });
  const answered = page.waitForResponse((r) => r.url().endsWith('/api/regenerate'));
  assert.equal(await page.isEnabled('#regen'), true);
  await page.click('#regen');
  assert.equal((await answered).status(), 200);
  await page.waitForFunction(() => !document.querySelector('.cell[data-old]'), null, { timeout: 5000 });
  assert.notEqual(await page.textContent('#count'), '', 'counter stays');

  const again = await waitForState((s) => s.hasSession && !s.running && s.started > finished.started, 60000);
  await settled(page);
  assert.equal(await page.textContent('#subject-name'), 'TESTCHIP');
  assert.equal(await page.$eval('.group[data-group="Chip Y-up"]', (g) => g.classList.contains('collapsed')), true);
  assert.equal(await page.isVisible('.cell[data-id="3d-yUp-md"]'), false);
  for (const g of variantGroups) {
    assert.equal(await page.$eval(`.group[data-group="${g}"]`, (e) => e.classList.contains('collapsed')), false, g);
  }
  const srcs = await page.$$eval('.box img', (is) => is.map((i) => i.getAttribute('src')));
  assert.ok(srcs.length > 0);
  for (const src of srcs) assert.ok(src.endsWith(`?s=${again.started}`), src);
  await page.waitForFunction(() => document.querySelector('.cell[data-id="icon-asIs"] img')?.complete);
  assert.ok(thumbs.some((u) => u.pathname.endsWith('/thumb/TESTCHIP-3d-iso-icon.png') && u.search === `?s=${again.started}`));
  await screenshot(page, 'regenerated');
});
