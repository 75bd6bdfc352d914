// SPDX-License-Identifier: MIT
// What the page's browser tests stand on: the page served, quillmar-sim, a way to it, headless Chromium.
// The page is served from its build directory, quillmar-sim is on a pseudo-terminal, the way is the bridge
// or Chromium's own serial backend, and Chromium is driven by puppeteer-core.
'use strict';

const {spawn, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const http = require('node:http');
const os = require('node:os');
const path = require('node:path');
const readline = require('node:readline');

const puppeteer = require('puppeteer-core');

const env = (name) => {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set (the tests are run by CTest)`);
  return value;
};

function tempDir() {
  return fs.mkdtempSync(path.join(os.tmpdir(), 'quillmar-web-'));
}

// A child's first line of output, the address it tells.
function firstLine(child, what) {
  return new Promise((resolve, reject) => {
    const lines = readline.createInterface({input: child.stdout});
    const timer = setTimeout(() => reject(new Error(`${what} said nothing`)), 10000);
    lines.once('line', (line) => {
      clearTimeout(timer);
      resolve(line.trim());
    });
    child.once('exit', (code) => reject(new Error(`${what} ended (${code})`)));
  });
}

function ended(child) {
  return child.exitCode !== null || child.signalCode !== null
    ? Promise.resolve()
    : new Promise((resolve) => child.once('exit', resolve));
}

class Sim {
  static async start(options = []) {
    const sim = new Sim();
    sim.dir = tempDir();
    sim.files = {
      flash: path.join(sim.dir, 'flash.out'),
      eeprom: path.join(sim.dir, 'eeprom.out'),
      capture: path.join(sim.dir, 'capture'),
    };
    sim.child = spawn(env('QUILLMAR_SIM'),
                      ['--flash-out', sim.files.flash, '--eeprom-out', sim.files.eeprom,
                       '--capture', sim.files.capture, ...options],
                      {stdio: ['ignore', 'pipe', 'inherit']});
    sim.path = await firstLine(sim.child, 'quillmar-sim');
    return sim;
  }

  async stop() {
    if (this.child.exitCode === null && this.child.signalCode === null) this.child.kill('SIGTERM');
    await ended(this.child);
  }

  read(name) {
    return fs.existsSync(this.files[name]) ? fs.readFileSync(this.files[name]) : Buffer.alloc(0);
  }
}

async function startBridge() {
  const child = spawn(env('QUILLMAR_PYTHON'), [path.join(__dirname, 'bridge.py')],
                      {stdio: ['ignore', 'pipe', 'inherit']});
  const port = await firstLine(child, 'the bridge');
  return {child, url: `ws://127.0.0.1:${port}`, stop: async () => {
    child.kill('SIGTERM');
    await ended(child);
  }};
}

// The page as any static host serves it.
async function servePage() {
  const root = env('QUILLMAR_PAGE');
  const types = {'.html': 'text/html', '.js': 'text/javascript', '.css': 'text/css', '.wasm': 'application/wasm',
                 '.ttf': 'font/ttf', '.txt': 'text/plain'};
  const server = http.createServer((request, response) => {
    const name = decodeURIComponent(new URL(request.url, 'http://x').pathname);
    const file = path.join(root, path.normalize(name === '/' ? '/index.html' : name));
    if (!file.startsWith(root) || !fs.existsSync(file) || fs.statSync(file).isDirectory()) {
      response.writeHead(404).end();
      return;
    }
    response.writeHead(200, {'Content-Type': types[path.extname(file)] || 'application/octet-stream'});
    fs.createReadStream(file).pipe(response);
  });
  await new Promise((resolve) => server.listen(0, '127.0.0.1', resolve));
  return {url: `http://127.0.0.1:${server.address().port}/`, stop: () => new Promise((r) => server.close(r))};
}

// The numbers of the serial drivers' devices, as Chromium reads them.
function serialRanges() {
  return fs.readFileSync('/proc/tty/drivers', 'latin1').split('\n').map((line) => line.trim().split(/\s+/))
    .filter((fields) => fields.at(-1) === 'serial')
    .map(([, , major, minors]) => {
      const [first, last = first] = minors.split('-').map(Number);
      return {major: Number(major), first, last};
    });
}
const majorOf = (rdev) => Number((BigInt(rdev) >> 8n) & 0xfffn) | Number((BigInt(rdev) >> 32n) & ~0xfffn);
const minorOf = (rdev) => Number(BigInt(rdev) & 0xffn) | Number((BigInt(rdev) >> 12n) & ~0xffn);
// Whether a device's number lies in one of serialRanges().
function isSerial(rdev, ranges) {
  const [major, minor] = [majorOf(rdev), minorOf(rdev)];
  return ranges.some((r) => major === r.major && minor >= r.first && minor <= r.last);
}

