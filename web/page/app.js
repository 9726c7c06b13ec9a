// The page: files in, the run on one or two machines in workers, its screens
// shown one after another as the PC's monitor showed them.

const CARDS = [
  ['et4000', 'Tseng ET4000'], ['et3000', 'Tseng ET3000'], ['vga', 'Plain VGA (no Super VGA chipset)'],
  ['ega', 'EGA'], ['ati', 'ATI'], ['paradise', 'Paradise'], ['video7', 'Video7'], ['trident', 'Trident'],
  ['ahead-a', 'Ahead A'], ['ahead-b', 'Ahead B'], ['ct', 'Chips & Technologies'], ['compaq', 'Compaq'],
  ['everex', 'Everex'], ['genoa', 'Genoa'], ['ncr', 'NCR'], ['oak', 'Oak'], ['xga', 'IBM XGA'],
  ['vesa', 'VESA BIOS'], ['seq6', 'Sequencer-6 card'],
];
const DEFAULTS = {
  card: 'et4000', vram: '1024', hicolor: 'yes', ems: '4096', emsver: '4.0', xms: '16384', conventional: '600',
  targa: '16', targaport: '220', targaseg: 'a000',
};
const SAMPLES = ['landscape.vrn', 'landscape.gif', 'landscape-rle.tga', 'landscape.pcx', 'landscape.jpg'];
// How long a text screen between pictures stays up: the window shows it while the next file decodes.
const BETWEEN_MS = 700;

const $ = (selector, root = document) => root.querySelector(selector);

// ---- Machine settings: the TORVIS_MACHINE form, "key=value,key=value" ----

function parseSettings(text) {
  const map = new Map();
  for (const item of (text || '').split(',')) {
    const part = item.trim();
    if (!part) continue;
    const eq = part.indexOf('=');
    if (eq < 0) map.set(part, null);  // malformed: kept, so the machine refuses it with its own words
    else map.set(part.slice(0, eq).trim().toLowerCase(), part.slice(eq + 1).trim());
  }
  return map;
}

function formatSettings(map) {
  const parts = [];
  for (const [key, value] of map) {
    if (value === null) parts.push(key);
    else if (DEFAULTS[key] !== value.toLowerCase()) parts.push(`${key}=${value}`);
  }
  return parts.join(',');
}

function cardTitle(key) {
  const found = CARDS.find(([k]) => k === key);
  return found ? found[1] : key.toUpperCase();
}

function describeMachine(text) {
  const m = parseSettings(text);
  const get = (k) => (m.has(k) && m.get(k) !== null ? m.get(k) : DEFAULTS[k]);
  const parts = [cardTitle(get('card')).replace(/ \(.*\)$/, ''), `${get('vram')} KB`];
  parts.push(get('hicolor') === 'no' ? 'no high colour' : 'high colour');
  const targa = get('targa');
  parts.push(targa === 'none' ? 'no TARGA' : `TARGA ${targa}`);
  return parts.join(' · ');
}

// ---- Workers ----

class Viewer {
  constructor() {
    this.seq = 0;
    this.spawn();
  }

  spawn() {
    this.worker = new Worker('worker.js');
    this.pending = new Map();
    this.ready = new Promise((resolve, reject) => {
      this.worker.addEventListener('message', (e) => {
        if (e.data.type === 'ready') resolve();
        else if (e.data.type === 'failed') reject(new Error(e.data.error));
      });
    });
    this.ready.catch((e) => this.onFailure?.(`The viewer could not be loaded: ${e.message}`));
    this.worker.onmessage = (e) => {
      const reply = e.data;
      const job = this.pending.get(reply.id);
      if (!job) return;
      if (reply.screen) {
        job.onScreen?.(reply.screen);
        return;
      }
      this.pending.delete(reply.id);
      if (reply.ok) job.resolve(reply);
      else {
        if (reply.fatal) this.restart();
        job.reject(new Error(reply.error));
      }
    };
    this.worker.onerror = (e) => {
      e.preventDefault();
      this.restart(`the viewer stopped: ${e.message || 'unknown error'}`);
    };
  }

  // Ends whatever the worker is doing (a long decode cannot be interrupted otherwise).
  restart(why = 'cancelled') {
    this.worker.terminate();
    const jobs = [...this.pending.values()];
    this.spawn();
    for (const job of jobs) job.reject(Object.assign(new Error(why), { cancelled: why === 'cancelled' }));
  }

