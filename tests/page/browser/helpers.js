// Shared pieces of the browser-mode tests: a loopback static server for page/ that sends the
// program's content-security policy, and Debian's Chromium through playwright-core.

import http from 'node:http';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';
import { chromium } from 'playwright-core';

export const CSP =
  "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data: blob: https:; " +
  "connect-src 'self' plim: blob: ipc:; script-src 'self'";

export const PAGE_DIR =
  process.env.PLIM_PAGE_DIR ?? path.resolve(path.dirname(fileURLToPath(import.meta.url)), '../../../page');

const TYPES = {
  '.html': 'text/html; charset=utf-8',
  '.js': 'text/javascript; charset=utf-8',
  '.css': 'text/css; charset=utf-8',
  '.svg': 'image/svg+xml',
  '.png': 'image/png',
};

// Serves root on 127.0.0.1 at a free port. Resolves to { url, close }.
export function startServer(root = PAGE_DIR) {
  const server = http.createServer((req, res) => {
    const name = decodeURIComponent(new URL(req.url, 'http://x').pathname);
    const file = path.join(root, name === '/' ? 'index.html' : name);
    if (!file.startsWith(root + path.sep)) {
      res.writeHead(403).end();
      return;
    }
    fs.readFile(file, (err, data) => {
      if (err) {
        res.writeHead(404, { 'Content-Security-Policy': CSP }).end('not found');
        return;
      }
      res.writeHead(200, {
        'Content-Type': TYPES[path.extname(file)] ?? 'application/octet-stream',
        'Content-Security-Policy': CSP,
        'Cache-Control': 'no-store',
      });
      res.end(data);
    });
  });
  return new Promise((resolve) => {
    server.listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      resolve({
        url: `http://127.0.0.1:${port}/index.html`,
        close: () => new Promise((done) => server.close(done)),
      });
    });
  });
}

// Launches headless Chromium (playwright-core gives it a fresh temporary profile). Each
// newContext() is a clean slate: its own local storage, downloads accepted.
export async function launchBrowser() {
  const browser = await chromium.launch({
    executablePath: '/usr/bin/chromium',
    headless: true,
    args: [
      '--headless',
      '--no-sandbox',
      '--disable-gpu',
      '--disable-background-networking',
      '--disable-component-update',
      '--disable-sync',
      '--no-first-run',
    ],
  });
  return {
    browser,
    newContext: (options = {}) =>
      browser.newContext({ viewport: { width: 1200, height: 800 }, acceptDownloads: true, ...options }),
    close: () => browser.close(),
  };
}
