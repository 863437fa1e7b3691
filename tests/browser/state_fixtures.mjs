// Hand-made state documents served to the page in place of the server's, for looks and edge
// cases that a real render would take long to produce.
import { Buffer } from 'node:buffer';

export const STARTED = 1765000000;

export function slot(id, group, fields = {}) {
  return {
    error: null, file: null, format: null, group, height: null, id, kind: '3d', label: id,
    lightTile: null, sizeBytes: null, status: 'pending', transparent: null, width: null, ...fields,
  };
}

export function doneSlot(id, group, file, fields = {}) {
  return slot(id, group, {
    status: 'done', file, format: 'PNG', width: 320, height: 240, sizeBytes: 2048, transparent: false,
    lightTile: false, ...fields,
  });
}

export function stateDoc(slots, fields = {}) {
  return {
    done: slots.filter((s) => s.status === 'done').length,
    failed: slots.filter((s) => s.status === 'failed').length,
    hasSession: true, name: 'FAKECHIP', running: true, slots, source: 'library', started: STARTED,
    total: slots.length, ...fields,
  };
}

// A 2 × 2 RGBA PNG, enough for an <img> to load.
export const TINY_PNG = Buffer.from(
  'iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAYAAABytg0kAAAAEElEQVR4nGNg2LHhPxjDGABQpAmdDSi6RQAAAABJRU5ErkJggg==',
  'base64');

// Serves `holder.doc` for every poll and the tiny PNG for every thumbnail; counts both.
export async function serveState(page, holder) {
  const seen = { polls: 0, thumbs: [] };
  await page.route('**/api/state', (route) => {
    seen.polls++;
    return route.fulfill({ status: 200, contentType: 'application/json', body: JSON.stringify(holder.doc) });
  });
  await page.route('**/thumb/**', (route) => {
    seen.thumbs.push(route.request().url());
    return route.fulfill({ status: 200, contentType: 'image/png', body: TINY_PNG });
  });
  return seen;
}
