// How the page draws a state document: cell looks per status, captions, size texts, counters,
// groups and their collapse memory, escaping, and polls that leave unchanged cells alone. The
// state documents are served by the test, so every case is exact and quick.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, screenshot, baseUrl, cell } from './browser.mjs';
import { slot, doneSlot, stateDoc, serveState, STARTED } from './state_fixtures.mjs';

let b;
before(async () => { b = await launch(); });
after(async () => { await b?.close(); });

async function openWith(doc) {
  const page = await b.context.newPage();
  const holder = { doc };
  const seen = await serveState(page, holder);
  await page.goto(baseUrl);
  await page.waitForSelector('.cell');
  return { page, holder, seen };
}

const boxOf = (page, id) => cell(page, id).locator('.box');

test('each status has its own box, tooltip and caption', async () => {
  const hostile = '<b>"x" & y</b>';
  const slots = [
    slot('p', 'Chip As-is', { label: 'transparent icon' }),
    slot('r', 'Chip As-is', { status: 'rendering', label: 'shaded · md' }),
    doneSlot('d', 'Chip As-is', 'FAKE 3d#iso?.png', { label: 'shaded · sm', sizeBytes: 1536, transparent: true }),
    doneSlot('o', 'Chip As-is', 'FAKE-opaque.png', { label: 'opaque one', width: 800, height: 600 }),
    slot('f', 'Chip Z-down', { status: 'failed', label: 'shaded · lg', error: `3D render FAKE (zDown/lg) ${hostile}` }),
    slot('f0', 'Chip Z-down', { status: 'failed', label: 'no reason' }),
    slot('s', 'Chip Z-down', { status: 'skipped', label: 'skipped one', error: 'no .step in the source' }),
    slot('s0', 'Chip Z-down', { status: 'skipped', label: 'skipped bare' }),
    slot('nofile', 'Chip Z-down', { status: 'done', label: 'done without file' }),
    slot('esc', 'Chip Z-down', { label: hostile }),
    doneSlot('svg', 'Vector outlines', 'FAKE-3d-outline-top.svg', {
      kind: 'outline', label: 'top', format: 'SVG', width: null, height: null, sizeBytes: 200,
      transparent: true, lightTile: true,
    }),
  ];
  const { page } = await openWith(stateDoc(slots));
  await page.click('.group[data-group="Vector outlines"] .ghead');

  const cases = [
    // id, classes the box must have, box text, box tooltip, caption text
    ['p', ['st-pending'], 'queued', null, 'transparent icon'],
    ['r', ['st-rendering'], 'rendering…', null, 'shaded · md'],
    ['f', ['st-failed'], 'failed', `3D render FAKE (zDown/lg) ${hostile}`, 'shaded · lg'],
    ['f0', ['st-failed'], 'failed', 'render failed', 'no reason'],
    ['s', ['st-skipped'], 'n/a', 'no .step in the source', 'skipped one'],
    ['s0', ['st-skipped'], 'n/a', 'not available', 'skipped bare'],
    ['nofile', ['st-pending'], 'queued', null, 'done without file'],
    ['esc', ['st-pending'], 'queued', null, hostile],
  ];
  for (const [id, classes, text, tip, caption] of cases) {
    const box = boxOf(page, id);
    const cls = (await box.getAttribute('class')).split(' ');
    for (const c of classes) assert.ok(cls.includes(c), `${id}: ${cls} lacks ${c}`);
    assert.equal((await box.textContent()).trim(), text, id);
    assert.equal(await box.getAttribute('data-tip'), tip, id);
    assert.equal(await cell(page, id).locator('.cap').textContent(), caption, id);
  }
  assert.equal(await cell(page, 'esc').locator('.cap *:not(.label)').count(), 0, 'markup in a label became elements');
  assert.equal(await boxOf(page, 'r').locator('.spin').count(), 1);
  assert.equal(await boxOf(page, 's').evaluate((e) => getComputedStyle(e).opacity), '0.55');

  // A failed box shows its error, markup and all, as its tooltip.
  await boxOf(page, 'f').hover();
  await page.waitForSelector('#tip.on');
  assert.equal(await page.textContent('#tip'), `3D render FAKE (zDown/lg) ${hostile}`);

  // Done cells: the image under a cache-busting URL, then the file name and the meta line.
  const img = boxOf(page, 'd').locator('img');
  assert.equal(await img.getAttribute('src'), `thumb/FAKE%203d%23iso%3F.png?s=${STARTED}`);
  assert.equal(await img.getAttribute('alt'), 'shaded · sm');
  assert.equal(await img.getAttribute('loading'), 'lazy');
  const caption = async (id) => cell(page, id).evaluate((c) => ({
    file: c.querySelector('.fname').textContent,
    tip: c.querySelector('.fname').getAttribute('data-tip'),
    format: c.querySelector('.meta b').textContent,
    meta: c.querySelector('.meta').textContent,
    pill: c.querySelector('.pill').className,
    box: c.querySelector('.box').className,
  }));
  assert.deepEqual(await caption('d'), {
    file: 'FAKE 3d#iso?.png', tip: 'FAKE 3d#iso?.png', format: 'PNG', meta: 'PNG·320×240·1.5 KBtransparent',
    pill: 'pill transparent', box: 'box st-done checker',
  });
  assert.deepEqual(await caption('o'), {
    file: 'FAKE-opaque.png', tip: 'FAKE-opaque.png', format: 'PNG', meta: 'PNG·800×600·2.0 KBopaque',
    pill: 'pill opaque', box: 'box st-done',
  });
  // Line art on the light tile: a vector without pixel size.
  assert.deepEqual(await caption('svg'), {
    file: 'FAKE-3d-outline-top.svg', tip: 'FAKE-3d-outline-top.svg', format: 'SVG', meta: 'SVG·vector·200 Btransparent',
    pill: 'pill transparent', box: 'box st-done light',
  });
  const looks = await page.evaluate(() => {
    const style = (id) => getComputedStyle(document.querySelector(`.cell[data-id="${id}"] .box`));
    return { light: [style('svg').backgroundColor, style('svg').paddingTop], checker: style('d').backgroundImage };
  });
  assert.deepEqual(looks.light, ['rgb(233, 237, 242)', '8px']);
  assert.match(looks.checker, /rgb\(22, 27, 34\).*rgb\(10, 14, 20\)/);
  await page.mouse.move(5, 5);
  await screenshot(page, 'cell-looks');
  await page.close();
});

