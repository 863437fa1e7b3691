// Uploads through the file picker and by dropping a file on the window, and what the user sees
// when the server refuses an upload or a library pick.
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { Buffer } from 'node:buffer';
import { launch, screenshot, baseUrl, api, waitForState } from './browser.mjs';

const STEP = Buffer.from('ISO-10303-21;\nHEADER;\nFILE_NAME(\'upload\');\nENDSEC;\nDATA;\nENDSEC;\nEND-ISO-10303-21;\n');

let b;
before(async () => {
  b = await launch();
  await b.page.goto(baseUrl);
});
after(async () => { await b?.close(); });

const waitForDialog = async (dialogs, count) => {
  for (let i = 0; i < 100 && dialogs.length < count; i++) await new Promise((r) => setTimeout(r, 50));
  return dialogs[count - 1];
};

test('a file picked with the Upload button is sent as it is and rendered under its cleaned name', async () => {
  const { page } = b;
  const chooser = page.waitForEvent('filechooser');
  await page.click('#upload');
  const request = page.waitForRequest((r) => r.url().endsWith('/api/generate'));
  await (await chooser).setFiles({ name: 'my part (rev B).STEP', mimeType: 'application/octet-stream', buffer: STEP });
  const sent = await request;
  assert.equal(sent.headers()['content-type'], 'application/step');
  assert.equal(sent.headers()['x-filename'], 'my part (rev B).STEP');
  assert.ok(sent.postDataBuffer().equals(STEP));
  assert.equal((await sent.response()).status(), 200);

  await page.waitForFunction(() => document.getElementById('subject-name').textContent === 'my_part__rev_B (uploaded)');
  assert.equal(await page.inputValue('#file'), '', 'the picker is cleared for the next pick');
  await page.waitForSelector('.cell[data-id="icon-asIs"] img', { timeout: 15000 });
  assert.equal(await page.textContent('.cell[data-id="icon-asIs"] .fname'), 'my_part__rev_B-3d-iso-icon.png');
  const lines = (await api('GET', 'console')).json.lines;
  assert.ok(lines.includes(`[log] uploading my part (rev B).STEP (${STEP.length} B)`), lines.slice(-5).join('\n'));
  await screenshot(page, 'uploaded');
});

test('a file dropped anywhere on the window is uploaded, whatever its name, in UTF-8', async () => {
  const { page } = b;
  const request = page.waitForRequest((r) => r.url().endsWith('/api/generate'));
  await page.evaluate((text) => {
    const data = new DataTransfer();
    data.items.add(new File([text], 'Résumé 电路.stp'));
    const fire = (type, target) => target.dispatchEvent(new DragEvent(type, { bubbles: true, cancelable: true, dataTransfer: data }));
    fire('dragenter', document.querySelector('.toolbar'));
    fire('dragover', document.querySelector('.toolbar'));
    fire('drop', document.querySelector('.toolbar'));
  }, STEP.toString());
  const sent = await request;
  assert.equal(await page.isVisible('#drop'), false);
  // Header values travel as bytes: the name's UTF-8 bytes, each shown here as one Latin-1 character.
  assert.equal(Buffer.from(sent.headers()['x-filename'], 'latin1').toString('utf8'), 'Résumé 电路.stp');
  assert.ok(sent.postDataBuffer().equals(STEP));
  await page.waitForFunction(() => document.getElementById('subject-name').textContent === 'Résumé_电路 (uploaded)',
    null, { timeout: 5000 });
  const st = await waitForState((s) => s.hasSession && s.name === 'Résumé_电路');
  assert.equal(st.source, 'upload');
});

test('refused uploads and picks show the server\'s error, or a fallback text', async () => {
  const { page, dialogs } = b;
  const before = await api('GET', 'api/state');
  const pick = async (name, buffer) => {
    const chooser = page.waitForEvent('filechooser');
    await page.click('#upload');
    await (await chooser).setFiles({ name, mimeType: 'application/octet-stream', buffer });
  };

  await pick('notes.step', Buffer.from('just some notes, not a model'));
  assert.equal(await waitForDialog(dialogs, 1), 'that does not look like a STEP file (no ISO-10303-21 header)');
  await pick('empty.step', Buffer.alloc(0));
  assert.equal(await waitForDialog(dialogs, 2), 'empty body — POST a STEP file');

  // A chip that vanished from the library after the list was loaded.
  await page.evaluate(() => document.getElementById('library').add(new Option('GHOST', 'GHOST')));
  await page.selectOption('#library', 'GHOST');
  assert.match(await waitForDialog(dialogs, 3), /^chip not in library: .*GHOST$/);
  assert.equal((await api('GET', 'api/state')).json.name, before.json.name, 'refusals leave the session alone');

  // Answers without an error member.
  await page.route('**/api/generate', (route) => route.fulfill({ status: 502, contentType: 'text/plain', body: 'bad gateway' }));
  await pick('fine.step', STEP);
  assert.equal(await waitForDialog(dialogs, 4), 'upload failed: 502');
  await page.selectOption('#library', 'TESTCHIP');
  assert.equal(await waitForDialog(dialogs, 5), 'failed');
  await page.unroute('**/api/generate');
});
