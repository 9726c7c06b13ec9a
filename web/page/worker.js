// The page's worker: the emulated PC and the viewer, compiled to WebAssembly,
// run here so that the page stays responsive while a picture decodes.
'use strict';
importScripts('png.js', 'torvis.js');

let M = null;
let api = null;

const ready = createTorvis({
  print: () => {},
  printErr: (text) => console.warn(text),
}).then((module) => {
  M = module;
  const f = (name, ret, args) => M.cwrap(name, ret, args);
  api = {
    clearFiles: f('torvis_clear_files', null, []),
    addFile: f('torvis_add_file', null, ['string', 'number', 'number']),
    run: f('torvis_run', 'number', ['string', 'string', 'string']),
    runError: f('torvis_run_error', 'string', []),
    runStatus: f('torvis_run_status', 'number', []),
    console: f('torvis_run_console', 'number', []),
    consoleLength: f('torvis_run_console_length', 'number', []),
    servedName: f('torvis_served_name', 'string', ['number']),
    kind: f('torvis_screen_kind', 'number', []),
    name: f('torvis_screen_name', 'string', []),
    file: f('torvis_screen_file', 'string', []),
    title: f('torvis_screen_title', 'string', []),
    messages: f('torvis_screen_messages', 'string', []),
    fileNumber: f('torvis_screen_file_number', 'number', []),
    bits: f('torvis_screen_bits', 'number', []),
    wait: f('torvis_screen_wait', 'number', []),
    width: f('torvis_screen_width', 'number', []),
    height: f('torvis_screen_height', 'number', []),
    rgb: f('torvis_screen_rgb', 'number', []),
    releaseRun: f('torvis_release_run', null, []),
    read: f('torvis_read', 'number', ['string', 'string', 'number', 'number']),
    readReason: f('torvis_read_reason', 'string', []),
    readFormat: f('torvis_read_format', 'string', []),
    pictureWidth: f('torvis_picture_width', 'number', []),
    pictureHeight: f('torvis_picture_height', 'number', []),
    pictureRgb: f('torvis_picture_rgb', 'number', []),
    releasePicture: f('torvis_release_picture', null, []),
  };
});

// Copies bytes into the module's memory for the length of `use`.
function withBytes(bytes, use) {
  const view = new Uint8Array(bytes);
  const at = M._malloc(Math.max(view.length, 1));
  try {
    M.HEAPU8.set(view, at);
    return use(at, view.length);
  } finally {
    M._free(at);
  }
}

const KINDS = ['shown', 'board', 'text'];
const DECODER = new TextDecoder('utf-8');

function rgbaOf(at, width, height) {
  const rgb = M.HEAPU8.subarray(at, at + width * height * 3);
  const rgba = new Uint8ClampedArray(width * height * 4);
  for (let i = 0, j = 0; i < rgb.length; i += 3, j += 4) {
    rgba[j] = rgb[i];
    rgba[j + 1] = rgb[i + 1];
    rgba[j + 2] = rgb[i + 2];
    rgba[j + 3] = 255;
  }
  return rgba;
}

// Views the files; each screen goes to the page as soon as the run has it.
function run(request) {
  const started = performance.now();
  let count = 0;
  M.onScreen = () => {
    const width = api.width(), height = api.height();
    const rgba = rgbaOf(api.rgb(), width, height);
    self.postMessage({
      id: request.id,
      screen: {
        index: count++,
        kind: KINDS[api.kind()] || 'shown',
        name: api.name(),
        file: api.file(),
        title: api.title(),
        messages: api.messages().replace(/\x07/g, ''),
        fileNumber: api.fileNumber(),
        bits: api.bits(),
        wait: api.wait(),
        width,
        height,
        rgba,
        ms: performance.now() - started,
      },
    }, [rgba.buffer]);
  };
  api.clearFiles();
  try {
    for (const f of request.files) withBytes(f.bytes, (at, size) => api.addFile(f.name, at, size));
    if (!api.run(request.machine, request.options, request.environment || ''))
      return { started: false, error: api.runError(), transfer: [] };
    const at = api.console();
    const text = DECODER.decode(M.HEAPU8.slice(at, at + api.consoleLength()));
    const names = request.files.map((_, i) => api.servedName(i));
    return { started: true, status: api.runStatus(), console: text, names, screens: count,
             ms: performance.now() - started, transfer: [] };
  } finally {
    M.onScreen = null;
    api.releaseRun();
    api.clearFiles();
  }
}

async function picture(request) {
  const code = withBytes(request.bytes, (at, size) => api.read(request.machine, request.name, at, size));
  if (code !== 1) return { code, reason: api.readReason(), format: api.readFormat(), transfer: [] };
  const width = api.pictureWidth(), height = api.pictureHeight();
  const at = api.pictureRgb();
  // A copy: encoding awaits the browser's deflate, and memory may grow meanwhile.
  const rgb = M.HEAPU8.slice(at, at + width * height * 3);
  api.releasePicture();
  const png = await encodePng(width, height, rgb, 3);
  return { code, format: api.readFormat(), width, height, png, transfer: [png.buffer] };
}

async function png(request) {
  const file = await encodePng(request.width, request.height, new Uint8Array(request.rgba), 4);
  return { png: file, transfer: [file.buffer] };
}

self.onmessage = async (event) => {
  const request = event.data;
  try {
    await ready;
    let reply;
    if (request.type === 'run') reply = run(request);
    else if (request.type === 'picture') reply = await picture(request);
    else if (request.type === 'png') reply = await png(request);
    else throw new Error(`unknown request ${request.type}`);
    const { transfer, ...body } = reply;
    self.postMessage({ id: request.id, ok: true, ...body }, transfer);
  } catch (e) {
    // An abort (out of memory, say) leaves the module unusable: the page starts a new worker.
    self.postMessage({ id: request.id, ok: false, fatal: true, error: String(e && e.message ? e.message : e) });
  }
};

ready.then(
  () => self.postMessage({ type: 'ready' }),
  (e) => self.postMessage({ type: 'failed', error: String(e) }));