  get busy() {
    return this.pending.size > 0;
  }

  request(message, transfer = [], onScreen = null) {
    const id = ++this.seq;
    return new Promise((resolve, reject) => {
      this.pending.set(id, { resolve, reject, onScreen });
      this.worker.postMessage({ ...message, id }, transfer);
    });
  }
}

// ---- Downloads ----

function download(bytes, name) {
  const url = URL.createObjectURL(new Blob([bytes], { type: 'image/png' }));
  const a = document.createElement('a');
  a.href = url;
  a.download = name;
  document.body.append(a);
  a.click();
  a.remove();
  setTimeout(() => URL.revokeObjectURL(url), 10000);
}

// The converter's name for a picture's PNG: its name with ".png" for the extension.
function pngNameOf(file) {
  const dot = file.lastIndexOf('.');
  return (dot > 0 ? file.slice(0, dot) : file) + '.png';
}

// ---- One monitor: a machine's screens, shown one after another ----

class Monitor {
  constructor(side, app) {
    this.side = side;
    this.app = app;
    this.viewer = new Viewer();
    this.viewer.onFailure = (text) => this.notice(text, 'error');
    this.el = $('#monitor-template').content.firstElementChild.cloneNode(true);
    this.el.dataset.side = side;
    this.canvas = $('.screen', this.el);
    this.ctx = this.canvas.getContext('2d');
    this.strip = $('.strip', this.el);
    this.screens = [];
    this.index = -1;
    this.timer = null;
    this.ticker = null;
    this.runId = 0;
    this.done = false;
    $('.prev', this.el).addEventListener('click', () => this.step(-1));
    $('.next', this.el).addEventListener('click', () => this.step(1));
    $('.save-screen', this.el).addEventListener('click', () => this.saveScreen());
    $('.save-picture', this.el).addEventListener('click', () => this.savePicture());
    this.canvas.addEventListener('click', () => this.app.key());
    this.updateButtons();
  }

  setMachine(settings) {
    this.machine = settings;
    $('.machine-name', this.el).textContent = describeMachine(settings);
  }

  notice(text, kind = '') {
    const n = $('.notice', this.el);
    n.textContent = text;
    n.dataset.kind = kind;
  }

  clear() {
    this.stopTimers();
    this.screens = [];
    this.index = -1;
    this.done = false;
    this.strip.replaceChildren();
    $('.console-text', this.el).textContent = '';
    $('.title', this.el).textContent = '';
    $('.wait', this.el).textContent = '';
    this.say('');
    this.notice('');
    this.updateButtons();
  }

  busy(on, text = '') {
    $('.busy', this.el).hidden = !on;
    $('.busy-text', this.el).textContent = text;
    this.el.classList.toggle('is-busy', on);
  }

  async run(files, options, environment) {
    const id = ++this.runId;
    if (this.viewer.busy) this.viewer.restart();
    this.clear();
    $('.idle', this.el).hidden = true;
    const count = files.length;
    this.busy(true, `Viewing ${count} file${count === 1 ? '' : 's'} on ${cardTitle(parseSettings(this.machine).get('card') || DEFAULTS.card)}…`);
    const t0 = performance.now();
    this.t0 = t0;
    try {
      const copies = files.map((f) => ({ name: f.name, bytes: f.bytes.slice(0) }));
      const reply = await this.viewer.request(
        { type: 'run', machine: this.machine, options, environment, files: copies },
        copies.map((f) => f.bytes),
        (screen) => {
          if (id === this.runId) this.add(screen, t0);
        });
      if (id !== this.runId) return;
      if (!reply.started) {
        this.notice(`This machine cannot be built: ${reply.error}`, 'error');
        this.done = true;
        this.app.runFinished(this, reply);
        return;
      }
      this.names = reply.names;
      this.files = files;
      $('.console-text', this.el).textContent = reply.console.replace(/\x07/g, '');
      this.status = reply.status;
      this.done = true;
      if (!this.screens.length) this.notice('The run showed no screen.', 'error');
      else this.startOrGoOn();
      this.updateWait();
      this.app.runFinished(this, reply);
    } catch (e) {
      if (id !== this.runId || e.cancelled) return;
      this.notice(`The viewer stopped (${e.message}); it has been restarted, so the next run starts afresh.`, 'error');
      this.done = true;
      this.app.runFinished(this, null);
    } finally {
      if (id === this.runId) this.busy(false);
    }
  }

