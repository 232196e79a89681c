// The show's web page measured in headless Chromium over one whole show:
// page load to the configuration screen and to the prompt, the size of what
// the page loads besides the pictures and the music, beats per second, the
// main thread's busy share (the page's CPU), and the A/V offset: for every
// row the show drew a new picture at (its cues), the moment that picture was
// on the screen against the moment its row was heard by the audio context's
// output clock.
//
//   node page_bench.js PAGE_DIR
'use strict';
const fs = require('fs');
const path = require('path');
const zlib = require('zlib');
const { chromium } = require('playwright-core');
const { serve } = require('../../web/serve.js');

const pageDir = path.resolve(process.argv[2]);
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));
const kb = (n) => (n / 1024).toFixed(1) + ' KiB';
const ms = (s) => (s * 1000).toFixed(1);

function sizes() {
  const own = ['index.html', 'show-page.js', 'show.js', 'show.wasm'];
  let raw = 0, gz = 0;
  console.log('What the page loads besides the pictures and the music (gzip -9):');
  for (const f of own) {
    const b = fs.readFileSync(path.join(pageDir, f));
    const z = zlib.gzipSync(b, { level: 9 }).length;
    raw += b.length;
    gz += z;
    console.log(`  ${f.padEnd(14)} ${kb(b.length).padStart(11)}  gzip ${kb(z).padStart(10)}`);
  }
  console.log(`  ${'in all'.padEnd(14)} ${kb(raw).padStart(11)}  gzip ${kb(gz).padStart(10)}  (goal: at most 1024 KiB)`);
  for (const f of ['show.data', 'variv.dat'])
    console.log(`  besides: ${f} ${kb(fs.statSync(path.join(pageDir, f)).size)}`);
}

async function until(fn, timeoutMs, stepMs = 20) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await fn();
    if (v) return v;
    if (Date.now() > end) throw new Error('timed out');
    await sleep(stepMs);
  }
}

const quantile = (a, q) => {
  const s = [...a].sort((x, y) => x - y);
  return s[Math.min(s.length - 1, Math.floor(q * s.length))];
};