test('sizes are written in bytes below 1 KB and in KB with one decimal below 100 KB', async () => {
  const sizes = [
    [null, ''], [0, '0 B'], [1023, '1023 B'], [1024, '1.0 KB'], [1536, '1.5 KB'], [102399, '100.0 KB'],
    [102400, '100 KB'], [200 * 1024, '200 KB'], [5 * 1024 * 1024 + 700, '5121 KB'],
  ];
  const slots = sizes.map(([n], i) => doneSlot(`s${i}`, 'Sizes', `f${i}.png`, { sizeBytes: n }));
  const { page } = await openWith(stateDoc(slots));
  const shown = await page.$$eval('.cell .sz', (e) => e.map((x) => x.textContent));
  assert.deepEqual(shown, sizes.map(([, text]) => text));
  await page.close();
});

test('the header and the progress group count renderable slots only', async () => {
  const mixed = [doneSlot('a', 'G', 'a.png'), doneSlot('b', 'G', 'b.png'), slot('c', 'G'),
    slot('d', 'G', { status: 'skipped' })];
  const skipped = [slot('a', 'G', { status: 'skipped' }), slot('b', 'G', { status: 'skipped' })];
  const cases = [
    // state fields, subject, subject meta, counter, fill width
    [{ slots: mixed, source: 'upload', name: 'my_part' }, 'my_part (uploaded)', '2 / 3 icons', '2 / 3', 2 / 3],
    [{ slots: mixed, running: false }, 'FAKECHIP', '2 / 3 icons · done', '2 / 3  done', 2 / 3],
    [{ slots: skipped, running: false, started: STARTED + 1 }, 'FAKECHIP', '0 / 0 icons · done', '0 / 0  done', 0],
  ];
  const { page, holder } = await openWith(stateDoc(mixed));
  for (const [fields, subject, meta, count, fraction] of cases) {
    holder.doc = stateDoc(fields.slots, fields);
    await page.waitForFunction(([s, m]) => document.getElementById('subject-name').textContent === s &&
      document.getElementById('subject-meta').textContent === m, [subject, meta], { timeout: 4000 });
    assert.equal(await page.textContent('#count'), count);
    assert.equal(await page.isVisible('#progress'), true);
    assert.equal(await page.isDisabled('#regen'), false);
    const width = await page.$eval('#fill', (f) => f.style.width);
    assert.ok(Math.abs(parseFloat(width) - fraction * 100) < 1e-3, `${width} for ${fraction}`);
  }
  await page.close();
});

