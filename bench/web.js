// SPDX-License-Identifier: MIT
// The page's figures: whole runs in headless Chromium against plain JavaScript speaking the same conversation, and the command line.
//
// A run is the benchmark's 6144-byte flash and 512-byte EEPROM images, both written and verified, against
// quillmar-sim paced at 19200 baud and unpaced. Each transport the page can use here is measured: the
// tests' bridge, and Chromium's own serial backend (as root, in a mount namespace of its own; see
// tests/web/serial-namespace.sh). On each, run by run in turn on the same port: the page, from the Start
// click until its form takes input again; the floor, a few lines of plain JavaScript that speak the whole
// conversation (the reset's waits, the greeting, both memories written and read back, q) with no
// WebAssembly and no status texts, until the port is closed; and quillmar-cli on the simulator's pty itself.
// Run by scripts/web-bench.sh. RUNS sets the runs of each paced (default 5; three times as many unpaced);
// PACINGS the rates to pace at, 0 for none (default 19200,0).
'use strict';

const {execFileSync, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const {setUp, pick, env, backendUnavailable} = require('../tests/web/harness.js');

const runs = Number(process.env.RUNS || 5);
const pacings = (process.env.PACINGS || '19200,0').split(',').map(Number);
const target = 1.02;
const flashImage = Buffer.from(Array.from({length: 6144}, (_, k) => (k * 7 + 3) & 0xff));
const eepromImage = Buffer.from(Array.from({length: 512}, (_, k) => (k * 13 + 1) & 0xff));
// The conversation's round trips: the greeting, the erase, w f, every flash byte, r f, w e, the EEPROM
// block's one reply, r e and q.
const roundTrips = 3 + 1 + 2 + 6144 + 2 + 2 + 1 + 2 + 1;

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v.length % 2 ? v[(v.length - 1) / 2] : (v[v.length / 2 - 1] + v[v.length / 2]) / 2;
}
const spread = (values, digits = 3, unit = ' s') =>
  `${median(values).toFixed(digits)}${unit} (${Math.min(...values).toFixed(digits)}–${Math.max(...values).toFixed(digits)})`;

function cliRun(sim, files) {
  const start = process.hrtime.bigint();
  const r = spawnSync(env('QUILLMAR_CLI'), ['--port', sim.path, '--baud', '19200', '--flash', files.flash,
                                            '--eeprom', files.eeprom, '--verify', '--quiet']);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`quillmar-cli: ${r.status} ${r.stderr}`);
  return seconds;
}

// From the Start click until the form takes input again.
function pageRun(page) {
  return page.evaluate(() => new Promise((resolve, reject) => {
    const before = document.body.dataset.runs || '0';
    const errors = new MutationObserver(() => {
      if (document.getElementById('ErrorBox').open) reject(new Error(document.getElementById('ErrorBox_text').textContent));
    });
    errors.observe(document.getElementById('ErrorBox'), {attributes: true});
    const end = new MutationObserver(() => {
      if ((document.body.dataset.runs || '0') === before || document.getElementById('Form_main').inert) return;
      const seconds = (performance.now() - start) / 1000;
      end.disconnect();
      errors.disconnect();
      resolve(seconds);
    });
    end.observe(document.body, {attributes: true});
    const start = performance.now();
    document.getElementById('Button_start').click();
  }));
}

// The whole conversation in plain JavaScript on the page's own port, as the page's run speaks it, with the
// read-backs compared; until the port is closed.
function floorRun(page) {
  return page.evaluate(async (flash, eeprom) => {
    const start = performance.now();
    const port = QuillmarLink.port;
    await port.open({baudRate: 19200, dataBits: 8, parity: 'none', stopBits: 1, flowControl: 'none'});
    const reader = port.readable.getReader();
    const writer = port.writable.getWriter();
    const chunks = [];
    let queued = 0;
    const take = async (count) => {
      while (queued < count) {
        const {value, done} = await reader.read();
        if (done) throw new Error('the port closed');
        chunks.push(value);
        queued += value.length;
      }
      const out = new Uint8Array(count);
      for (let at = 0; at < count;) {
        const n = Math.min(count - at, chunks[0].length);
        out.set(chunks[0].subarray(0, n), at);
        at += n;
        if (n === chunks[0].length) chunks.shift();
        else chunks[0] = chunks[0].subarray(n);
      }
      queued -= count;
      return out;
    };
    const send = (byte) => writer.write(Uint8Array.of(byte));
    const command = async (byte, replies = 1) => {
      await send(byte);
      await take(replies);
    };
    const compare = (back, image, what) => {
      for (let k = 0; k < image.length; ++k) if (back[1 + k] !== image[k]) throw new Error(`${what} differs at ${k}`);
    };
    const dtr = async (asserted) => {
      try {
        await port.setSignals({dataTerminalReady: asserted});
      } catch (e) {
        // a pty has no modem lines, as for the page
      }
    };
    const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
    const code = (c) => c.charCodeAt(0);

    await dtr(true);
    await sleep(100);
    await dtr(false);
    await sleep(100);
    for (const c of 'biv') await command(code(c));
    await command(code('e'), 2);
    await command(code('w'));
    await command(code('f'));
    await send(flash.length >> 8);
    await send(flash.length & 0xff);
    for (const byte of flash) await command(byte);
    await command(code('r'));
    await send(code('f'));
    compare(await take(1 + 6144), flash, 'flash');
    await command(code('w'));
    await command(code('e'));
    for (const byte of eeprom) await send(byte);
    await take(1);
    await command(code('r'));
    await send(code('e'));
    compare(await take(1 + eeprom.length), eeprom, 'EEPROM');
    await command(code('q'));
    reader.releaseLock();
    writer.releaseLock();
    await port.close();
    return (performance.now() - start) / 1000;
  }, [...flashImage], [...eepromImage]);
}