(async () => {
  sizes();
  const server = await new Promise((resolve) => serve(pageDir, 0, (s, url) => resolve({ s, url })));
  const browser = await chromium.launch({ executablePath: '/usr/bin/chromium',
    args: ['--no-sandbox', '--enable-unsafe-swiftshader'] });
  const page = await browser.newPage({ viewport: { width: 1280, height: 960 } });
  page.on('pageerror', (e) => console.log('--[ page error: ' + e.message));
  // The audio's side, seen from inside the page: each buffer the audio
  // callback mixes, the context time it is to play at and the status of its
  // last sample; each frame callback, its moment and the status the show
  // would poll then (the one its next beat draws for).
  // Inside the page: each buffer the audio callback mixes, with the context
  // time it plays at and the row of its last sample; each frame callback's
  // moment, the output timestamp (the context's time at the speaker against
  // the page's clock), and the row the show's beat in that frame polled (the
  // same query at the same moment: the music heard half a frame after the
  // next tick), which its next beat draws.
  await page.addInitScript(() => {
    window.benchAudio = [];
    window.benchFrames = [];
    window.benchHook = () => {
      const out = Module._malloc(20);
      const row = (aheadMs) => {
        if (!Module._web_music_status(aheadMs, out)) return null;
        const st = new Int32Array(Module.HEAPU8.buffer, out, 5);
        return [st[0], st[2]];
      };
      const node = Module.SDL2.audio.scriptProcessorNode;
      const sdlProcess = node.onaudioprocess;
      node.onaudioprocess = (e) => {
        sdlProcess(e);
        const r = row(1e9);
        if (r) window.benchAudio.push([e.playbackTime, e.outputBuffer.duration, r[0], r[1]]);
      };
      const ac = Module.SDL2.audioContext;
      const frame = Module._web_frame;
      let last = 0, period = 1000 / 60;
      const hook = (t) => {
        if (last) period = t - last;
        last = t;
        const ts = ac.getOutputTimestamp();
        const r = row(Math.max(0, t + period - performance.now()) + period / 2);
        window.benchFrames.push([t, ts.contextTime, ts.performanceTime, ac.outputLatency || 0, ac.baseLatency || 0,
          r ? r[0] * 256 + r[1] : -1]);
        const rgba = frame(t);
        // Until its first call an export is a stand-in that puts the real
        // function in its place, which would take this hook out again.
        Module._web_frame = hook;
        return rgba;
      };
      Module._web_frame = hook;
    };
  });
  const cdp = await page.context().newCDPSession(page);
  await cdp.send('Performance.enable');
  const t0 = Date.now();
  await page.goto(server.url, { waitUntil: 'domcontentloaded' });
  await until(() => page.evaluate(() => showPage.text().includes('Current Configuration')), 20000);
  const toConfig = await page.evaluate(() => performance.now());
  await page.keyboard.press('Enter');
  // The card list is open now; the default card is taken as it is.
  await page.keyboard.press('Escape');
  for (let i = 0; i < 4; i++) await page.keyboard.press('ArrowDown');
  const accepted = await page.evaluate(() => performance.now());
  await page.keyboard.press('Enter');
  await until(() => page.evaluate(() => showPage.promptAt > 0), 20000);
  const promptAt = await page.evaluate(() => showPage.promptAt);
  console.log(`Page load to the configuration screen: ${toConfig.toFixed(0)} ms; from accepting it to the prompt: ${
    (promptAt - accepted).toFixed(0)} ms (the refresh rate's measure, the unpacking, the module and the pictures)`);

  await page.keyboard.press('Space');
  await until(() => page.evaluate(() => showPage.graphics), 15000).catch(async (e) => {
    console.log(await page.evaluate(() => JSON.stringify({ exit: showPage.exitCode, keys: Module.showHost.keys,
      text: showPage.text().slice(0, 400) })));
    throw e;
  });
  await page.evaluate(() => window.benchHook());
  const m0 = await cdp.send('Performance.getMetrics');
  const w0 = Date.now();
  const b0 = await page.evaluate(() => Module._web_beats());
  await until(() => page.evaluate(() => showPage.exitCode !== null), 240000, 500);
  const m1 = await cdp.send('Performance.getMetrics');
  const w1 = Date.now();
  const metric = (m, name) => m.metrics.find((x) => x.name === name).value;
  const busy = metric(m1, 'TaskDuration') - metric(m0, 'TaskDuration');
  const script = metric(m1, 'ScriptDuration') - metric(m0, 'ScriptDuration');
  const wall = (w1 - w0) / 1000;
  const data = await page.evaluate(() => ({ frames: showPage.frames, audio: window.benchAudio, polls: window.benchFrames,
    beats: Module._web_beats() }));
  const lat = data.polls.length ? data.polls[data.polls.length >> 1] : null;
  console.log(`The show ran ${wall.toFixed(1)} s: ${((data.beats - b0) / wall).toFixed(1)} beats a second, ${
    (data.frames.length / wall).toFixed(1)} frame callbacks a second, ${
    (data.frames.filter((f) => f[1]).length / wall).toFixed(1)} canvas updates a second`);
  console.log(`CPU of the page's main thread: ${(100 * busy / wall).toFixed(1)} % busy (${(100 * script / wall).toFixed(1)
  } % in script and WebAssembly)`);

  // When each (position, row) is first heard, on the page's clock: the
  // middle of the first buffer whose last sample is in it, through the
  // output timestamp nearest it.
  const { audio, polls } = data;
  const nearest = (ctxTime) => polls.reduce((b, p) => (Math.abs(p[1] - ctxTime) < Math.abs(b[1] - ctxTime) ? p : b));
  const heardAt = new Map();
  for (const [playAt, duration, pos, row] of audio) {
    const key = pos * 256 + row;
    if (heardAt.has(key) || !polls.length) continue;
    const ts = nearest(playAt);
    heardAt.set(key, ts[2] + (playAt + duration / 2 - ts[1]) * 1000);
  }
  // Each new row the show drew a picture for: polled in one frame's beat,
  // drawn in the next, on the canvas from that frame on; the middle of that
  // frame against the row's first sound. (The browser's own way from the
  // canvas to the screen comes on top; headless, it cannot be seen.)
  const offsets = [];
  const presented = new Set(data.frames.filter((f) => f[1]).map((f) => f[0]));
  for (let i = 1; i + 1 < polls.length; i++) {
    const key = polls[i - 1][5];
    if (key < 0 || key === (i > 1 ? polls[i - 2][5] : -1) || !presented.has(polls[i][0]) || !heardAt.has(key))
      continue;
    const mid = polls[i][0] + (polls[i + 1][0] - polls[i][0]) / 2;
    offsets.push({ pos: key >> 8, row: key & 255, ms: mid - heardAt.get(key) });
  }
  if (offsets.length) {
    const v = offsets.map((o) => o.ms);
    console.log(`A/V offset at the ${offsets.length} rows whose beat changed the canvas (the picture's frame, its middle,` +
      ` minus the row's first sound at the output; + is picture late): median ${quantile(v, 0.5).toFixed(1)} ms, 10 % ${
        quantile(v, 0.1).toFixed(1)} ms, 90 % ${quantile(v, 0.9).toFixed(1)} ms, min ${Math.min(...v).toFixed(1)}, max ${
        Math.max(...v).toFixed(1)}`);
    console.log('  position/row ms: ' + offsets.map((o) => `${o.pos}/${o.row} ${o.ms.toFixed(0)}`).join(', '));
  }
  if (lat) console.log(`Audio context: output latency ${ms(lat[3])} ms, base latency ${ms(lat[4])} ms`);
  console.log(`(whole benchmark ${((Date.now() - t0) / 1000).toFixed(0)} s)`);
  await browser.close();
  server.s.close();
})().catch((e) => {
  console.log(e.stack || e);
  process.exit(1);
});