test('groups keep state order, outline and name-lasered groups start collapsed, clicks are remembered', async () => {
  const slots = [
    doneSlot('a1', 'Chip As-is', 'a1.png'), slot('a2', 'Chip As-is'),
    doneSlot('o1', 'Vector OUTLINES', 'o1.svg'),
    slot('z1', 'Chip Z-down'),
    doneSlot('n1', 'NAME-LASERED', 'n1.png'),
    slot('a3', 'Chip As-is'),
    slot('x1', 'See <outline> & more'),
  ];
  const { page, holder } = await openWith(stateDoc(slots));
  const groups = () => page.$$eval('.group', (gs) => gs.map((g) => [
    g.querySelector('.gname').textContent, g.querySelector('.gcount').textContent, g.classList.contains('collapsed'),
    g.querySelector('.grid').offsetParent !== null,
  ]));
  assert.deepEqual(await groups(), [
    ['Chip As-is', '3', false, true],
    ['Vector OUTLINES', '1', true, false],
    ['Chip Z-down', '1', false, true],
    ['NAME-LASERED', '1', true, false],
    ['See <outline> & more', '1', true, false],
  ]);
  assert.deepEqual(await cell(page, 'a3').evaluate((c) => [...c.parentNode.children].map((x) => x.dataset.id)),
    ['a1', 'a2', 'a3']);
  const chevron = await page.$eval('.group.collapsed .chev', (c) => getComputedStyle(c).transform);
  assert.equal(chevron, 'matrix(0, -1, 1, 0, 0, 0)');

  await page.click('.group[data-group="Chip As-is"] .ghead');
  await page.click('.group[data-group="Vector OUTLINES"] .ghead');
  const marker = await page.evaluate(() => { document.querySelector('.group').dataset.old = '1'; return 1; });
  assert.equal(marker, 1);

  // A new generation rebuilds the grid; the groups the user clicked keep their state.
  holder.doc = stateDoc(slots, { started: STARTED + 60 });
  await page.waitForFunction(() => !document.querySelector('.group[data-old]'), null, { timeout: 4000 });
  assert.deepEqual((await groups()).map((g) => [g[0], g[2]]), [
    ['Chip As-is', true], ['Vector OUTLINES', false], ['Chip Z-down', false], ['NAME-LASERED', true],
    ['See <outline> & more', true],
  ]);
  await page.close();
});

test('unchanged polls touch nothing; a changed slot rewrites its own cell; a new start reloads images', async () => {
  const slots = [doneSlot('a', 'G', 'a.png'), doneSlot('b', 'G', 'b.png'), slot('c', 'G', { status: 'rendering' })];
  const { page, holder, seen } = await openWith(stateDoc(slots));
  await page.waitForFunction(() => [...document.querySelectorAll('.box img')].every((i) => i.complete && i.naturalWidth === 2));
  const thumbsBefore = seen.thumbs.length;
  assert.equal(thumbsBefore, 2);
  await page.evaluate(() => {
    window.mutations = [];
    new MutationObserver((ms) => {
      for (const m of ms) {
        const e = m.target.nodeType === Node.ELEMENT_NODE ? m.target : m.target.parentElement;
        window.mutations.push(e.closest('.cell')?.dataset.id ?? (e.id || e.nodeName));
      }
    }).observe(document.body, { subtree: true, childList: true, attributes: true, characterData: true });
  });

  // Running, so polls come every 500 ms: wait for four of them.
  const polls = seen.polls;
  while (seen.polls < polls + 4) await page.waitForTimeout(100);
  await page.waitForTimeout(50);
  assert.deepEqual(await page.evaluate(() => window.mutations), []);
  assert.equal(seen.thumbs.length, thumbsBefore);

  // The rendering slot finishes: only its cell and the counters change.
  holder.doc = stateDoc([slots[0], slots[1], doneSlot('c', 'G', 'c.png')]);
  await page.waitForFunction(() => document.querySelector('.cell[data-id="c"] img'), null, { timeout: 4000 });
  await page.waitForTimeout(50);
  const touched = new Set(await page.evaluate(() => window.mutations));
  assert.ok(!touched.has('a') && !touched.has('b'), [...touched].join());
  assert.ok(touched.has('c'));
  for (const t of touched) assert.ok(['c', 'count', 'fill', 'subject-meta'].includes(t), `unexpected change in ${t}`);
  await page.waitForFunction(() => document.querySelector('.cell[data-id="c"] img').complete);
  assert.deepEqual(seen.thumbs.map((u) => new URL(u).pathname.split('/').pop()), ['a.png', 'b.png', 'c.png']);

  // The file's facts change but not its URL: the caption is rewritten, the image stays as it is.
  await page.evaluate(() => { document.querySelector('.cell[data-id="a"] img').dataset.kept = '1'; });
  const rewritten = doneSlot('a', 'G', 'a.png', { sizeBytes: 4096 });
  holder.doc = stateDoc([rewritten, slots[1], doneSlot('c', 'G', 'c.png')]);
  await page.waitForFunction(() => document.querySelector('.cell[data-id="a"] .sz').textContent === '4.0 KB',
    null, { timeout: 4000 });
  assert.equal(await page.$eval('.cell[data-id="a"] img', (i) => i.dataset.kept), '1');
  assert.equal(seen.thumbs.length, 3);

  // Same ids, new start: the grid is rebuilt and every image is fetched again under the new key.
  holder.doc = stateDoc([rewritten, slots[1], doneSlot('c', 'G', 'c.png')], { started: STARTED + 5 });
  await page.waitForFunction((s) => [...document.querySelectorAll('.box img')].every((i) => i.src.endsWith(`?s=${s}`) && i.complete),
    STARTED + 5, { timeout: 4000 });
  assert.deepEqual(seen.thumbs.slice(3).map((u) => new URL(u).search).sort(), Array(3).fill(`?s=${STARTED + 5}`));
  await page.close();
});
