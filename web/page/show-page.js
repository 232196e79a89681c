// The show's page: an 80x25 colour text mode made of text, which reads the
// program's standard output and error as a terminal does; the keyboard, given
// to the program as DOS gave its keys; the 640x480 screen as a canvas, scaled
// 4:3 and sharp, fullscreen on Alt+Enter or a double click; and the frame
// callback that is the program's retrace. The program's files live in the
// page's memory: the datafile behind the program's name, variv.dat, and
// temp.xm while the show runs.
'use strict';

(function () {
  const COLS = 80, ROWS = 25;
  // The VGA text palette in SGR order (black, red, green, brown, blue,
  // magenta, cyan, grey), then the bright ones.
  const VGA = ['#000000', '#aa0000', '#00aa00', '#aa5500', '#0000aa', '#aa00aa', '#00aaaa', '#aaaaaa',
               '#555555', '#ff5555', '#55ff55', '#ffff55', '#5555ff', '#ff55ff', '#55ffff', '#ffffff'];
  // Code page 437 from 128 on: the text mode's characters, and the show's
  // character set for typed letters.
  const CP437_HIGH = 'ÇüéâäàåçêëèïîìÄÅÉæÆôöòûùÿÖÜ¢£¥₧ƒáíóúñÑªº¿⌐¬½¼¡«»░▒▓│┤╡╢╖╕╣║╗╝╜╛┐└┴┬├─┼╞╟╚╔╩╦╠═╬╧╨╤╥╙╘╒╓╫╪┘┌█▄▌▐▀αßΓπΣσµτΦΘΩδ∞φε∩≡±≥≤⌠⌡÷≈°∙·√ⁿ²■\u00a0';

  const textEl = document.getElementById('text');
  const canvas = document.getElementById('screen');
  const stage = document.getElementById('stage');
  const ctx = canvas.getContext('2d', { alpha: false });
  const image = ctx.createImageData(640, 480);

  // What a test or a benchmark reads of the page.
  const page = window.showPage = {
    loadedAt: performance.now(),
    promptAt: 0,      // when the prompt was written
    keyAt: 0,         // when the key that started the show was taken
    exitCode: null,
    frames: [],       // [moment, presented] of each frame callback, while the screen is on
    graphics: false,
    text: () => lines.map((l) => l.map((c) => c.ch).join('')).join('\n'),
    audioContext: () => (window.Module && Module.SDL2 ? Module.SDL2.audioContext : null),
  };

  // ---- the text mode
  const blank = (fg, bg) => ({ ch: ' ', fg, bg });
  let fg = 7, bg = 0, bold = false;
  let row = 0, col = 0, wrapPending = false;
  let cursorOn = true;
  const lines = [];
  for (let r = 0; r < ROWS; r++) lines.push(Array.from({ length: COLS }, () => blank(7, 0)));

  const rowEls = [];
  for (let r = 0; r < ROWS; r++) {
    const d = document.createElement('div');
    d.className = 'row';
    textEl.appendChild(d);
    rowEls.push(d);
  }

  let renderQueued = false;
  function queueRender() {
    if (renderQueued) return;
    renderQueued = true;
    setTimeout(render, 0);
  }
  function render() {
    renderQueued = false;
    for (let r = 0; r < ROWS; r++) {
      const frag = document.createDocumentFragment();
      let run = '', rf = -1, rb = -1;
      const flush = () => {
        if (!run) return;
        const s = document.createElement('span');
        s.textContent = run;
        s.style.color = VGA[rf];
        s.style.backgroundColor = VGA[rb];
        frag.appendChild(s);
        run = '';
      };
      for (let c = 0; c < COLS; c++) {
        const cell = lines[r][c];
        let cf = cell.fg, cb = cell.bg;
        if (cursorOn && r === row && c === col) { cf = cell.bg; cb = 7; }
        if (cf !== rf || cb !== rb) { flush(); rf = cf; rb = cb; }
        run += cell.ch;
      }
      flush();
      rowEls[r].replaceChildren(frag);
    }
    if (!page.promptAt && page.text().includes('hit anykey')) page.promptAt = performance.now();
  }

  function clearCells(r, from, to) {
    for (let c = from; c < to; c++) lines[r][c] = blank(7, bg);
  }
  function lineFeed() {
    if (++row >= ROWS) {
      lines.shift();
      lines.push(Array.from({ length: COLS }, () => blank(7, bg)));
      row = ROWS - 1;
    }
  }
  function putChar(ch) {
    if (wrapPending) { col = 0; lineFeed(); wrapPending = false; }
    lines[row][col] = { ch, fg: bold ? (fg | 8) : fg, bg };
    if (col === COLS - 1) wrapPending = true; else col++;
  }
  function sgr(params) {
    if (params.length === 0) params = [0];
    for (const p of params) {
      if (p === 0) { fg = 7; bg = 0; bold = false; }
      else if (p === 1) bold = true;
      else if (p === 22) bold = false;
      else if (p >= 30 && p <= 37) fg = p - 30;
      else if (p === 39) fg = 7;
      else if (p >= 40 && p <= 47) bg = p - 40;
      else if (p === 49) bg = 0;
      else if (p >= 90 && p <= 97) fg = p - 90 + 8;
      else if (p >= 100 && p <= 107) bg = p - 100 + 8;
    }
  }
  function csi(params, priv, final) {
    const n = (i, d) => (params[i] === undefined || params[i] === 0 ? d : params[i]);
    wrapPending = false;
    switch (final) {
      case 'H': case 'f':
        row = Math.min(ROWS, Math.max(1, n(0, 1))) - 1;
        col = Math.min(COLS, Math.max(1, n(1, 1))) - 1;
        break;
      case 'A': row = Math.max(0, row - n(0, 1)); break;
      case 'B': row = Math.min(ROWS - 1, row + n(0, 1)); break;
      case 'C': col = Math.min(COLS - 1, col + n(0, 1)); break;
      case 'D': col = Math.max(0, col - n(0, 1)); break;
      case 'J': {
        const mode = params[0] || 0;
        if (mode === 2 || mode === 3) for (let r = 0; r < ROWS; r++) clearCells(r, 0, COLS);
        else if (mode === 0) { clearCells(row, col, COLS); for (let r = row + 1; r < ROWS; r++) clearCells(r, 0, COLS); }
        else if (mode === 1) { for (let r = 0; r < row; r++) clearCells(r, 0, COLS); clearCells(row, 0, col + 1); }
        break;
      }
      case 'K': {
        const mode = params[0] || 0;
        if (mode === 0) clearCells(row, col, COLS);
        else if (mode === 1) clearCells(row, 0, col + 1);
        else clearCells(row, 0, COLS);
        break;
      }
      case 'm': if (!priv) sgr(params); break;
      case 'h': case 'l': if (priv && params[0] === 25) cursorOn = final === 'h'; break;
    }
  }

  // The bytes of standard output and error, through the escape sequences the
  // program writes; the characters are code page 437's, as on the VGA.
  const charOf = (b) => (b < 0x80 ? String.fromCharCode(b) : CP437_HIGH[b - 0x80]);
  let state = 'text', seq = '';
  function termByte(b) {
    if (state === 'esc') {
      if (b === 0x5b) { state = 'csi'; seq = ''; } else state = 'text';
      return;
    }
    if (state === 'csi') {
      if (b >= 0x40 && b <= 0x7e) {
        state = 'text';
        const priv = seq.startsWith('?');
        const params = (priv ? seq.slice(1) : seq).split(';').filter((s, i, a) => s !== '' || a.length > 1)
          .map((s) => parseInt(s || '0', 10));
        csi(params, priv, String.fromCharCode(b));
      } else seq += String.fromCharCode(b);
      return;
    }
    if (b === 0x1b) { state = 'esc'; return; }
    if (b === 0x0a) { col = 0; wrapPending = false; lineFeed(); return; }
    if (b === 0x0d) { col = 0; wrapPending = false; return; }
    if (b === 0x08) { col = Math.max(0, col - 1); wrapPending = false; return; }
    if (b === 0x09) { col = Math.min(COLS - 1, (col + 8) & ~7); return; }
    if (b < 0x20) return;
    putChar(charOf(b));
  }
  const toTerminal = (b) => { termByte(b); queueRender(); };
  // Whatever the program writes also goes to the browser's console, a line
  // at a time, so that a test or a developer can follow it there.
  const consoleLine = (out) => {
    let line = '';
    return (b) => {
      toTerminal(b);
      if (b === 0x0a) { out(line); line = ''; } else line += charOf(b);
    };
  };
  const streams = { 1: consoleLine((l) => console.log(l)), 2: consoleLine((l) => console.error(l)) };

  // ---- the keys, as DOS gave them: one byte, or a lead byte and a scan code
  const twoByte = {
    ArrowUp: [0xe0, 0x48], ArrowDown: [0xe0, 0x50], ArrowLeft: [0xe0, 0x4b], ArrowRight: [0xe0, 0x4d],
    Home: [0xe0, 0x47], End: [0xe0, 0x4f], PageUp: [0xe0, 0x49], PageDown: [0xe0, 0x51],
    Insert: [0xe0, 0x52], Delete: [0xe0, 0x53], F11: [0xe0, 0x85], F12: [0xe0, 0x86],
  };
  for (let i = 1; i <= 10; i++) twoByte['F' + i] = [0, 0x3a + i];
  const oneByte = { Escape: 27, Enter: 13, Backspace: 8, Tab: 9 };
  // Alt and a key: lead byte 0 and the key's scan code, 0 where DOS had none.
  const altRows = [['qwertyuiop', 0x10], ['asdfghjkl', 0x1e], ['zxcvbnm', 0x2c]];
  const altOthers = { '1': 0x78, '2': 0x79, '3': 0x7a, '4': 0x7b, '5': 0x7c, '6': 0x7d, '7': 0x7e, '8': 0x7f,
    '9': 0x80, '0': 0x81, '-': 0x82, '=': 0x83, '[': 0x1a, ']': 0x1b, ';': 0x27, "'": 0x28, '`': 0x29,
    '\\': 0x2b, ',': 0x33, '.': 0x34, '/': 0x35, ' ': 0x39, Enter: 0x1c, Tab: 0xa5, Backspace: 0x0e };
  function altCode(code, key) {
    const k = /^Key[A-Z]$/.test(code) ? code.slice(3).toLowerCase() : /^Digit\d$/.test(code) ? code.slice(5) : key;
    for (const [letters, start] of altRows) {
      const i = letters.indexOf(k);
      if (i >= 0 && k.length === 1) return start + i;
    }
    return altOthers[k] || 0;
  }
  function cp437(ch) {
    const u = ch.codePointAt(0);
    if (u < 0x80) return u;
    const i = CP437_HIGH.indexOf(ch);
    return i >= 0 ? 0x80 + i : -1;
  }
  // The bytes of a key press, or null for a key that types nothing
  // (a modifier alone, a dead key).
  function dosBytes(e) {
    if (e.key in twoByte) return twoByte[e.key];
    if (e.altKey && !e.ctrlKey) return [0, altCode(e.code, e.key)];
    if (e.key in oneByte) return [oneByte[e.key]];
    if (e.ctrlKey && !e.altKey && /^Key[A-Z]$/.test(e.code)) return [e.code.charCodeAt(3) - 64];
    if ([...e.key].length === 1 && !e.metaKey) {
      const b = cp437(e.key);
      return b >= 0 ? [b] : [0, 0];
    }
    return null;
  }
  // The program runs on from its wait here, until its next wait or its end.
  const kick = () => Module.showHost.kick();
  function pushKey(bytes) {
    const keys = Module.showHost.keys;
    keys.push([bytes[0], false]);
    if (bytes.length > 1) keys.push([bytes[1], true]);
    kick();
  }

  function toggleFullscreen() {
    if (document.fullscreenElement) document.exitFullscreen().catch(() => {});
    else stage.requestFullscreen().catch(() => {});
  }
  window.addEventListener('keydown', (e) => {
    if (e.key === 'Enter' && e.altKey) {
      e.preventDefault();
      if (!e.repeat) toggleFullscreen();
      return;
    }
    // Copying selected text stays the browser's.
    if (e.ctrlKey && (e.key === 'c' || e.key === 'C') && String(window.getSelection())) return;
    const bytes = dosBytes(e);
    if (!bytes || !window.Module || !Module.showHost) return;
    e.preventDefault();
    if (page.exitCode === null) pushKey(bytes);
  });
  stage.addEventListener('dblclick', toggleFullscreen);

  // ---- the screen: 4:3 and sharp, by whole multiples where they come close
  function fit() {
    const box = document.fullscreenElement ? { w: screen.width, h: screen.height }
      : { w: stage.clientWidth, h: stage.clientHeight };
    let s = Math.min(box.w / 640, box.h / 480);
    if (s >= 1 && Math.floor(s) / s >= 0.8) s = Math.floor(s);
    canvas.style.width = Math.floor(640 * s) + 'px';
    canvas.style.height = Math.floor(480 * s) + 'px';
    textEl.style.fontSize = Math.max(8, Math.floor(Math.min(box.w / COLS / 0.6, box.h / ROWS / 1.2))) + 'px';
  }
  window.addEventListener('resize', fit);
  document.addEventListener('fullscreenchange', fit);

  // ---- the frames: the tick, the show's beat, then the frame taken
  let framesOn = false;
  function frame(t) {
    if (!framesOn) return;
    Module._web_timer_frame(t);
    kick();
    const rgba = framesOn ? Module._web_frame(t) : 0;
    if (rgba) {
      image.data.set(Module.HEAPU8.subarray(rgba, rgba + 640 * 480 * 4));
      ctx.putImageData(image, 0, 0);
    }
    if (page.frames.length < 100000) page.frames.push([t, rgba ? 1 : 0]);
    if (framesOn) requestAnimationFrame(frame);
  }

  // ---- the program
  async function fetchBytes(name) {
    const r = await fetch(name);
    if (!r.ok) throw new Error(name + ': ' + r.status);
    return new Uint8Array(await r.arrayBuffer());
  }
  const files = Promise.all([fetchBytes('show.data'), fetchBytes('variv.dat')]);

  window.Module = {
    preRun: [() => {
      addRunDependency('show files');
      files.then(([data, music]) => {
        FS.mkdir('/show');
        FS.writeFile('/show/show', data);
        FS.writeFile('/show/variv.dat', music);
        FS.chdir('/show');
        removeRunDependency('show files');
      }, (err) => {
        toTerminal(0x0a);
        for (const b of new TextEncoder().encode('--[ The page could not load its files: ' + err.message)) toTerminal(b);
      });
    }],
    onTerminalByte: (b, stream) => streams[stream](b),
    onScreenMode: (on) => {
      page.graphics = !!on;
      if (on && !page.keyAt) page.keyAt = performance.now();
      stage.classList.toggle('graphics', !!on);
    },
    onFrames: (on) => {
      const was = framesOn;
      framesOn = !!on;
      if (framesOn && !was) requestAnimationFrame(frame);
    },
    // exit() ends here whether or not the runtime has callbacks still
    // pending (the page's waits count as such); main's return into its
    // first wait comes here too, and is no end.
    quit: (code, toThrow) => {
      if (Module.showHost.suspended()) throw toThrow;
      page.exitCode = code;
      document.body.dataset.exitCode = String(code);
      render();
      throw toThrow;
    },
    onAbort: (what) => {
      page.exitCode = -1;
      document.body.dataset.exitCode = 'abort';
      console.error('--[ The show stopped: ' + what);
    },
    print: (l) => console.log(l),
    printErr: (l) => console.error(l),
  };

  // Closing the tab is the terminal hanging up: the show ends through its
  // shutdown there and then (no later turn of the page comes).
  window.addEventListener('pagehide', () => {
    Module.showClosing = true;
    if (Module.showHost) kick();
  });

  fit();
  render();
  const script = document.createElement('script');
  script.src = 'show.js';
  document.body.appendChild(script);
})();
