// The page in headless Chromium against the native viewer and converter on
// the same machine: every corpus file dropped on it shows the screens the
// viewer's PNG capture saves, pixel for pixel, and prints what it prints.
// Needs the native build (build/, or TORVIS_BUILD_DIR) and the page
// (scripts/build-web.sh).
import { test, before, after } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import crypto from 'node:crypto';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';

import { launch, serve } from './browser.mjs';
import { readPng } from './png.mjs';

const here = path.dirname(new URL(import.meta.url).pathname);
const source = path.resolve(here, '../..');
const build = path.resolve(process.env.TORVIS_BUILD_DIR || path.join(source, 'build'));
const site = path.join(source, 'build-web/site');
const corpus = path.join(source, 'tests/corpus');
const samples = path.join(source, 'samples');
const MACHINES = ['', 'card=vga', 'hicolor=no'];

const scratch = fs.mkdtempSync(path.join(os.tmpdir(), 'torvis-web-test-'));
let server, browser, page;
const consoleErrors = [];

const sha = (bytes) => crypto.createHash('sha256').update(bytes).digest('hex');

// `env` values of null unset the variable.
function run(command, args, { cwd, env }) {
  const full = { ...process.env, ...env };
  for (const [k, v] of Object.entries(full)) if (v === null) delete full[k];
  return new Promise((resolve, reject) => {
    const child = spawn(command, args, { cwd, env: full, stdio: ['ignore', 'pipe', 'pipe'] });
    const out = [], err = [];
    child.stdout.on('data', (d) => out.push(d));
    child.stderr.on('data', (d) => err.push(d));
    child.on('error', reject);
    child.on('close', (status) => resolve({ status, out: Buffer.concat(out), err: Buffer.concat(err).toString() }));
  });
}

// Runs `jobs` (functions giving promises) a few at a time.
async function pool(jobs, width = Math.max(2, Math.min(4, os.cpus().length))) {
  const results = new Array(jobs.length);
  let next = 0;
  await Promise.all(Array.from({ length: width }, async () => {
    while (next < jobs.length) {
      const i = next++;
      results[i] = await jobs[i]();
    }
  }));
  return results;
}

// The native viewer on one file, as a user starts it in the file's folder,
// saving its screens: {status, out, screens: {name: sha of the RGB}}.
async function nativeView(file, machine, options = [], env = {}) {
  const shots = fs.mkdtempSync(path.join(scratch, 'shots-'));
  const r = await run(path.join(build, 'torvis'), [path.basename(file), ...options], {
    cwd: path.dirname(file),
    env: { TORVIS_MACHINE: machine, TORVIS_SCREEN: `png:${shots}`, TORVIS_THREADS: '1', TARGA: null, TARGASET: null, ...env },
  });
  const screens = {};
  for (const f of fs.readdirSync(shots).sort()) {
    const p = readPng(fs.readFileSync(path.join(shots, f)));
    screens[f.replace(/\.png$/, '')] = { width: p.width, height: p.height, sha: sha(p.rgb) };
  }
  fs.rmSync(shots, { recursive: true, force: true });
  return { status: r.status, out: r.out.toString('latin1').replace(/\x07/g, ''), screens };
}

function corpusFiles() {
  const files = new Set();
  for (const manifest of ['MANIFEST.tsv', 'MANIFEST.vorn_jtif.tsv']) {
    const lines = fs.readFileSync(path.join(corpus, manifest), 'utf8').split('\n').slice(1);
    for (const line of lines) {
      const file = line.split('\t')[0];
      if (file) files.add(file);
    }
  }
  return [...files].sort();
}