async function measure(transport, pacing) {
  const cleanups = [];
  const t = {after: (f) => cleanups.push(f)};
  try {
    const {page, sim, dir} = await setUp(t, {simOptions: pacing ? ['--baud', String(pacing)] : [],
                                             backend: transport === 'backend', watch: false});
    const files = {flash: path.join(dir, 'flash.bin'), eeprom: path.join(dir, 'eeprom.bin')};
    fs.writeFileSync(files.flash, flashImage);
    fs.writeFileSync(files.eeprom, eepromImage);
    await page.waitForFunction(() => QuillmarLink.port !== null, {timeout: 10000});
    await pick(page, 'File_flash', files.flash);
    await pick(page, 'File_EEPROM', files.eeprom);
    await page.click('#CheckBox_verify');
    // Once each first, so that neither pays for the other's first compilations.
    await pageRun(page);
    await floorRun(page);
    const result = {transport, pacing, page: [], floor: [], cli: [], ratios: []};
    const n = pacing ? runs : runs * 3;
    for (let k = 0; k < n; ++k) {
      // In turn, and each first every other time, so that neither gains from the other's place.
      const pair = k % 2 ? [await floorRun(page), await pageRun(page)].reverse()
        : [await pageRun(page), await floorRun(page)];
      result.page.push(pair[0]);
      result.floor.push(pair[1]);
      result.ratios.push(pair[0] / pair[1]);
      result.cli.push(cliRun(sim, files));
    }
    return result;
  } finally {
    for (const f of cleanups.reverse()) await f();
  }
}

async function main() {
  const transports = ['bridge'];
  const unavailable = backendUnavailable();
  if (unavailable) console.log(`Chromium's own serial backend is not measured here: ${unavailable.why}\n`);
  else transports.push('backend');
  const results = [];
  for (const transport of transports) {
    for (const pacing of pacings) results.push(await measure(transport, pacing));
  }
  const names = {bridge: 'the tests\' bridge', backend: 'Chromium\'s serial backend'};
  console.log(`Median (min–max): ${runs} runs paced, ${runs * 3} unpaced.\n`);
  console.log('| Transport | Pacing | page | plain JavaScript | page / plain JavaScript | quillmar-cli on the pty | plain JavaScript / quillmar-cli |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of results) {
    const overCli = r.floor.map((f, k) => f / r.cli[k]);
    console.log(`| ${names[r.transport]} | ${r.pacing ? `${r.pacing} baud` : 'unpaced'} | ${spread(r.page)} | ` +
                `${spread(r.floor)} | ${spread(r.ratios, 3, '')} | ${spread(r.cli)} | ${spread(overCli, 3, '')} |`);
  }
  console.log('');
  // The median of the run-by-run ratios is the target's; the fastest of each beside it, as a loaded
  // machine only ever adds to a run's time.
  for (const r of results) {
    const ratio = median(r.ratios);
    console.log(`Target, the page within ${target} × its floor, ${names[r.transport]}, ` +
                `${r.pacing ? `${r.pacing} baud` : 'unpaced'}: ${ratio.toFixed(4)}, ${ratio <= target ? 'met' : 'missed'} ` +
                `(fastest against fastest ${(Math.min(...r.page) / Math.min(...r.floor)).toFixed(4)})`);
  }
  for (const r of results.filter((x) => x.transport === 'backend')) {
    const pageOverCli = median(r.page.map((p, k) => p / r.cli[k]));
    const cost = (median(r.floor) - median(r.cli)) / roundTrips * 1e6;
    console.log(`Chromium's serial backend, ${r.pacing ? `${r.pacing} baud` : 'unpaced'}: the page takes ` +
                `${pageOverCli.toFixed(2)} × the command line's time on the same pty; Chromium's path ` +
                `${cost.toFixed(0)} µs a round trip over the command line's (${roundTrips} round trips a run)`);
  }
  const page = env('QUILLMAR_PAGE');
  const gz = (file) => Number(execFileSync('sh', ['-c', `gzip -9c '${path.join(page, file)}' | wc -c`]).toString());
  const files = ['index.html', 'page.css', 'page.js', 'link.js', 'bridge-port.js', 'quillmar.js', 'quillmar.wasm'];
  const raw = files.reduce((a, f) => a + fs.statSync(path.join(page, f)).size, 0);
  const zipped = files.reduce((a, f) => a + gz(f), 0);
  console.log(`\nTransfer: ${files.join(', ')}: ${(raw / 1024).toFixed(1)} KiB, gzipped ${(zipped / 1024).toFixed(1)} KiB ` +
              `(quillmar.wasm ${(gz('quillmar.wasm') / 1024).toFixed(1)} KiB gzipped); ` +
              `the fonts, only where the system has no Tahoma, ${((gz('fonts/tahoma.ttf') + gz('fonts/tahomabd.ttf')) / 1024).toFixed(1)} KiB more`);
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});