// Why the real backend cannot be reached here, or null: root for the mount namespace, unshare to make it,
// a serial port node for Chromium to list, and /etc/chromium for the policy. `anywhere` marks what no
// machine can be blamed for lacking (not root, no unshare); the rest a test machine that should have the
// backend does not.
function backendUnavailable() {
  if (!process.getuid || process.getuid() !== 0) return {why: 'needs root, for a mount namespace of its own', anywhere: true};
  const probe = spawnSync('unshare', ['--mount', '--propagation', 'private', 'true'], {encoding: 'utf8'});
  if (probe.error && probe.error.code === 'ENOENT') return {why: 'needs unshare (util-linux)', anywhere: true};
  const missing = (why) => ({why, anywhere: false});
  if (probe.status !== 0) return missing(`unshare cannot make a mount namespace here: ${(probe.stderr || '').trim()}`);
  if (!fs.existsSync('/etc/chromium')) return missing('no /etc/chromium, where Chromium reads its managed policies');
  const ranges = serialRanges();
  const serial = fs.readdirSync('/dev').some((name) => {
    const st = fs.lstatSync(path.join('/dev', name), {throwIfNoEntry: false});
    return st && st.isCharacterDevice() && isSerial(st.rdev, ranges);
  });
  return serial ? null : missing('no serial port node in /dev for Chromium to list');
}

// In the browser's own mount namespace: the nodes that are the pty, and any serial port left that is not.
function browserSerialNodes(pid, ptyPath) {
  const pty = fs.statSync(ptyPath).rdev;
  const ranges = serialRanges();
  const dev = `/proc/${pid}/root/dev`;
  const found = {pty: [], serial: []};
  for (const name of fs.readdirSync(dev)) {
    const st = fs.lstatSync(path.join(dev, name), {throwIfNoEntry: false});
    if (!st || !st.isCharacterDevice()) continue;
    if (st.rdev === pty) found.pty.push(`/dev/${name}`);
    if (isSerial(st.rdev, ranges)) found.serial.push(`/dev/${name}`);
  }
  return found;
}

// Headless Chromium; with `backend`, in a mount namespace whose serial ports are all the simulator's pty and
// whose /etc/chromium lets `origin` use them with no prompt (serial-namespace.sh).
async function launchBrowser({args: extra = [], backend} = {}) {
  const profile = tempDir();
  const dirs = [profile];
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run', ...extra];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  let executablePath = env('QUILLMAR_CHROMIUM');
  let environment = process.env;
  if (backend) {
    const etc = tempDir();
    dirs.push(etc);
    fs.cpSync('/etc/chromium', etc, {recursive: true});
    fs.mkdirSync(path.join(etc, 'policies', 'managed'), {recursive: true});
    fs.writeFileSync(path.join(etc, 'policies', 'managed', 'quillmar-tests.json'),
                     JSON.stringify({SerialAllowAllPortsForUrls: [backend.origin]}));
    environment = {...process.env, QUILLMAR_SERIAL_PTY: backend.pty, QUILLMAR_SERIAL_ETC: etc,
                   QUILLMAR_CHROMIUM: executablePath};
    executablePath = path.join(__dirname, 'serial-namespace.sh');
  }
  const browser = await puppeteer.launch({executablePath, headless: true, userDataDir: profile, args, env: environment});
  return {browser, pid: browser.process().pid, stop: async () => {
    await browser.close();
    for (const dir of dirs) fs.rmSync(dir, {recursive: true, force: true});
  }};
}

// What a user sees, sampled in every frame the page paints: the status bar beside the latest text the run
// gave it, the error box, the form; when each error box was asked for and when each run returned; what a
// screen reader is told; and what reaches the port (the lines set, the bytes written).
function observe() {
  window.seen = {frame: 0, frames: [], latest: null, errors: [], ends: [], spoken: [], lineEvents: []};
  window.resetSeen = () => {
    Object.assign(seen, {frames: [], latest: null, errors: [], ends: [], spoken: [], lineEvents: []});
  };
  document.addEventListener('DOMContentLoaded', () => {
    const $ = (id) => document.getElementById(id);
    const setStatusText = QuillmarPage.setStatusText;
    QuillmarPage.setStatusText = (text) => {
      seen.latest = text;
      setStatusText.call(QuillmarPage, text);
    };
    const showError = QuillmarPage.showError;
    QuillmarPage.showError = (text) => {
      seen.errors.push({frame: seen.frame, text});
      return showError.call(QuillmarPage, text);
    };
    const sample = () => {
      seen.frames.push({frame: ++seen.frame, text: $('StatusBar').textContent, latest: seen.latest,
                        running: document.body.dataset.run === 'running', box: $('ErrorBox').open,
                        inert: $('Form_main').inert});
      requestAnimationFrame(sample);
    };
    requestAnimationFrame(sample);
    new MutationObserver(() => seen.spoken.push($('StatusBar_spoken').textContent))
      .observe($('StatusBar_spoken'), {childList: true, characterData: true, subtree: true});
    // The runtime sets Module.ccall once it has loaded, which may be before this.
    let ccall = Module.ccall;
    Object.defineProperty(Module, 'ccall', {
      configurable: true,
      get: () => (...args) => Promise.resolve(ccall(...args)).then((value) => {
        seen.ends.push({frame: seen.frame, latest: seen.latest});
        return value;
      }),
      set: (f) => {
        ccall = f;
      },
    });
    const setSignals = QuillmarLink.setSignals;
    QuillmarLink.setSignals = function (dtr, rts, asserted) {
      seen.lineEvents.push({at: performance.now(), dtr, rts, asserted});
      return setSignals.call(this, dtr, rts, asserted);
    };
    const send = QuillmarLink.send;
    QuillmarLink.send = function (byte, timeoutMs) {
      const sent = send.call(this, byte, timeoutMs);
      if (sent === 1) seen.lineEvents.push({at: performance.now(), byte});
      return sent;
    };
  });
}