// In the page: drops each file in turn (fetched from the test server) and
// reads back every screen of its run from each monitor's strip.
async function dropEach(urls) {
  return page.evaluate(async (urls) => {
    const hex = (buf) => [...new Uint8Array(buf)].map((b) => b.toString(16).padStart(2, '0')).join('');
    const read = async (monitor) => {
      const screens = [];
      for (const canvas of monitor.querySelectorAll('.strip canvas')) {
        const { data } = canvas.getContext('2d').getImageData(0, 0, canvas.width, canvas.height);
        const rgb = new Uint8Array(canvas.width * canvas.height * 3);
        for (let i = 0, j = 0; i < data.length; i += 4, j += 3) {
          rgb[j] = data[i];
          rgb[j + 1] = data[i + 1];
          rgb[j + 2] = data[i + 2];
        }
        screens.push({ name: canvas.dataset.name, kind: canvas.dataset.kind, width: canvas.width, height: canvas.height,
                       sha: hex(await crypto.subtle.digest('SHA-256', rgb)) });
      }
      return { screens, console: monitor.querySelector('.console-text').textContent,
               notice: monitor.querySelector('.notice').textContent };
    };
    const results = [];
    for (const url of urls) {
      const bytes = await (await fetch(url)).arrayBuffer();
      const name = decodeURIComponent(url.split('/').pop());
      const transfer = new DataTransfer();
      transfer.items.add(new File([bytes], name));
      const before = Number(document.body.dataset.runs || 0);
      const done = new Promise((resolve) => {
        const on = (e) => {
          if (e.detail.runs > before) {
            document.removeEventListener('torvis:done', on);
            resolve();
          }
        };
        document.addEventListener('torvis:done', on);
      });
      window.dispatchEvent(new DragEvent('drop', { dataTransfer: transfer, bubbles: true, cancelable: true }));
      await done;
      const result = { url };
      for (const monitor of document.querySelectorAll('.monitor')) result[monitor.dataset.side] = await read(monitor);
      results.push(result);
    }
    return results;
  }, urls);
}

// The page's captured screens (its text screens between pictures aside) must be the viewer's.
function assertSameRun(run, native, label) {
  const web = run.a || run;
  const shots = {};
  for (const s of web.screens) if (s.kind !== 'text') shots[s.name] = { width: s.width, height: s.height, sha: s.sha };
  assert.deepEqual(shots, native.screens, `${label}: the screens differ from the viewer's capture`);
  assert.equal(web.console, native.out, `${label}: the messages differ from the viewer's`);
}

async function open(query = '') {
  await page.goto(`${server.address}${query}`);
  await page.waitForFunction(() => window.torvisApp !== undefined);
}

// Each test has a time limit, so a page that hangs fails the run rather than stalls it.
before(async () => {
  assert.ok(fs.existsSync(path.join(site, 'torvis.wasm')), 'the page is not built: scripts/build-web.sh');
  assert.ok(fs.existsSync(path.join(build, 'torvis')), `no native viewer in ${build}`);
  server = await serve(site, { '/test-corpus/': corpus, '/test-samples/': samples, '/test-scratch/': scratch });
  browser = await launch();
  page = await browser.context.newPage();
  await page.setViewportSize({ width: 1280, height: 800 });
  page.on('console', (m) => {
    if (m.type() === 'error') consoleErrors.push(m.text());
  });
  page.on('pageerror', (e) => consoleErrors.push(e.message));
});

after(async () => {
  await browser?.close();
  server?.stop();
  fs.rmSync(scratch, { recursive: true, force: true });
});

test('the page loads with no console error and states what it reads', { timeout: 60000 }, async () => {
  await open();
  const formats = await page.textContent('#formats');
  for (const f of ['VORN', 'JFIF', 'JTIF', 'TGA', 'TIFF', 'PCX', 'GIF', 'BMP']) assert.match(formats, new RegExp(f));
  await page.waitForTimeout(300);
  assert.deepEqual(consoleErrors, []);
});

for (const machine of MACHINES) {
  test(`every corpus file shows as the native viewer shows it on machine '${machine || 'default'}'`, { timeout: 300000 }, async () => {
    const files = corpusFiles();
    const nativeRuns = pool(files.map((f) => () => nativeView(path.join(corpus, f), machine)));
    await open(machine ? `?machine=${machine}` : '');
    const web = await dropEach(files.map((f) => `/test-corpus/${f.split('/').map(encodeURIComponent).join('/')}`));
    const native = await nativeRuns;
    const failures = [];
    const shown = native.reduce((n, r) => n + Object.keys(r.screens).length, 0);
    assert.ok(shown > files.length / 2, `only ${shown} screens saved by the viewer for ${files.length} files`);
    for (let i = 0; i < files.length; i++) {
      try {
        assertSameRun(web[i], native[i], files[i]);
      } catch (e) {
        failures.push(e.message);
      }
    }
    assert.deepEqual(failures, [], `${failures.length} of ${files.length} files differ`);
    assert.deepEqual(consoleErrors, []);
  });
}

