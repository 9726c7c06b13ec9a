// Screenshots of the page as a user sees it: node tests/web/shoot.mjs OUTDIR [files...]
import { launch, serve } from './browser.mjs';
import fs from 'node:fs';
import path from 'node:path';

const out = process.argv[2] || 'screenshots';
const files = process.argv.slice(3);
const site = path.resolve(new URL('../../build-web/site', import.meta.url).pathname);
fs.mkdirSync(out, { recursive: true });
const { address, stop } = await serve(site);
const { context, close } = await launch();
try {
  for (const [label, viewport, query] of [
    ['desktop', { width: 1280, height: 800 }, ''],
    ['phone', { width: 390, height: 844 }, ''],
    ['compare', { width: 1280, height: 800 }, '?machine=card=vga&machine2=hicolor=no'],
  ]) {
    const page = await context.newPage();
    await page.setViewportSize(viewport);
    page.on('console', (m) => console.log(`[${label}] console ${m.type()}: ${m.text()}`));
    page.on('pageerror', (e) => console.log(`[${label}] page error: ${e.message}`));
    await page.goto(address + query);
    await page.screenshot({ path: path.join(out, `${label}-empty.png`) });
    if (files.length) await page.setInputFiles('#chooser', files);
    else await page.click('#samples');
    await page.waitForFunction(() => document.body.dataset.state === 'done');
    await page.waitForTimeout(300);
    await page.screenshot({ path: path.join(out, `${label}.png`), fullPage: label === 'phone' });
    await page.close();
  }
} finally {
  await close();
  stop();
}
