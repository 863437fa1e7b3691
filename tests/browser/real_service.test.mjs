// A sample chip rendered end to end through `pelgrin serve` and the real local conversion service:
// every shaded image and icon comes back, and so do the name-lasered images and the vector
// outlines, in their own folded groups. The run script sets PELGRIN_REAL_SERVICE when it started
// norv-cadmorph for this file (and points PELGRIN_URL at the pelgrin talking to it).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { launch, screenshot, baseUrl, cell, waitForState } from './browser.mjs';

const real = process.env.PELGRIN_REAL_SERVICE === '1';
const chip = 'SAMPLE-SOT23';

let b;
before(async () => { if (real) b = await launch(); });
after(async () => { await b?.close(); });

// The look of every cell of a group, as the page draws it.
const looks = (page, group) => page.$$eval(`.group[data-group="${group}"] .cell`, (cs) => cs.map((c) => ({
  id: c.dataset.id, look: /st-(\w+)/.exec(c.querySelector('.box').className)[1],
})));

test('a sample chip renders every image, name-lasered image and outline through the real service',
  { skip: real ? false : 'norv-cadmorph is not built', timeout: 240000 }, async () => {
    const { page } = b;
    await page.goto(baseUrl);
    await page.waitForSelector(`#library option[value="${chip}"]`, { state: 'attached', timeout: 20000 });
    await page.selectOption('#library', chip);

    // One core per render on a slow machine: give the whole generation two minutes.
    const finished = await waitForState((s) => s.hasSession && s.name === chip && !s.running, 120000);
    await page.waitForFunction(() => document.getElementById('count').textContent.endsWith('  done'),
      null, { timeout: 20000 });

    const shaded = finished.slots.filter((s) => s.kind === 'icon' || s.kind === '3d');
    assert.equal(shaded.length, 24);
    assert.deepEqual(shaded.filter((s) => s.status !== 'done').map((s) => `${s.id}: ${s.status} ${s.error ?? ''}`), []);
    for (const s of shaded) assert.equal((await looks(page, s.group)).find((c) => c.id === s.id)?.look, 'done', s.id);

    for (const group of ['Name-lasered', 'Vector outlines']) {
      const members = finished.slots.filter((s) => s.group === group);
      assert.ok(members.length > 0, `no ${group} slots in ${JSON.stringify(finished.slots.map((s) => s.id))}`);
      assert.deepEqual(members.filter((s) => s.status !== 'done').map((s) => s.id), [], group);
      if (group === 'Name-lasered') {
        assert.deepEqual(members.map((s) => s.id), ['named-icon', 'named', 'named90-icon', 'named90']);
      }

      const g = page.locator(`.group[data-group="${group}"]`);
      assert.equal(await g.getAttribute('class'), 'group collapsed', `${group} starts folded`);
      await g.locator('.ghead').click();
      assert.equal(await g.getAttribute('class'), 'group', `${group} opens`);
      assert.deepEqual(await looks(page, group), members.map((s) => ({ id: s.id, look: 'done' })), group);
      for (const s of members) {
        assert.equal(await cell(page, s.id).isVisible(), true, s.id);
        assert.equal(await cell(page, s.id).locator('.fname').textContent(), s.file, s.id);
      }
    }

    // Every image of the opened groups is served and decodes.
    await page.waitForFunction(() => {
      const imgs = [...document.querySelectorAll('.group:not(.collapsed) .box img')];
      return imgs.length > 0 && imgs.every((i) => i.complete && i.naturalWidth > 0);
    }, null, { timeout: 20000 });
    await screenshot(page, 'real-service');
  });