test('a damaged file and a non-picture give their messages, and the page keeps working', { timeout: 60000 }, async () => {
  const good = fs.readFileSync(path.join(samples, 'landscape.vrn'));
  fs.writeFileSync(path.join(scratch, 'notes.txt'), 'Not a picture at all.\n');
  fs.writeFileSync(path.join(scratch, 'cut.tga'), fs.readFileSync(path.join(corpus, 'tga/pil-p_8.tga')));
  fs.writeFileSync(path.join(scratch, 'landscape.vrn'), good);
  await open();
  const [cut, notes, after] = (await dropEach(['/test-scratch/cut.tga', '/test-scratch/notes.txt',
                                                '/test-scratch/landscape.vrn'])).map((r) => r.a);
  // The error's wait: its screen and messages are the viewer's.
  assertSameRun(cut, await nativeView(path.join(scratch, 'cut.tga'), ''), 'cut.tga');
  assert.match(cut.console, /ERROR -7 VIEWING IMAGE FILE cut\.tga/);
  // A file that is no picture: no wait, so the monitor shows its text screen with the message.
  assert.match(notes.console, /TORVIS: error opening file notes\.txt/);
  assert.deepEqual(notes.screens.map((s) => s.kind), ['text']);
  assert.equal(await page.getAttribute('.monitor[data-side="a"] .screen', 'data-name'), '001-landscape.vrn');
  assertSameRun(after, await nativeView(path.join(scratch, 'landscape.vrn'), ''), 'landscape.vrn after them');
  // The converter refuses the non-picture with its reason.
  await dropEach(['/test-scratch/notes.txt']);
  await page.click('.monitor .save-picture');
  await page.waitForFunction(() => /cannot be converted/.test(document.querySelector('.monitor .notice').textContent));
  assert.match(await page.textContent('.monitor .notice'), /notes\.txt cannot be converted: not one of the eight formats/);
  assert.deepEqual(consoleErrors, []);
});

test('the setting in the address is honoured and kept there', { timeout: 60000 }, async () => {
  await open('?machine=card=vga&options=/V320');
  assert.equal(await page.inputValue('fieldset[data-side="a"] select[name="card"]'), 'vga');
  assert.equal(await page.inputValue('#options'), '/V320');
  const [web] = await dropEach(['/test-samples/landscape.jpg']);
  assertSameRun(web, await nativeView(path.join(samples, 'landscape.jpg'), 'card=vga', ['/V320']), 'card=vga /V320');
  assert.match(await page.textContent('.monitor[data-side="a"] .title'), /320 x 200, 256 colours - VGA/);
  // A change goes into the address, so the view can be linked.
  await page.selectOption('fieldset[data-side="a"] select[name="vram"]', '512');
  await page.waitForFunction(() => document.body.dataset.state === 'done');
  assert.equal(new URL(page.url()).search, '?machine=card=vga,vram=512&options=/V320');
});

test('the TARGA board with /TA: its frame, and the PC\'s text screen beside it', { timeout: 60000 }, async () => {
  await open('?machine=targa=32&options=/TA');
  const [run] = await dropEach(['/test-samples/landscape24.tga']);
  assert.deepEqual(run.a.screens.map((s) => s.kind), ['text', 'board']);
  // The page sets TARGASET to the board it has, as its owner would have.
  assertSameRun(run, await nativeView(path.join(samples, 'landscape24.tga'), 'targa=32', ['/TA'], { TARGASET: 'T32' }),
                'targa=32 /TA');
  assert.match(await page.textContent('.monitor .title'), /512 x 480 - TARGA 32/);
});

