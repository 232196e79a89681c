// The page's side of the host: the one wait that hands control back to the
// browser, and what the show's C++ asks of the page. The page (show.js) owns
// the text screen, the keys, the canvas and the frame callback; it reaches
// the program through Module.showHost, set here.
mergeInto(LibraryManager.library, {
  // SDL's audio starts the page's audio context on the first gesture
  // (autoResumeAudioContext) and calls its callback through dynCall, from
  // inline script that does not declare them: they come in with this.
  $showHost__deps: ['$autoResumeAudioContext', '$dynCall'],
  $showHost__postset: 'Module["showHost"] = showHost; addOnPreMain(showHost.takeTerminal);',
  $showHost: {
    wake: null,   // resumes the sleeping program; null while it runs
    keys: [],     // [byte, second] pairs not yet taken
    // Whatever may have changed what the program waits for (a key, a frame,
    // the page closing): the sleeping program looks again. Called from the
    // page's own handlers, never from inside the program.
    kick: function() {
      if (showHost.wake) showHost.wake();
    },
    // The program runs on from its wait until its next wait or its end:
    // exit() comes back as the runtime's ExitStatus, which is no error.
    resume: function(wakeUp, value) {
      try {
        wakeUp(value);
      } catch (e) {
        if (!(e instanceof ExitStatus)) throw e;
      }
    },
    // True while the program is unwound into a wait (the runtime then calls
    // its quit hook for main's return, which is no end of the program).
    suspended: function() { return !!Asyncify.currData; },
    // Standard output and error stay terminals (the show asks isatty), whose
    // bytes go one by one to the page's text mode instead of being gathered
    // into lines; nothing is ever typed into them.
    takeTerminal: function() {
      var to = function(stream) {
        return {
          get_char: function() { return null; },
          put_char: function(tty, b) { if (b !== null && b !== 0) Module['onTerminalByte'](b & 0xff, stream); },
          flush: function() {},
        };
      };
      TTY.ttys[FS.makedev(5, 0)].ops = to(1);
      TTY.ttys[FS.makedev(6, 0)].ops = to(2);
    },
  },

  // Sleeps until the page kicks or timeout_ms pass (-1: no time-out), with
  // the browser running meanwhile. Returns 1 when it could not sleep: inside
  // a callback that runs while the program sleeps (the audio's), which must
  // not wait.
  web_wait__deps: ['$showHost'],
  web_wait__sig: 'id',
  web_wait: function(timeout_ms) {
    // (While it rewinds into this very call, currData is its own.)
    if (Asyncify.currData && Asyncify.state === Asyncify.State.Normal) return 1;
    return Asyncify.handleSleep(function(wakeUp) {
      var timer = 0;
      var wake = function() {
        if (showHost.wake !== wake) return;
        showHost.wake = null;
        if (timer) clearTimeout(timer);
        showHost.resume(wakeUp, 0);
      };
      showHost.wake = wake;
      if (timeout_ms >= 0) timer = setTimeout(wake, timeout_ms);
    });
  },

  // ---- keys, pushed by the page as DOS gives them
  web_key_count__deps: ['$showHost'],
  web_key_count: function() { return showHost.keys.length; },
  // Whole keystrokes waiting: the second byte of a two-byte code is none.
  web_keystrokes__deps: ['$showHost'],
  web_keystrokes: function() {
    var n = 0;
    for (var i = 0; i < showHost.keys.length; i++) if (!showHost.keys[i][1]) n++;
    return n;
  },
  web_key_take__deps: ['$showHost'],
  web_key_take: function() {
    var k = showHost.keys.shift();
    return k ? k[0] : -1;
  },
  // Non-zero once the page is closing (the tab or the window shut).
  web_closing: function() { return Module['showClosing'] ? 1 : 0; },

  // ---- the screen
  // Graphics mode on (1) or back to text (0): the page shows the canvas or the text.
  web_screen_mode: function(on) {
    if (Module['onScreenMode']) Module['onScreenMode'](on);
  },
  // The frame callback starts and stops with the scan-outs.
  web_frames: function(on) {
    if (Module['onFrames']) Module['onFrames'](on);
  },

  // ---- the refresh rate: the mean period of `frames` frame callbacks, in
  // milli-hertz, 0 when the page gets no frames within a second.
  web_measure_frames__deps: ['$showHost'],
  web_measure_frames: function(frames) {
    return Asyncify.handleSleep(function(wakeUp) {
      var stamps = [];
      var done = false;
      var finish = function(rate) {
        if (done) return;
        done = true;
        showHost.resume(wakeUp, rate);
      };
      var step = function(t) {
        if (done) return;
        stamps.push(t);
        if (stamps.length > frames) {
          var period = (stamps[stamps.length - 1] - stamps[1]) / (stamps.length - 2);
          finish(period > 0 ? Math.round(1e6 / period) : 0);
        } else {
          requestAnimationFrame(step);
        }
      };
      requestAnimationFrame(step);
      setTimeout(function() { finish(0); }, 1000);
    });
  },
});