  add(screen, t0) {
    screen.image = new ImageData(screen.rgba, screen.width, screen.height);
    screen.rgba = null;
    this.screens.push(screen);
    const item = document.createElement('li');
    const thumb = document.createElement('canvas');
    thumb.width = screen.width;
    thumb.height = screen.height;
    thumb.getContext('2d').putImageData(screen.image, 0, 0);
    thumb.dataset.name = screen.name;
    thumb.dataset.kind = screen.kind;
    const label = document.createElement('span');
    label.textContent = screen.kind === 'text' ? `${screen.file} · messages` : screen.file;
    const button = document.createElement('button');
    button.type = 'button';
    button.title = screen.title;
    button.append(thumb, label);
    const index = this.screens.length - 1;
    button.addEventListener('click', () => this.show(index, false));
    item.append(button);
    item.dataset.kind = screen.kind;
    this.strip.append(item);
    this.startOrGoOn();
    this.updateButtons();
  }

  // The run's first picture goes up as soon as it is there (the text screen
  // before it waits in the strip); later screens follow as the waits end.
  startOrGoOn() {
    if (this.index < 0) {
      const first = this.screens[0];
      const second = this.screens[1];
      let start = -1;
      if (first.kind !== 'text') start = 0;
      else if (second) start = second.fileNumber === first.fileNumber ? 1 : 0;
      else if (this.done) start = 0;
      if (start >= 0) {
        this.show(start, true);
        // From the drop to the first frame painted with the picture on it.
        if (this.side === 'a' && performance.getEntriesByName('torvis:drop').length)
          requestAnimationFrame(() => performance.measure('torvis:first-screen', 'torvis:drop'));
      }
    } else if (this.autoplay && !this.timer) {
      this.scheduleNext();
    }
  }

  duration(screen) {
    if (screen.kind === 'text' && screen.wait === 0) {
      const next = this.screens[this.screens.indexOf(screen) + 1];
      // Between pictures it gives way quickly; after a refused file its messages stay up a while.
      return next && next.fileNumber === screen.fileNumber ? BETWEEN_MS : 2000;
    }
    return screen.wait * 1000;
  }

  show(index, autoplay) {
    if (index < 0 || index >= this.screens.length) return;
    this.stopTimers();
    this.index = index;
    this.autoplay = autoplay;
    this.shownAt = performance.now();
    const s = this.screens[index];
    if (this.canvas.width !== s.width || this.canvas.height !== s.height) {
      this.canvas.width = s.width;
      this.canvas.height = s.height;
    }
    this.ctx.putImageData(s.image, 0, 0);
    this.el.classList.add('has-screen');
    // The rest of the run goes on behind the picture; the wait line tells of it.
    this.busy(false);
    this.canvas.dataset.name = s.name;
    this.canvas.classList.toggle('board', s.kind === 'board');
    $('.title', this.el).textContent = s.title;
    this.say(s.messages || '');
    for (const [i, li] of [...this.strip.children].entries()) {
      li.classList.toggle('current', i === index);
      // The strip scrolls to it; the page stays where the user has it.
      if (i === index) {
        const left = li.offsetLeft, right = left + li.offsetWidth;
        if (left < this.strip.scrollLeft) this.strip.scrollLeft = left;
        else if (right > this.strip.scrollLeft + this.strip.clientWidth) this.strip.scrollLeft = right - this.strip.clientWidth;
      }
    }
    this.updateButtons();
    if (autoplay) this.scheduleNext();
    else this.updateWait();
  }

  // What the program printed for the file on screen (after its banner): the
  // PC showed it on the text screen, which a graphics mode may hide.
  say(messages) {
    const lines = messages.split('\n');
    const version = lines.findLastIndex((l) => l.startsWith('DOS - File to screen'));
    const said = lines.slice(version + 1).map((l) => l.trim()).filter(Boolean);
    const p = $('.says', this.el);
    p.textContent = said.join('\n');
    p.classList.toggle('error', said.some((l) => /^(ERROR|TORVIS:|BAD COMMAND|TARGA Initialization)/.test(l)));
  }

