// The show's web page in headless Chromium, driven as a person would: the
// configuration screen and the start-up lines read from the page's text, keys
// pressed, the audio context running from the key at the prompt, the whole
// show to the closing line at its last cue; the canvas captured at still
// moments and compared with the video recorder's lossless frames of the same
// moments, which must be equal; Esc at the prompt, a key during the show and
// the page going away ending in order.
//
//   node show_page_test.js PAGE_DIR RECORD_SHOW WORK_DIR
//
// playwright-core comes from NODE_PATH (the test's runner installs it); the
// browser is Debian's chromium.
'use strict';
const assert = require('assert');
const fs = require('fs');
const path = require('path');
const { spawn, spawnSync } = require('child_process');
const { chromium } = require('playwright-core');
const { serve } = require('../../web/serve.js');

const [pageDir, recordShow, workDir] = process.argv.slice(2).map((p) => path.resolve(p));
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

const failures = [];
async function check(name, fn) {
  const t0 = Date.now();
  try {
    await fn();
    console.log(`[ OK ] ${name} (${((Date.now() - t0) / 1000).toFixed(1)} s)`);
  } catch (e) {
    failures.push(name);
    console.log(`[FAIL] ${name}: ${e.stack || e}`);
  }
}

async function until(what, fn, timeoutMs, stepMs = 50) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error(`timed out waiting for ${what}`);
    await sleep(stepMs);
  }
}

const screenText = (page) => page.evaluate(() => showPage.text());
const lines = async (page) => (await screenText(page)).split('\n').map((l) => l.trimEnd());

async function openPage(browser, url) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 960 } });
  const errors = [];
  page.on('pageerror', (e) => errors.push(e.message));
  page.errors = errors;
  await page.goto(url, { waitUntil: 'domcontentloaded' });
  await until('the configuration screen', async () => (await screenText(page)).includes('Current Configuration'), 15000);
  return page;
}

// The configuration screen as the terminal shows it, then the card that plays
// through the page's audio chosen and the menu accepted.
async function configure(page) {
  const text = await screenText(page);
  for (const want of ['Current Configuration', 'Sound Card:', 'Sound quality:', 'Output mode:', '-- Accept'])
    assert.ok(text.includes(want), `the configuration screen shows "${want}"`);
  const card = (await lines(page)).find((l) => l.includes('Sound Card:'));
  if (!/Web Audio|emscripten/.test(card)) {
    // Not the default: open the list and go up to it.
    await page.keyboard.press('Enter');
    await until('the card list', async () => (await screenText(page)).includes('+-- Sound Card'), 2000);
    for (let i = 0; i < 8; i++) {
      const chosen = (await lines(page)).find((l) => l.includes('| > '));
      if (/Web Audio|emscripten/.test(chosen)) break;
      await page.keyboard.press('ArrowUp');
      await sleep(30);
    }
    await page.keyboard.press('Enter');
  }
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
  await page.keyboard.press('Enter');
  await until('the prompt', async () => (await screenText(page)).includes('hit anykey'), 10000);
}

async function checkStartupLines(page) {
  const l = await lines(page);
  assert.match(l[0], /^--\[ .* \]--$/, 'the banner');
  assert.strictEqual(l[1], "    Initializing MIDAS 'n' Stuff...");
  assert.strictEqual(l[2], '    Loading music & graphics.....');
  assert.strictEqual(l[3], '    All done - hit anykey (or press ESC)!');
  assert.strictEqual(l.slice(4).join(''), '', 'nothing below the prompt');
}

// A page at the show's prompt: opened and configured, with `startupLines` the
// lines above the prompt checked; with `key`, that key pressed at the prompt
// and the show's graphics waited for.
async function startShow(browser, url, { startupLines = false, key = null } = {}) {
  const page = await openPage(browser, url);
  await configure(page);
  if (startupLines) await checkStartupLines(page);
  if (key) {
    await page.keyboard.press(key);
    await until('the graphics', () => page.evaluate(() => showPage.graphics), 5000);
  }
  return page;
}

const tempModuleThere = (page) => page.evaluate(() => FS.analyzePath('/show/temp.xm').exists);

async function checkClosed(page, code = 0) {
  await until('the show to end', () => page.evaluate(() => showPage.exitCode !== null), 20000);
  assert.strictEqual(await page.evaluate(() => showPage.exitCode), code, 'exit code');
  assert.strictEqual(await tempModuleThere(page), false, 'temp.xm is gone from the page\'s memory');
  const l = await lines(page);
  assert.strictEqual(l[0], 'Piru kun maistiaiset pääsivät loppumaan...', 'the closing line');
  assert.strictEqual(l.slice(1).join(''), '', 'the closing line alone on the cleared screen');
  assert.strictEqual(await page.evaluate(() => showPage.graphics), false, 'back in text mode');
  assert.deepStrictEqual(page.errors, [], 'no script errors');
}

// The canvas's pixels as RGB.
async function capture(page) {
  const b64 = await page.evaluate(() => {
    const c = document.getElementById('screen');
    const d = c.getContext('2d').getImageData(0, 0, 640, 480).data;
    let s = '';
    for (let i = 0; i < d.length; i += 4) s += String.fromCharCode(d[i], d[i + 1], d[i + 2]);
    return btoa(s);
  });
  return Buffer.from(b64, 'base64');
}

// Seconds of music since the key at the prompt, by the audio context's clock.
const musicTime = (page, t0) => page.evaluate((t) => window.testAudio.currentTime - t, t0);

