// A small static server for the built page, on the loopback interface only.
// Usage: node web/serve.mjs DIR [PORT [/PREFIX/=DIR ...]]   (PORT 0: any free
// port); each PREFIX serves another folder (the tests' files).
import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';

const root = path.resolve(process.argv[2] || 'build-web/site');
const port = Number(process.argv[3] || 0);
const mounts = process.argv.slice(4).map((m) => {
  const eq = m.indexOf('=');
  return { prefix: m.slice(0, eq), dir: path.resolve(m.slice(eq + 1)) };
});
const TYPES = {
  '.html': 'text/html; charset=utf-8', '.js': 'text/javascript; charset=utf-8', '.mjs': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8', '.wasm': 'application/wasm', '.png': 'image/png', '.json': 'application/json',
  '.txt': 'text/plain; charset=utf-8',
};

const server = http.createServer((req, res) => {
  let file, base = root;
  try {
    let where = decodeURIComponent(new URL(req.url, 'http://localhost').pathname);
    const mount = mounts.find((m) => where.startsWith(m.prefix));
    if (mount) {
      base = mount.dir;
      where = where.slice(mount.prefix.length - 1);
    }
    file = path.join(base, where);
  } catch {
    res.writeHead(400).end();
    return;
  }
  // Only what lies inside the folder, whatever the address says.
  if (file !== base && !file.startsWith(base + path.sep)) {
    res.writeHead(403).end();
    return;
  }
  fs.stat(file, (err, st) => {
    if (!err && st.isDirectory()) file = path.join(file, 'index.html');
    fs.readFile(file, (readErr, body) => {
      if (readErr) {
        res.writeHead(404, { 'Content-Type': 'text/plain' }).end('not found');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] || 'application/octet-stream',
        'Cache-Control': 'no-cache',
        'X-Content-Type-Options': 'nosniff',
      });
      res.end(body);
    });
  });
});

server.listen(port, '127.0.0.1', () => {
  console.log(`http://127.0.0.1:${server.address().port}/`);
});