  scheduleNext() {
    if (this.index + 1 >= this.screens.length) {
      this.updateWait();
      return;
    }
    const left = Math.max(0, this.shownAt + this.duration(this.screens[this.index]) - performance.now());
    this.deadline = performance.now() + left;
    this.timer = setTimeout(() => this.show(this.index + 1, true), left);
    this.ticker = setInterval(() => this.updateWait(), 250);
    this.updateWait();
  }

  updateWait() {
    const w = $('.wait', this.el);
    if (this.timer) {
      const left = Math.max(0, Math.ceil((this.deadline - performance.now()) / 1000));
      w.textContent = `Next screen in ${left} s · a key or a tap ends the wait`;
    } else if (this.done && this.index === this.screens.length - 1 && this.screens.length) {
      w.textContent = 'Last screen of the run';
    } else if (this.index >= 0 && this.index + 1 < this.screens.length) {
      w.textContent = `Screen ${this.index + 1} of ${this.screens.length}`;
    } else if (!this.done && this.index >= 0) {
      w.textContent = 'Decoding the next file…';
    } else {
      w.textContent = '';
    }
  }

  stopTimers() {
    clearTimeout(this.timer);
    clearInterval(this.ticker);
    this.timer = null;
    this.ticker = null;
  }

  // A key ends the wait, as the viewer's WaitSecondsOrKey does.
  key() {
    if (this.index >= 0 && this.index + 1 < this.screens.length) this.show(this.index + 1, true);
  }

  step(delta) {
    this.show(this.index + delta, false);
  }

  updateButtons() {
    const s = this.screens[this.index];
    $('.prev', this.el).disabled = this.index <= 0;
    $('.next', this.el).disabled = this.index < 0 || this.index + 1 >= this.screens.length;
    $('.save-screen', this.el).disabled = !s;
    $('.save-picture', this.el).disabled = !s;
  }

  async saveScreen() {
    const s = this.screens[this.index];
    if (!s) return;
    const rgba = s.image.data.slice().buffer;
    const reply = await this.viewer.request({ type: 'png', width: s.width, height: s.height, rgba }, [rgba]);
    download(reply.png, `${s.name}.png`);
  }

  async savePicture() {
    const s = this.screens[this.index];
    if (!s || !this.files) return;
    const i = this.names.indexOf(s.file);
    const file = this.files[i];
    if (!file) return;
    this.notice(`Converting ${file.name}…`);
    try {
      const bytes = file.bytes.slice(0);
      const reply = await this.viewer.request({ type: 'picture', machine: this.machine, name: file.name, bytes }, [bytes]);
      if (reply.code !== 1) {
        this.notice(`${file.name} cannot be converted: ${reply.reason}`, 'error');
        return;
      }
      download(reply.png, pngNameOf(file.name));
      this.notice(`${file.name}: ${reply.width} x ${reply.height} ${reply.format} picture saved as ${pngNameOf(file.name)}.`);
    } catch (e) {
      if (!e.cancelled) this.notice(`The conversion stopped: ${e.message}`, 'error');
    }
  }
}

// ---- The page ----

class App {
  constructor() {
    this.files = [];
    this.form = $('#machine-form');
    this.monitors = { a: new Monitor('a', this), b: new Monitor('b', this) };
    $('#monitors').append(this.monitors.a.el);
    this.extras = { a: new Map(), b: new Map() };
    this.runs = 0;
    const first = $('fieldset[data-side="a"]', this.form);
    const second = first.cloneNode(true);
    second.dataset.side = 'b';
    second.hidden = true;
    $('legend', second).textContent = 'Second machine';
    $('.compare-toggle', this.form).after(second);
    for (const side of ['a', 'b']) {
      const select = $(`fieldset[data-side="${side}"] select[name="card"]`, this.form);
      for (const [value, label] of CARDS) select.append(new Option(label, value));
    }
    this.readAddress();
    this.bind();
    this.apply(false);
  }

  // ?machine=card=vga&options=/V320&machine2=hicolor=no
  readAddress() {
    const q = new URLSearchParams(location.search);
    this.setMachineFields('a', q.get('machine') || '');
    $('#options').value = q.get('options') || '';
    const second = q.get('machine2');
    $('#compare').checked = second !== null;
    this.setMachineFields('b', second !== null ? second : 'hicolor=no');
    this.targaset = q.get('targaset');
  }