// The recorder's frames from `from` for `seconds`, 640x480 RGB each.
function recorderFrames(video, from, seconds) {
  const r = spawnSync('ffmpeg', ['-v', 'error', '-ss', String(Math.max(0, from)), '-t', String(seconds), '-i', video,
    '-f', 'rawvideo', '-pix_fmt', 'rgb24', '-'], { maxBuffer: 1 << 30 });
  if (r.status !== 0) throw new Error('ffmpeg: ' + r.stderr);
  const size = 640 * 480 * 3;
  const frames = [];
  for (let i = 0; i + size <= r.stdout.length; i += size) frames.push(r.stdout.subarray(i, i + size));
  return frames;
}

(async () => {
  fs.mkdirSync(workDir, { recursive: true });
  const server = await new Promise((resolve) => serve(pageDir, 0, (s, url) => resolve({ s, url })));
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--enable-unsafe-swiftshader'],
  });
  // The recorder's run of the same show, made meanwhile in a folder of its
  // own (the show takes its working folder for itself).
  const video = path.join(workDir, 'recorder.mkv');
  fs.copyFileSync(path.join(pageDir, 'variv.dat'), path.join(workDir, 'variv.dat'));
  const recorder = spawn(recordShow, [video, '--lossless', '--fps', '60', '--size', '640x480', '--no-progress'],
    { cwd: workDir, stdio: ['ignore', 'ignore', 'inherit'] });
  const recorded = new Promise((resolve) => recorder.on('exit', resolve));

  try {
    await check('Esc at the prompt ends the show in order, without graphics or music', async () => {
      const page = await startShow(browser, server.url, { startupLines: true });
      await page.keyboard.press('Escape');
      await checkClosed(page);
      assert.strictEqual(await page.evaluate(() => showPage.frames.length), 0, 'no frame was shown');
      await page.close();
    });

    await check('a key during the show ends it in order', async () => {
      const page = await startShow(browser, server.url, { key: 'Enter' });
      await sleep(1500);
      await page.keyboard.press('x');
      await checkClosed(page);
      await page.close();
    });

    await check('the page going away (closing the tab) ends the show in order, as a hang-up does', async () => {
      const page = await startShow(browser, server.url, { key: 'Enter' });
      assert.strictEqual(await tempModuleThere(page), true, 'temp.xm while the show runs');
      // The event a closing tab sends, with the page still there to look at.
      await page.evaluate(() => window.dispatchEvent(new PageTransitionEvent('pagehide')));
      await checkClosed(page, 128 + 1);
      await page.close();
    });

    await check('the whole show runs to its closing line, with the audio running and the recorder\'s pictures',
      async () => {
        // Space pressed here, not by startShow: the audio context's clock is
        // read the moment it runs, before the graphics are looked at.
        const page = await startShow(browser, server.url, { startupLines: true });
        await page.keyboard.press('Space');
        // The context is kept: the sound system's close lets the page's go.
        const t0 = await until('the audio context to run', () => page.evaluate(() => {
          const ac = showPage.audioContext();
          window.testAudio = ac;
          return ac && ac.state === 'running' ? ac.currentTime : null;
        }), 2000, 10);
        assert.ok(await page.evaluate(() => showPage.graphics), 'the screen is on');

        // Still moments: two captures a quarter of a second apart that agree.
        const captures = [];
        for (const at of [8, 30, 55, 80, 105, 130]) {
          await until(`${at} s of music`, async () => (await musicTime(page, t0)) >= at, 60000, 100);
          for (let tries = 0; tries < 8; tries++) {
            const a = await capture(page);
            const ta = await musicTime(page, t0);
            await sleep(250);
            const b = await capture(page);
            if (a.equals(b)) {
              captures.push({ at: ta, pixels: a });
              break;
            }
            await sleep(400);
          }
        }
        const played = await page.evaluate(() => window.testAudio.currentTime);
        await until('the closing line', async () => (await page.evaluate(() => showPage.exitCode)) !== null, 200000,
          200);
        const ran = (await page.evaluate(() => window.testAudio.currentTime)) - t0;
        assert.ok(played > t0, 'the audio context\'s clock ran');
        assert.ok(ran > 150 && ran < 185, `the show ran about as long as its music (${ran.toFixed(1)} s)`);
        const frames = await page.evaluate(() => showPage.frames.length);
        assert.ok(frames > ran * 30, `frames came (${frames} in ${ran.toFixed(1)} s)`);

        assert.ok(captures.length >= 4, `still moments found (${captures.length})`);
        assert.strictEqual(await recorded, 0, 'the recorder ran');
        for (const c of captures) {
          const near = recorderFrames(video, c.at - 1.5, 3);
          assert.ok(near.length > 100, 'the recorder\'s frames around ' + c.at.toFixed(2));
          const same = near.findIndex((f) => f.equals(c.pixels));
          assert.ok(same >= 0, `the canvas at ${c.at.toFixed(2)} s equals one of the recorder's frames around it`);
          console.log(`       canvas at ${c.at.toFixed(2)} s = recorder frame at ${(Math.max(0, c.at - 1.5) +
            same / 60).toFixed(2)} s`);
        }
        await checkClosed(page);
        await page.close();
      });
  } finally {
    recorder.kill();
    await browser.close();
    server.s.close();
    fs.rmSync(video, { force: true });
  }
  if (failures.length) {
    console.log(`${failures.length} failed: ${failures.join('; ')}`);
    process.exit(1);
  }
})().catch((e) => {
  console.log(e.stack || e);
  process.exit(1);
});
