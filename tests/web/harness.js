// SPDX-License-Identifier: MIT
// What the page's browser tests stand on: the page served from its build
// directory, quillmar-sim on a pseudo-terminal, the bridge to it, and
// headless Chromium driven by puppeteer-core.
'use strict';

const {spawn} = require('node:child_process');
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

async function launchBrowser() {
  const profile = tempDir();
  const args = ['--disable-gpu', '--disable-background-networking', '--disable-component-update', '--disable-sync',
                '--no-first-run'];
  if (process.getuid && process.getuid() === 0) args.push('--no-sandbox');
  const browser = await puppeteer.launch({
    executablePath: env('QUILLMAR_CHROMIUM'),
    headless: true,
    userDataDir: profile,
    args,
  });
  return {browser, stop: async () => {
    await browser.close();
    fs.rmSync(profile, {recursive: true, force: true});
  }};
}

// Everything one test needs, started together and stopped in reverse.
async function setUp(t, {simOptions = [], bridge = true, portPath} = {}) {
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
  const link = await startBridge();
  parts.push(link);
  const chromium = await launchBrowser();
  parts.push(chromium);
  const page = await chromium.browser.newPage();
  page.on('pageerror', (e) => console.error('page error:', e.message));
  // The status bar's text in every frame the page paints, each new one once.
  await page.evaluateOnNewDocument(() => {
    window.paintedTexts = [];
    document.addEventListener('DOMContentLoaded', () => {
      const bar = document.getElementById('StatusBar');
      let last = bar.textContent;
      window.resetPaintedTexts = () => {
        window.paintedTexts = [];
        last = bar.textContent;
      };
      const sample = () => {
        if (bar.textContent !== last) {
          last = bar.textContent;
          window.paintedTexts.push(last);
        }
        requestAnimationFrame(sample);
      };
      requestAnimationFrame(sample);
      // What reaches the port, when: the lines set and the bytes written.
      window.lineEvents = [];
      const setSignals = BridgePort.prototype.setSignals;
      BridgePort.prototype.setSignals = function (signals) {
        window.lineEvents.push({at: performance.now(), signals});
        return setSignals.call(this, signals);
      };
      const write = QuillmarLink.write.bind(QuillmarLink);
      QuillmarLink.write = (byte, timeoutMs) => {
        window.lineEvents.push({at: performance.now(), byte});
        return write(byte, timeoutMs);
      };
    });
  });
  const query = bridge ? `?bridge=${encodeURIComponent(link.url)}&path=${encodeURIComponent(portPath || sim.path)}` : '';
  await page.goto(server.url + query);
  await page.waitForSelector('body[data-ready="1"]');
  return {page, sim, server, dir};
}

// Files as a user would pick them, through the file inputs.
async function pick(page, input, file) {
  const handle = await page.$(`#${input}`);
  await handle.uploadFile(file);
  const field = input === 'File_flash' ? 'Edit_flash' : 'Edit_EEPROM';
  await page.waitForFunction((id, name) => document.getElementById(id).value === name, {}, field,
                             path.basename(file));
}

// A file dragged from the desktop and dropped on an element of a file row.
async function drop(page, target, file) {
  await page.evaluate((target, name, data) => {
    const transfer = new DataTransfer();
    transfer.items.add(new File([new Uint8Array(data)], name));
    const element = document.getElementById(target);
    for (const type of ['dragenter', 'dragover', 'drop'])
      element.dispatchEvent(new DragEvent(type, {dataTransfer: transfer, bubbles: true, cancelable: true}));
  }, target, path.basename(file), [...fs.readFileSync(file)]);
}

async function runs(page) {
  return Number(await page.evaluate(() => document.body.dataset.runs || '0'));
}

// Start, then the run's end, closing each error box with OK and keeping its text.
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
    await page.click('#ErrorBox_ok');
    await page.waitForFunction(() => !document.getElementById('ErrorBox').open);
  }
}

module.exports = {Sim, setUp, pick, drop, startAndFinish, tempDir, env};