  setMachineFields(side, text) {
    const map = parseSettings(text);
    const set = $(`fieldset[data-side="${side}"]`, this.form);
    const value = (k) => (map.has(k) && map.get(k) !== null ? map.get(k).toLowerCase() : DEFAULTS[k]);
    for (const key of ['card', 'vram', 'targa']) {
      const select = $(`select[name="${key}"]`, set);
      const v = value(key);
      if (![...select.options].some((o) => o.value === v)) select.append(new Option(`${v} (not known)`, v));
      select.value = v;
    }
    $('input[name="hicolor"]', set).checked = value('hicolor') !== 'no';
    // Keys the form has no field for (memory sizes, the board's address) are kept as given.
    const extra = new Map();
    for (const [k, v] of map) if (!['card', 'vram', 'targa', 'hicolor'].includes(k)) extra.set(k, v);
    this.extras[side] = extra;
  }

  machineOf(side) {
    const set = $(`fieldset[data-side="${side}"]`, this.form);
    const map = new Map();
    map.set('card', $('select[name="card"]', set).value);
    map.set('vram', $('select[name="vram"]', set).value);
    map.set('hicolor', $('input[name="hicolor"]', set).checked ? 'yes' : 'no');
    map.set('targa', $('select[name="targa"]', set).value);
    for (const [k, v] of this.extras[side]) map.set(k, v);
    return formatSettings(map);
  }

  // The board's depth in TARGASET, as a user with that board would have set it.
  environmentOf(side) {
    if (this.targaset !== null && this.targaset !== undefined) return `TARGASET=${this.targaset}`;
    const depth = $(`fieldset[data-side="${side}"] select[name="targa"]`, this.form).value;
    return depth !== 'none' && depth !== '16' ? `TARGASET=T${depth}` : '';
  }

  address() {
    const q = new URLSearchParams();
    const a = this.machineOf('a');
    if (a) q.set('machine', a);
    const options = $('#options').value.trim();
    if (options) q.set('options', options);
    if ($('#compare').checked) q.set('machine2', this.machineOf('b'));
    if (this.targaset !== null && this.targaset !== undefined) q.set('targaset', this.targaset);
    const text = q.toString().replace(/%3D/gi, '=').replace(/%2C/gi, ',').replace(/%2F/gi, '/');
    return location.pathname + (text ? `?${text}` : '');
  }

  bind() {
    const drop = $('#drop');
    const chooser = $('#chooser');
    chooser.addEventListener('change', () => {
      this.take([...chooser.files]);
      chooser.value = '';
    });
    drop.addEventListener('keydown', (e) => {
      if (e.key === 'Enter' || e.key === ' ') {
        e.preventDefault();
        chooser.click();
      }
    });
    let depth = 0;
    window.addEventListener('dragenter', (e) => {
      e.preventDefault();
      depth++;
      document.body.classList.add('dragging');
    });
    window.addEventListener('dragleave', () => {
      if (--depth <= 0) {
        depth = 0;
        document.body.classList.remove('dragging');
      }
    });
    window.addEventListener('dragover', (e) => e.preventDefault());
    window.addEventListener('drop', (e) => {
      e.preventDefault();
      depth = 0;
      document.body.classList.remove('dragging');
      const files = [...(e.dataTransfer?.files || [])];
      if (files.length) {
        performance.clearMarks();
        performance.clearMeasures();
        performance.mark('torvis:drop');
        this.take(files);
      }
    });
    $('#samples').addEventListener('click', () => this.loadSamples());
    this.form.addEventListener('change', () => this.apply(true));
    this.form.addEventListener('submit', (e) => e.preventDefault());
    $('#options').addEventListener('keydown', (e) => {
      if (e.key === 'Enter') {
        e.preventDefault();
        this.apply(true);
      }
    });
    // A chip puts its option in (in place of another of its kind) or takes it out.
    const kindOf = (w) => (/^\/V/i.test(w) ? 'mode' : /^\/TA/i.test(w) ? 'board' : /^\/T/i.test(w) ? 'seconds' : w.toUpperCase());
    for (const chip of document.querySelectorAll('.chip')) {
      chip.addEventListener('click', () => {
        const input = $('#options');
        const option = chip.dataset.option;
        let words = input.value.split(/\s+/).filter(Boolean);
        const had = words.some((w) => w.toUpperCase() === option.toUpperCase());
        words = words.filter((w) => kindOf(w) !== kindOf(option));
        if (!had) words.push(option);
        input.value = words.join(' ');
        this.apply(true);
      });
    }
    $('#copy-link').addEventListener('click', async () => {
      const url = new URL(this.address(), location.href).href;
      try {
        await navigator.clipboard.writeText(url);
        $('#copied').textContent = 'Link copied.';
      } catch {
        $('#copied').textContent = url;
      }
    });
    document.addEventListener('keydown', (e) => {
      // Typing in a field is not a key for the PC, nor is pressing a focused button.
      if (e.target.closest('input, select, textarea, [contenteditable]')) return;
      if (e.target.closest('button, summary, label') && (e.key === 'Enter' || e.key === ' ')) return;
      if (e.ctrlKey || e.metaKey || e.altKey) return;
      if (e.key === 'ArrowLeft') {
        for (const m of this.active()) m.step(-1);
      } else if (e.key === 'ArrowRight') {
        for (const m of this.active()) m.step(1);
      } else if (!['Shift', 'Control', 'Alt', 'Meta', 'Tab'].includes(e.key)) {
        this.key();
      } else {
        return;
      }
      e.preventDefault();
    });
  }

