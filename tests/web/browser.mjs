// Debian's Chromium, headless, on this closed network: no browser is
// downloaded, and nothing in it reaches out.
import { chromium } from 'playwright-core';
import { execFileSync, spawn } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

export function chromiumPath() {
  if (process.env.TORVIS_CHROMIUM) return process.env.TORVIS_CHROMIUM;
  for (const name of ['chromium', 'chromium-browser']) {
    try {
      return execFileSync('sh', ['-c', `command -v ${name}`], { encoding: 'utf8' }).trim();
    } catch {}
  }
  throw new Error('no chromium on PATH (apt-get install chromium), or set TORVIS_CHROMIUM');
}

export async function launch() {
  const profile = fs.mkdtempSync(path.join(os.tmpdir(), 'torvis-chromium-'));
  const args = ['--headless', '--disable-gpu', '--disable-quic', '--no-first-run', '--disable-background-networking',
                '--disable-component-update', '--disable-sync'];
  // Chromium starts as root only without its sandbox.
  if (process.getuid?.() === 0) args.push('--no-sandbox');
  const context = await chromium.launchPersistentContext(profile, {
    executablePath: chromiumPath(), headless: true, args, acceptDownloads: true,
  });
  const close = async () => {
    await context.close();
    fs.rmSync(profile, { recursive: true, force: true });
  };
  return { context, close };
}

// The built page (and, for tests, any other folders by prefix) served on a free loopback port.
export async function serve(site, mounts = {}) {
  const extra = Object.entries(mounts).map(([prefix, dir]) => `${prefix}=${dir}`);
  const server = spawn(process.execPath, [new URL('../../web/serve.mjs', import.meta.url).pathname, site, '0', ...extra],
                       { stdio: ['ignore', 'pipe', 'inherit'] });
  const address = await new Promise((resolve, reject) => {
    server.stdout.once('data', (d) => resolve(String(d).trim()));
    server.once('exit', (code) => reject(new Error(`the server ended (${code})`)));
  });
  return { address, stop: () => server.kill() };
}
