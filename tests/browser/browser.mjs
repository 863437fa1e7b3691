// Shared set-up of the dashboard tests: one headless Debian chromium with a fresh profile per test
// file, the address of the running `pelgrin serve`, and small helpers over its HTTP API.
import { mkdtemp, mkdir, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const baseUrl = (process.env.PELGRIN_URL || 'http://127.0.0.1:8794/').replace(/\/?$/, '/');
export const artifacts = path.join(path.dirname(fileURLToPath(import.meta.url)), 'artifacts');

export async function launch() {
  const profile = await mkdtemp(path.join(tmpdir(), 'pelgrin-chromium-'));
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: process.env.PELGRIN_CHROMIUM || '/usr/bin/chromium',
    headless: true,
    args: ['--no-sandbox', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
      '--disable-component-update', '--disable-sync'],
    viewport: { width: 1280, height: 900 },
  });
  // Every dialog is recorded, then dismissed, so an alert never blocks a test.
  const dialogs = [];
  context.on('page', (p) => p.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); }));
  const page = context.pages()[0] ?? await context.newPage();
  page.on('dialog', (d) => { dialogs.push(d.message()); d.dismiss().catch(() => {}); });
  return {
    page, context, dialogs,
    async close() {
      await context.close().catch(() => {});
      await rm(profile, { recursive: true, force: true });
    },
  };
}

export async function screenshot(page, name) {
  await mkdir(artifacts, { recursive: true });
  await page.screenshot({ path: path.join(artifacts, `${name}.png`), fullPage: true });
}

export async function api(method, route, body, headers = {}) {
  const r = await fetch(new URL(route, baseUrl), { method, body, headers });
  const text = await r.text();
  let json = null;
  try { json = JSON.parse(text); } catch { /* not JSON */ }
  return { status: r.status, text, json };
}

export const state = async () => (await api('GET', 'api/state')).json;

// Polls the server until pred(state) holds.
export async function waitForState(pred, timeoutMs = 20000) {
  const end = Date.now() + timeoutMs;
  let last;
  while (Date.now() < end) {
    last = await state();
    if (pred(last)) return last;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`server state never matched: ${JSON.stringify(last)?.slice(0, 400)}`);
}

export const cell = (page, id) => page.locator(`.cell[data-id="${id}"]`);