  active() {
    return $('#compare').checked ? [this.monitors.a, this.monitors.b] : [this.monitors.a];
  }

  key() {
    for (const m of this.active()) m.key();
  }

  // Settings changed: show them in the address and view the files again.
  apply(rerun) {
    const compare = $('#compare').checked;
    $('fieldset[data-side="b"]', this.form).hidden = !compare;
    const box = $('#monitors');
    box.classList.toggle('pair', compare);
    if (compare && !this.monitors.b.el.isConnected) box.append(this.monitors.b.el);
    if (!compare && this.monitors.b.el.isConnected) this.monitors.b.el.remove();
    this.monitors.a.setMachine(this.machineOf('a'));
    this.monitors.b.setMachine(this.machineOf('b'));
    history.replaceState(null, '', this.address());
    if (rerun && this.files.length) this.view();
  }

  async take(fileList) {
    // A folder dropped with the files, or a file gone meanwhile, cannot be read: it is left out.
    const read = await Promise.all(fileList.map(async (f) => {
      try {
        return { name: f.name, size: f.size, bytes: await f.arrayBuffer() };
      } catch {
        return { name: f.name, failed: true };
      }
    }));
    const skipped = read.filter((f) => f.failed).map((f) => f.name);
    const files = read.filter((f) => !f.failed);
    if (!files.length) {
      this.monitors.a.notice(`Nothing to view: ${skipped.join(', ')} cannot be read as files.`, 'error');
      return;
    }
    this.files = files;
    this.listFiles();
    this.view();
    if (skipped.length) this.monitors.a.notice(`Left out, as they cannot be read as files: ${skipped.join(', ')}.`, 'error');
  }

  async loadSamples() {
    const files = await Promise.all(SAMPLES.map(async (name) => {
      const bytes = await (await fetch(`samples/${name}`)).arrayBuffer();
      return { name, size: bytes.byteLength, bytes };
    }));
    this.files = files;
    this.listFiles();
    this.view();
  }

  listFiles() {
    const list = $('#file-list');
    list.replaceChildren(...this.files.map((f) => {
      const li = document.createElement('li');
      const name = document.createElement('span');
      name.className = 'name';
      name.textContent = f.name;
      const size = document.createElement('span');
      size.className = 'size';
      size.textContent = f.size >= 1 << 20 ? `${(f.size / (1 << 20)).toFixed(1)} MB` : `${Math.max(1, Math.round(f.size / 1024))} KB`;
      li.append(name, size);
      return li;
    }));
  }

  view() {
    const options = $('#options').value.trim();
    this.pendingRuns = this.active().length;
    document.body.dataset.state = 'running';
    for (const side of $('#compare').checked ? ['a', 'b'] : ['a'])
      this.monitors[side].run(this.files, options, this.environmentOf(side));
  }

  runFinished(monitor, reply) {
    if (--this.pendingRuns > 0) return;
    this.runs++;
    document.body.dataset.runs = String(this.runs);
    document.body.dataset.state = 'done';
    document.dispatchEvent(new CustomEvent('torvis:done', { detail: { runs: this.runs } }));
  }
}

window.torvisApp = new App();