// Everything one test needs, started together and stopped in reverse. The page reaches the simulator
// through the bridge, or with `backend` through Chromium's own serial backend; `host` serves it under
// another name than 127.0.0.1 (a name Chromium resolves to it); `watch: false` leaves out what observe()
// records, for a benchmark.
async function setUp(t, {simOptions = [], bridge = true, portPath, backend = false, host, grantedBefore = false,
                          watch = true} = {}) {
  const parts = [];
  const stop = async () => {
    for (const part of parts.reverse()) await part.stop();
  };
  t.after(stop);
  const dir = tempDir();
  const dirs = [dir];
  parts.push({stop: async () => dirs.forEach((d) => fs.rmSync(d, {recursive: true, force: true}))});
  const server = await servePage();
  parts.push(server);
  const sim = await Sim.start(simOptions);
  dirs.push(sim.dir);
  parts.push(sim);
  let link = null;
  if (bridge && !backend) {
    link = await startBridge();
    parts.push(link);
  }
  const origin = host ? server.url.replace('127.0.0.1', host) : server.url;
  const args = host ? [`--host-resolver-rules=MAP ${host} 127.0.0.1`] : [];
  const chromium = await launchBrowser({args, backend: backend && {pty: sim.path, origin: server.url.replace(/\/$/, '')}});
  parts.push(chromium);
  const page = await chromium.browser.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  if (watch) await page.evaluateOnNewDocument(observe);
  // With `grantedBefore` the bridge's port is one the browser remembers from an earlier visit, which the page
  // must ask for itself.
  if (link && grantedBefore) {
    await page.evaluateOnNewDocument((url, path) => {
      Serial.prototype.getPorts = async () => [new BridgePort(url, path)];
    }, link.url, sim.path);
  }
  const query = link && !grantedBefore
    ? `?bridge=${encodeURIComponent(link.url)}&path=${encodeURIComponent(portPath || sim.path)}` : '';
  await page.goto(origin + query);
  await page.waitForSelector('body[data-ready="1"]');
  return {page, sim, server, dir, browserPid: chromium.pid};
}

// Files as a user would pick them, through the file inputs.
async function pick(page, input, file) {
  const handle = await page.$(`#${input}`);
  await handle.uploadFile(file);
  const field = input === 'File_flash' ? 'Edit_flash' : 'Edit_EEPROM';
  await page.waitForFunction((id, name) => document.getElementById(id).value === name, {}, field,
                             path.basename(file));
}

// Files dragged from the desktop and dropped together on an element of a file row.
async function drop(page, target, ...files) {
  await page.evaluate((target, dropped) => {
    const transfer = new DataTransfer();
    for (const {name, data} of dropped) transfer.items.add(new File([new Uint8Array(data)], name));
    const element = document.getElementById(target);
    for (const type of ['dragenter', 'dragover', 'drop'])
      element.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, target, files.map((file) => ({name: path.basename(file), data: [...fs.readFileSync(file)]})));
}

async function runs(page) {
  return Number(await page.evaluate(() => document.body.dataset.runs || '0'));
}

// Start, then the run's end, closing each error box with OK a frame after it is seen, and keeping its text.
async function startAndFinish(page, {whileRunning} = {}) {
  const before = await runs(page);
  const errors = [];
  await page.click('#Button_start');
  if (whileRunning) await whileRunning();
  for (;;) {
    const state = await page.waitForFunction(
      (n) => Number(document.body.dataset.runs || '0') > n ? 'done'
        : document.getElementById('ErrorBox').open ? 'error' : false,
      {timeout: 60000, polling: 20}, before);
    if ((await state.jsonValue()) === 'done') return errors;
    errors.push(await page.$eval('#ErrorBox_text', (p) => p.textContent));
    await nextFrames(page);
    await page.click('#ErrorBox_ok');
    await page.waitForFunction(() => !document.getElementById('ErrorBox').open);
  }
}

// Once the page has painted `count` more frames.
function nextFrames(page, count = 2) {
  return page.evaluate((count) => new Promise((resolve) => {
    const next = (left) => (left === 0 ? resolve() : requestAnimationFrame(() => next(left - 1)));
    next(count);
  }), count);
}

module.exports = {Sim, setUp, pick, drop, startAndFinish, nextFrames, tempDir, env, backendUnavailable,
                  browserSerialNodes};