test('a machine setting the PC cannot have is refused with its reason', { timeout: 60000 }, async () => {
  await open('?machine=card=cga');
  const [run] = await dropEach(['/test-samples/landscape.gif']);
  assert.deepEqual(run.a.screens, []);
  assert.match(run.a.notice, /This machine cannot be built: .*card/);
  assert.deepEqual(consoleErrors, []);
});

test('side by side: the same file on two machines, each as its viewer shows it', { timeout: 60000 }, async () => {
  await open('?machine2=hicolor=no&options=/T3');
  const file = path.join(samples, 'landscape24.tga');
  const [run] = await dropEach(['/test-samples/landscape24.tga']);
  assertSameRun(run.a, await nativeView(file, '', ['/T3']), 'default machine');
  assertSameRun(run.b, await nativeView(file, 'hicolor=no', ['/T3']), 'hicolor=no');
  assert.notEqual(run.a.screens[1].sha, run.b.screens[1].sha);
});

test('a key ends the wait, as in the window', { timeout: 60000 }, async () => {
  await open();
  await dropEach(['/test-samples/landscape.gif']);
  // Two files: the first picture waits 99 seconds unless a key is pressed.
  const two = await page.evaluate(async () => {
    const t = new DataTransfer();
    for (const n of ['landscape.gif', 'landscape.pcx'])
      t.items.add(new File([await (await fetch(`/test-samples/${n}`)).arrayBuffer()], n));
    const done = new Promise((r) => document.addEventListener('torvis:done', r, { once: true }));
    window.dispatchEvent(new DragEvent('drop', { dataTransfer: t, bubbles: true, cancelable: true }));
    await done;
    return document.querySelector('.monitor .screen').dataset.name;
  });
  assert.equal(two, '001-landscape.gif');
  assert.match(await page.textContent('.monitor .wait'), /Next screen in 9\d s/);
  // Even with a button focused, as after choosing the files.
  await page.focus('#samples');
  await page.keyboard.press('KeyN');
  assert.equal(await page.getAttribute('.monitor .screen', 'data-name'), '002-landscape.pcx-text');
});

test('saved PNG files hold the viewer\'s screen and the converter\'s picture', { timeout: 60000 }, async () => {
  await open();
  const files = ['samples/landscape.vrn', 'samples/landscape.gif', 'samples/landscape-rle.tga',
                 'tests/corpus/jtif/j02_tiles_contiguous.tif', 'tests/corpus/bmp/bmpsuite-g-rgb16-565.bmp'];
  for (const rel of files) {
    const file = path.join(source, rel);
    const name = path.basename(file);
    fs.copyFileSync(file, path.join(scratch, name));
    await dropEach([`/test-scratch/${encodeURIComponent(name)}`]);
    const native = await nativeView(file, '');
    const shown = await page.getAttribute('.monitor .screen', 'data-name');
    if (native.screens[shown]) {
      const [screenFile] = await Promise.all([page.waitForEvent('download'), page.click('.monitor .save-screen')]);
      assert.equal(screenFile.suggestedFilename(), `${shown}.png`);
      const p = readPng(fs.readFileSync(await screenFile.path()));
      assert.equal(sha(p.rgb), native.screens[shown].sha, `${name}: the saved screen`);
    }
    const [download] = await Promise.all([page.waitForEvent('download'), page.click('.monitor .save-picture')]);
    assert.equal(download.suggestedFilename(), name.replace(/\.[^.]*$/, '') + '.png');
    const ours = readPng(fs.readFileSync(await download.path()));
    const out = path.join(scratch, `${name}.native.png`);
    const r = await run(path.join(build, 'torvis-topng'), [file, out], { cwd: scratch, env: { TORVIS_THREADS: '1' } });
    assert.equal(r.status, 0, r.err);
    const theirs = readPng(fs.readFileSync(out));
    assert.deepEqual([ours.width, ours.height], [theirs.width, theirs.height], `${name}: the picture's size`);
    assert.ok(ours.rgb.equals(theirs.rgb), `${name}: the saved picture differs from torvis-topng's`);
  }
  assert.deepEqual(consoleErrors, []);
});
