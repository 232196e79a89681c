// A static file server for the page on localhost: plain files, no special
// headers (the page runs without cross-origin isolation), the types a
// browser wants for WebAssembly and script. Prints the address.
//
//   node web/serve.js FOLDER [PORT]      (PORT 0 or none: any free one)
'use strict';
const http = require('http');
const fs = require('fs');
const path = require('path');

const types = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.wasm': 'application/wasm',
  '.data': 'application/octet-stream', '.dat': 'application/octet-stream', '.json': 'application/json',
};

function serve(root, port, onReady) {
  root = path.resolve(root);
  const server = http.createServer((req, res) => {
    let name;
    try {
      name = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    } catch {
      res.writeHead(400).end();
      return;
    }
    if (name.endsWith('/')) name += 'index.html';
    // Only files inside the folder, whatever the request names.
    const file = path.resolve(root, '.' + path.posix.normalize('/' + name));
    if (!file.startsWith(root + path.sep) || req.method !== 'GET' && req.method !== 'HEAD') {
      res.writeHead(404).end();
      return;
    }
    fs.stat(file, (err, st) => {
      if (err || !st.isFile()) {
        res.writeHead(404).end();
        return;
      }
      res.writeHead(200, { 'Content-Type': types[path.extname(file)] || 'application/octet-stream',
        'Content-Length': st.size, 'Cache-Control': 'no-cache' });
      if (req.method === 'HEAD') res.end();
      else fs.createReadStream(file).pipe(res);
    });
  });
  server.listen(port, '127.0.0.1', () => onReady(server, `http://127.0.0.1:${server.address().port}/`));
  return server;
}

module.exports = { serve };

if (require.main === module) {
  const [folder, port] = process.argv.slice(2);
  if (!folder || !fs.existsSync(path.join(folder, 'index.html'))) {
    console.error('--[ usage: node web/serve.js FOLDER [PORT]; FOLDER holds the built page (make web)');
    process.exit(2);
  }
  serve(folder, Number(port || 0), (server, url) => console.log(`The show's page is served at ${url} (Ctrl-C ends it)`));
}
