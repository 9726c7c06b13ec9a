// A 12-megapixel JPEG on screen: the page in headless Chromium (from the drop
// to the first frame painted with the picture) against the native viewer's
// whole run, on the same file and machine. Best of ROUNDS each.
// Usage: node bench/web-view.mjs PHOTO.jpg [machine ...]
import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { createRequire } from 'node:module';

const source = path.resolve(path.dirname(new URL(import.meta.url).pathname), '..');
const require = createRequire(path.join(source, 'tests/web/package.json'));
const { launch, serve } = await import(path.join(source, 'tests/web/browser.mjs'));
void require;

const photo = path.resolve(process.argv[2]);
const machines = process.argv.length > 3 ? process.argv.slice(3) : ['', 'hicolor=no', 'card=vga'];
const rounds = Number(process.env.ROUNDS || 5);
const viewer = path.join(process.env.TORVIS_BUILD_DIR || path.join(source, 'build'), 'torvis');

function nativeMs(machine) {
  let best = Infinity;
  for (let i = 0; i < rounds; i++) {
    const t0 = process.hrtime.bigint();
    const r = spawnSync(viewer, [path.basename(photo), '/T0'], {
      cwd: path.dirname(photo), stdio: ['ignore', 'ignore', 'inherit'],
      env: { ...process.env, TORVIS_MACHINE: machine, TORVIS_SCREEN: 'none' },
    });
    const ms = Number(process.hrtime.bigint() - t0) / 1e6;
    if (r.status !== 18) throw new Error(`the viewer ended with ${r.status}`);
    best = Math.min(best, ms);
  }
  return best;
}

const { address, stop } = await serve(path.join(source, 'build-web/site'), { '/bench/': path.dirname(photo) });
const { context, close } = await launch();
try {
  const page = await context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  const name = path.basename(photo);
  console.log(`${name}: ${fs.statSync(photo).size} bytes; best of ${rounds}`);
  for (const machine of machines) {
    await page.goto(`${address}${machine ? `?machine=${machine}` : ''}`);
    await page.waitForTimeout(1000);  // the worker has its module
    let best = Infinity;
    for (let i = 0; i < rounds; i++) {
      const ms = await page.evaluate(async ({ url, name }) => {
        const bytes = await (await fetch(url)).arrayBuffer();
        const t = new DataTransfer();
        t.items.add(new File([bytes], name));
        performance.clearMeasures();
        window.dispatchEvent(new DragEvent('drop', { dataTransfer: t, bubbles: true, cancelable: true }));
        for (;;) {
          const [m] = performance.getEntriesByName('torvis:first-screen');
          if (m) return m.duration;
          await new Promise((r) => setTimeout(r, 5));
        }
      }, { url: `/bench/${encodeURIComponent(name)}`, name });
      best = Math.min(best, ms);
      await page.waitForFunction(() => document.body.dataset.state === 'done');
    }
    const native = nativeMs(machine);
    console.log(`  ${(machine || 'default machine').padEnd(16)} page ${best.toFixed(0).padStart(5)} ms   native ${native.toFixed(0).padStart(5)} ms   ratio ${(best / native).toFixed(2)} (goal at most 3)`);
  }
} finally {
  await close();
  stop();
}
