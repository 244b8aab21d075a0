// SPDX-License-Identifier: MIT
// The skin and chronicle screens on the real launcher, whose hub is the fake
// world's (the fake of the end-to-end tests): a skin uploaded from the page
// travels through the launcher's relay to the hub and back into the preview,
// and the chronicle for that nickname is drawn with it.
import assert from 'node:assert/strict';
import { after, before, describe, it } from 'node:test';
import { expectedFront, heroPixel, makeSkin } from './skins.mjs';
import { openLauncherPage, screenshot, startFakeWorld, startLauncher, waitFor } from './world.mjs';

const pixelsOf = async (page, id) => {
  const flat = await page.evaluate((id) => Array.from(document.getElementById(id).getContext('2d').getImageData(0, 0, 16, 32).data), id);
  return Array.from({ length: 16 * 32 }, (_, i) => flat.slice(i * 4, i * 4 + 4).join());
};
const front = (height) => expectedFront(height, heroPixel).map((p) => p.join());

describe('the skin and chronicle screens on the real launcher with the fake hub', () => {
  let world, launcher, browser, page, seen;

  before(async () => {
    world = await startFakeWorld();
    launcher = await startLauncher({ manifestUrl: world.manifestUrl, settings: { nick: 'Heir_42', ram: 4096, autojoin: false } });
    ({ browser, page, seen } = await openLauncherPage(launcher, (s) => s.map_url));
  });

  after(async () => {
    await browser?.close();
    await launcher?.stop();
    await world?.stop();
  });

  it('uploads a skin from the page and previews it from the hub', async () => {
    await page.click('.tab[data-view=skin]');
    await page.locator('#skinStatus', { hasText: 'Скин ещё не загружен.' }).waitFor({ timeout: 15000 });
    const skin = makeSkin({ pixel: heroPixel });
    await page.setInputFiles('#skinFile', { name: 'heir.png', mimeType: 'image/png', buffer: skin });
    await page.locator('#skinStatus', { hasText: 'Скин загружен!' }).waitFor({ timeout: 15000 });
    // The hub holds exactly the file now, as the launcher relays it.
    const stored = Buffer.from(await (await launcher.fetch(`/api/skin/get?nick=Heir_42`)).arrayBuffer());
    assert.ok(stored.equals(skin), 'the hub keeps the uploaded bytes');
    // A forced refresh draws it from the hub, not from the local file.
    const before = seen.to('/api/skin/get').length;
    await page.click('#skinRefresh');
    await page.locator('#skinStatus', { hasText: 'Твой скин на сервере' }).waitFor({ timeout: 15000 });
    assert.equal(seen.to('/api/skin/get').length, before + 1);
    assert.deepEqual(await pixelsOf(page, 'skinCanvas'), front(64));
    await screenshot(page, 'launcher-skin');
  });

  it('opens the chronicle for that nickname with its skin', async () => {
    await page.click('.tab[data-view=chron]');
    await page.locator('.heroname', { hasText: 'Heir_42' }).waitFor({ timeout: 15000 });
    const tiles = await page.$$eval('.tile b', (bs) => bs.map((b) => b.textContent));
    assert.deepEqual(tiles.slice(0, 2), ['13 ч', '123,5 км']);
    assert.equal(await page.textContent('.herosub'), 'Горные гномы · Страж · Орден Рассвета');
    await page.locator('#fame .famecol').first().waitFor({ timeout: 15000 });
    assert.match(await page.innerText('#fame'), /^Наследников в Тэлво: 128 · стран: 6/);
    await waitFor('the small figure', async () => (await pixelsOf(page, 'chronSkin')).some((p) => !p.endsWith(',0')));
    assert.deepEqual(await pixelsOf(page, 'chronSkin'), front(64));
    await screenshot(page, 'launcher-chronicle');
  });

  it('tells about a nickname the hub does not know', async () => {
    await page.fill('#nick', 'Nobody_1');
    await page.click('.tab[data-view=home]');
    await page.click('.tab[data-view=chron]');
    await page.locator('#chronArea .msg', { hasText: 'ещё не ступал' }).waitFor({ timeout: 15000 });
    assert.equal(await page.innerText('#chronArea .msg'),
      '«Nobody_1» ещё не ступал на берег Тэлво.\nЗайди на сервер — и летописец начнёт записывать твою историю.');
    assert.deepEqual(seen.problems.filter((p) => p.startsWith('page error')), []);
  });
});
