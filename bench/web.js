// SPDX-License-Identifier: MIT
// The page's figures: a whole run (6144-byte flash and 512-byte EEPROM
// images, both verified) in headless Chromium through the tests' bridge,
// against quillmar-cli on the same simulator, paced at 19200 baud and
// unpaced; and the same conversation spoken by plain JavaScript over the
// same bridge (no WebAssembly, no ASYNCIFY), the floor of the page's path.
// Run by scripts/web-bench.sh. RUNS sets the runs of each (default 5).
'use strict';

const {execFileSync, spawnSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');

const {Sim, setUp, pick, env} = require('../tests/web/harness.js');

const runs = Number(process.env.RUNS || 5);
const target = 1.02;

function median(values) {
  const v = [...values].sort((a, b) => a - b);
  return v[Math.floor(v.length / 2)];
}
const fmt = (values, unit = 's', scale = 1, digits = 3) => {
  const v = values.map((x) => x * scale);
  return `${median(v).toFixed(digits)} ${unit} (${Math.min(...v).toFixed(digits)}–${Math.max(...v).toFixed(digits)})`;
};

function images(dir) {
  const flash = path.join(dir, 'flash.bin');
  const eeprom = path.join(dir, 'eeprom.bin');
  fs.writeFileSync(flash, Buffer.from(Array.from({length: 6144}, (_, k) => (k * 7 + 3) & 0xff)));
  fs.writeFileSync(eeprom, Buffer.from(Array.from({length: 512}, (_, k) => (k * 13 + 1) & 0xff)));
  return {flash, eeprom};
}

function cliRun(sim, files) {
  const start = process.hrtime.bigint();
  const r = spawnSync(env('QUILLMAR_CLI'), ['--port', sim.path, '--baud', '19200', '--flash', files.flash,
                                            '--eeprom', files.eeprom, '--verify', '--quiet']);
  const seconds = Number(process.hrtime.bigint() - start) / 1e9;
  if (r.status !== 0) throw new Error(`quillmar-cli: ${r.status} ${r.stderr}`);
  return seconds;
}

// Click to the run's end, and the flash round trip between the texts
// "Flash writing... 10%" and "100%", measured in the page.
async function pageRun(page) {
  return page.evaluate(() => new Promise((resolve) => {
    const bar = document.getElementById('StatusBar');
    const before = document.body.dataset.runs || '0';
    let marks = {};
    const texts = new MutationObserver(() => {
      const t = bar.textContent;
      if (t === 'Flash writing... 10%' || t === 'Flash writing... 100%') marks[t] = performance.now();
    });
    texts.observe(bar, {childList: true});
    const end = new MutationObserver(() => {
      if ((document.body.dataset.runs || '0') === before) return;
      const seconds = (performance.now() - start) / 1000;
      end.disconnect();
      texts.disconnect();
      const roundTrip = (marks['Flash writing... 100%'] - marks['Flash writing... 10%']) / (6144 - 615) / 1000;
      resolve({seconds, returned: (window.runReturned - start) / 1000, roundTrip});
    });
    end.observe(document.body, {attributes: true});
    // When the run itself returned, before its last texts were painted.
    if (!Module.ccallTimed) {
      const ccall = Module.ccall;
      Module.ccall = (...args) => Promise.resolve(ccall(...args)).then((value) => {
        window.runReturned = performance.now();
        return value;
      });
      Module.ccallTimed = true;
    }
    const start = performance.now();
    document.getElementById('Button_start').click();
  }));
}

// The conversation of a flash write, in plain JavaScript over the bridge:
// what the page's path costs without the run in WebAssembly.
async function floorRoundTrip(page) {
  return page.evaluate(async () => {
    const port = QuillmarLink.port;
    await port.open({baudRate: 19200});
    const reader = port.readable.getReader();
    const writer = port.writable.getWriter();
    let pending = 0;
    const send = async (byte, replies) => {
      await writer.write(Uint8Array.of(byte));
      pending += replies;
      while (pending > 0) {
        const {value} = await reader.read();
        pending -= value.length;
      }
    };
    for (const c of 'biv') await send(c.charCodeAt(0), 1);
    await send('e'.charCodeAt(0), 2);
    await send('w'.charCodeAt(0), 1);
    await send('f'.charCodeAt(0), 1);
    await send(0x18, 0);
    await send(0x00, 0);
    const start = performance.now();
    for (let k = 0; k < 6144; ++k) await send(k & 0xff, 1);
    const roundTrip = (performance.now() - start) / 6144 / 1000;
    await send('q'.charCodeAt(0), 1);
    reader.releaseLock();
    writer.releaseLock();
    await port.close();
    return roundTrip;
  });
}

async function measure(pacing) {
  const cleanups = [];
  const t = {after: (f) => cleanups.push(f)};
  try {
    const {page, sim, dir} = await setUp(t, {simOptions: pacing ? ['--baud', String(pacing)] : []});
    const files = images(dir);
    await pick(page, 'File_flash', files.flash);
    await pick(page, 'File_EEPROM', files.eeprom);
    await page.click('#CheckBox_verify');
    const cli = [];
    const web = [];
    const returned = [];
    const webTrip = [];
    const floor = [];
    const n = pacing ? runs : runs * 3;
    for (let k = 0; k < n; ++k) {
      cli.push(cliRun(sim, files));
      const r = await pageRun(page);
      web.push(r.seconds);
      returned.push(r.returned);
      webTrip.push(r.roundTrip);
      floor.push(await floorRoundTrip(page));
    }
    const ratios = web.map((w, k) => w / cli[k]);
    return {pacing, cli, web, returned, ratios, webTrip, floor};
  } finally {
    for (const f of cleanups.reverse()) await f();
  }
}

async function main() {
  const results = [await measure(19200), await measure(0)];
  console.log('| Pacing | quillmar-cli | page run | page / cli | of which the run | flash round trip, page | same, plain JavaScript over the bridge |');
  console.log('|---|---|---|---|---|---|---|');
  for (const r of results) {
    console.log(`| ${r.pacing ? `${r.pacing} baud` : 'unpaced'} | ${fmt(r.cli)} | ${fmt(r.web)} | ` +
                `${fmt(r.ratios, '', 1, 3).trim()} | ${fmt(r.returned)} | ` +
                `${fmt(r.webTrip, 'µs', 1e6, 1)} | ${fmt(r.floor, 'µs', 1e6, 1)} |`);
  }
  const paced = median(results[0].ratios);
  console.log(`\nTarget: page within ${target} × the command line at 19200 baud: ${paced.toFixed(3)}, ` +
              `${paced <= target ? 'met' : 'missed'}`);
  const page = env('QUILLMAR_PAGE');
  const gz = (file) => Number(execFileSync('sh', ['-c', `gzip -9c '${path.join(page, file)}' | wc -c`]).toString());
  const files = ['index.html', 'page.css', 'page.js', 'link.js', 'bridge-port.js', 'quillmar.js', 'quillmar.wasm'];
  const raw = files.reduce((a, f) => a + fs.statSync(path.join(page, f)).size, 0);
  const zipped = files.reduce((a, f) => a + gz(f), 0);
  console.log(`Transfer: ${files.join(', ')}: ${(raw / 1024).toFixed(1)} KiB, gzipped ${(zipped / 1024).toFixed(1)} KiB ` +
              `(quillmar.wasm ${(gz('quillmar.wasm') / 1024).toFixed(1)} KiB gzipped); ` +
              `the fonts, only where the system has no Tahoma, ${((gz('fonts/tahoma.ttf') + gz('fonts/tahomabd.ttf')) / 1024).toFixed(1)} KiB more`);
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});
