// SPDX-License-Identifier: MIT
// The page in headless Chromium, through the bridge, against quillmar-sim.
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');

const {setUp, pick, drop, startAndFinish, env} = require('./harness.js');

function bytes(count, seed) {
  const out = Buffer.alloc(count);
  let x = seed;
  for (let k = 0; k < count; ++k) {
    x = (x * 1103515245 + 12345) >>> 0;
    out[k] = x >>> 24;
  }
  return out;
}

// Intel HEX text of `data` from address 0, 16 bytes a record.
function intelHex(data) {
  const hex2 = (n) => n.toString(16).toUpperCase().padStart(2, '0');
  const record = (address, type, body) => {
    const fields = [body.length, address >> 8, address & 0xff, type, ...body];
    const sum = (0x100 - (fields.reduce((a, b) => a + b, 0) & 0xff)) & 0xff;
    return `:${fields.map(hex2).join('')}${hex2(sum)}\n`;
  };
  let text = '';
  for (let at = 0; at < data.length; at += 16) text += record(at, 0, [...data.subarray(at, at + 16)]);
  return text + record(0, 1, []);
}

// Every percentage of each phase, in the order a run reaches them.
function progress(...prefixes) {
  return prefixes.flatMap((prefix) => Array.from({length: 101}, (_, k) => `${prefix}${k}%`));
}

test('programs: both memories written and verified, one image Intel HEX and one raw, every text painted in turn', async (t) => {
  const cases = [
    {flash: 'firmware.hex', eeprom: 'settings.bin', flashSize: 2000, eepromSize: 300},
    // The EEPROM image dropped on its row's label, in place of a Browse.
    {flash: 'firmware.bin', eeprom: 'settings.eep', flashSize: 777, eepromSize: 512, dropOn: 'Label_EEPROM'},
  ];
  const {page, sim, dir} = await setUp(t);
  for (const [k, c] of cases.entries()) {
    const flash = bytes(c.flashSize, 7 + k);
    const eeprom = bytes(c.eepromSize, 11 + k);
    const file = (name, data) => {
      const p = path.join(dir, name);
      fs.writeFileSync(p, name.endsWith('.bin') ? data : intelHex(data));
      return p;
    };
    await pick(page, 'File_flash', file(c.flash, flash));
    if (c.dropOn) {
      await drop(page, c.dropOn, file(c.eeprom, eeprom));
      await page.waitForFunction((name) => document.getElementById('Edit_EEPROM').value === name, {}, c.eeprom);
    } else {
      await pick(page, 'File_EEPROM', file(c.eeprom, eeprom));
    }
    if (k === 0) await page.click('#CheckBox_verify');
    await page.evaluate(() => window.resetPaintedTexts());
    await page.evaluate(() => { window.lineEvents = []; });
    const errors = await startAndFinish(page);
    assert.deepEqual(errors, []);
    // The reset: DTR set, then cleared 100 ms later, and the greeting 100 ms after that.
    const [set, cleared, first] = await page.evaluate(() => window.lineEvents.slice(0, 3));
    assert.deepEqual([set.signals, cleared.signals, first.byte], [{dataTerminalReady: true},
                                                                  {dataTerminalReady: false}, 'b'.charCodeAt(0)]);
    assert.ok(cleared.at - set.at >= 99 && first.at - cleared.at >= 99, JSON.stringify([set, cleared, first]));
    // Every percentage painted, each in a frame of its own, in the run's order
    // (the sampler takes a frame's text before the page sets its next one).
    await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
    const texts = await page.evaluate(() => window.paintedTexts);
    assert.deepEqual(texts, progress('Flash writing... ', 'Flash veryfing... ', 'EEPROM writing... ',
                                     'EEPORM veryfing... '), c.flash);
    // The device's memories, byte for byte (saved at each end command): the
    // image, and the rest as the erase (flash) and the fill (EEPROM) left it.
    const expectedFlash = Buffer.alloc(6144, 0xff);
    flash.copy(expectedFlash);
    const expectedEeprom = Buffer.alloc(512, 0xff);
    eeprom.copy(expectedEeprom);
    const saved = async () => {
      for (let tries = 0; tries < 100; ++tries) {
        const memories = [sim.read('flash'), sim.read('eeprom')];
        if (memories[0].subarray(0, 6144).equals(expectedFlash) && memories[1].equals(expectedEeprom)) return true;
        await new Promise((r) => setTimeout(r, 20));
      }
      return false;
    };
    assert.ok(await saved(), c.flash);
  }
});

test('errors: each failure in its box, with the run\'s own words', async (t) => {
  const table = [
    {name: 'silent device', sim: ['--silent'], errors: ['Device not responding!'], meanwhile: true},
    {name: 'a port that will not open', sim: [], portPath: '/dev/null/none', errors: ['Com port error!'],
     nothingSent: true},
    {name: 'device gone mid-run', sim: ['--hangup-after', '600'], errors: ['Com port error!']},
    {name: 'no files', sim: [], files: false, errors: ['Specify flash and/or EEPROM file'], nothingSent: true},
    // The field's text only decides that the step runs: a typed path is not
    // opened, and the image it stands for is refused before the port opens.
    {name: 'typed path, nothing picked', sim: [], files: false, type: 'image.bin', errors: ['Flash file error!'],
     nothingSent: true},
    {name: 'verify finds a wrong byte', sim: ['--corrupt-flash', '5'], verify: true, errors: [], status: 'Failed.'},
  ];
  for (const row of table) {
    await t.test(row.name, async (t) => {
      const {page, sim, dir} = await setUp(t, {simOptions: row.sim, portPath: row.portPath});
      if (row.files !== false) {
        const image = path.join(dir, 'image.bin');
        fs.writeFileSync(image, bytes(1500, 3));
        await pick(page, 'File_flash', image);
      }
      if (row.type) await page.type('#Edit_flash', row.type);
      if (row.verify) await page.click('#CheckBox_verify');
      // While the run waits on the silent device, input is ignored, as in the window.
      const whileRunning = row.meanwhile && (async () => {
        await page.click('#CheckBox_verify_label');
        await page.click('#Button_start');
        await page.type('#Edit_flash', 'x');
        assert.deepEqual(await page.evaluate(() => [document.getElementById('CheckBox_verify').checked,
                                                   document.getElementById('Edit_flash').value,
                                                   document.body.dataset.run]), [false, 'image.bin', 'running']);
      });
      assert.deepEqual(await startAndFinish(page, {whileRunning}), row.errors);
      if (row.meanwhile) assert.equal(await page.evaluate(() => document.body.dataset.runs), '1');
      // The page is ready for the next run once the box is closed.
      assert.equal(await page.$eval('#Form_main', (f) => f.inert), false);
      await sim.stop();
      if (row.nothingSent) assert.equal(sim.read('capture').length, 0);
      if (row.sent) assert.equal(sim.read('capture').toString('latin1'), row.sent);
      if (row.status) assert.equal(await page.$eval('#StatusBar', (b) => b.textContent), row.status);
    });
  }
});

test('errors: a browser without Web Serial says so, and which can', async (t) => {
  const {page, server} = await setUp(t, {bridge: false});
  await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
  await page.goto(server.url);
  const notice = await page.$eval('#NoSerial', (p) => (p.hidden ? '' : p.textContent));
  assert.match(notice, /cannot reach serial ports/);
  assert.match(notice, /Chrome/);
  assert.equal(await page.$eval('#Button_COM', (b) => b.disabled), true);
});

test('layout: every control where the window\'s layout table puts it, with its text', async (t) => {
  const table = JSON.parse(execFileSync(env('QUILLMAR_NODE') || process.execPath, [env('QUILLMAR_LAYOUT')]));
  const {page} = await setUp(t, {bridge: false});
  // The page's element for a row, where its control is another kind.
  const element = {ComboBox_COM: 'Button_COM', CheckBox_verify: 'CheckBox_verify_label'};
  const found = await page.evaluate((rows, element) => rows.map((row) => {
    const e = document.getElementById(element[row.name] || row.name);
    if (!e) return {name: row.name};
    const form = document.getElementById('Form_main').getBoundingClientRect();
    const r = e.getBoundingClientRect();
    const kind = e.tagName;
    const text = kind === 'SELECT' ? e.value : kind === 'INPUT' ? e.value : e.textContent.trim();
    return {name: row.name, left: r.left - form.left, top: r.top - form.top, width: r.width, height: r.height, text};
  }), table, element);
  for (const [k, row] of table.entries()) {
    const got = found[k];
    assert.deepEqual([got.left, got.top, got.width, got.height], [row.left, row.top, row.width, row.height], row.name);
    if (row.showsText || row.name === 'StatusBar' || row.name === 'ComboBox_baud' || row.name.startsWith('Edit_'))
      assert.equal(got.text, row.text, row.name);
  }
  // Tab goes through the controls in the window's order.
  const byTab = table.filter((row) => row.tab >= 0).sort((a, b) => a.tab - b.tab).map((row) => row.name);
  const focused = [];
  for (let k = 0; k < byTab.length; ++k) {
    await page.keyboard.press('Tab');
    const id = await page.evaluate(() => document.activeElement.id);
    focused.push(Object.keys(element).find((name) => element[name] === id) || id);
  }
  assert.deepEqual(focused, byTab);
  const size = await page.$eval('#Form_main', (f) => [f.offsetWidth, f.offsetHeight]);
  assert.deepEqual(size, [162, 342]);
  const rates = await page.$$eval('#ComboBox_baud option', (o) => o.map((x) => x.value));
  assert.deepEqual(rates, ['1200', '2400', '4800', '9600', '19200', '38400', '57600', '115200']);
  // The font the widths were drawn for, served with the page where the system has none.
  assert.equal(await page.evaluate(async () => {
    await document.fonts.ready;
    return document.fonts.check('11px Tahoma');
  }), true);
});

// Chromium lists only ttys whose driver /proc/tty/drivers marks "serial", so
// reaching its real backend from a pseudo-terminal takes root, a managed
// policy (SerialAllowAllPortsForUrls) and a private mount namespace over a
// fake sysfs uevent and /proc/tty/drivers: too fragile to keep in the suite.
test('programs: through Chromium\'s own serial backend', {
  skip: 'needs root, a managed policy and a faked sysfs and /proc/tty/drivers; too fragile for the suite',
}, () => {});
