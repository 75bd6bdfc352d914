// SPDX-License-Identifier: MIT
// The page in headless Chromium against quillmar-sim: through the bridge, and through Chromium's own serial backend.
'use strict';

const assert = require('node:assert/strict');
const {execFileSync} = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const {test} = require('node:test');

const {setUp, pick, drop, startAndFinish, nextFrames, env, backendUnavailable, browserSerialNodes} =
  require('./harness.js');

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

const allPhases = ['Flash writing... ', 'Flash veryfing... ', 'EEPROM writing... ', 'EEPORM veryfing... '];

// What the user saw of the run just ended, frame by frame: every frame painted during it shows the latest
// text; percentages never go back within a phase, and the phases come in the run's order; in the first frame
// after the run returned its last text is on screen and the form takes input again; each error box is open
// in the first frame after the run asked for it. Returns what was seen.
async function checkSeen(page, {phases = allPhases, minFrames = 0} = {}) {
  await nextFrames(page);
  const seen = await page.evaluate(() => window.seen);
  const during = seen.frames.filter((f) => f.running && f.latest !== null);
  assert.ok(during.length >= minFrames, `the page painted ${during.length} frames during the run`);
  for (const f of during) assert.equal(f.text, f.latest, `frame ${f.frame}`);
  const order = [];
  let percent = -1;
  for (const f of during) {
    const progress = /^(.*?)(\d+)%$/.exec(f.text);
    if (!progress) continue;
    if (order.at(-1) !== progress[1]) {
      order.push(progress[1]);
      percent = -1;
    }
    assert.ok(Number(progress[2]) >= percent, `frame ${f.frame}: ${f.text} after ${percent}%`);
    percent = Number(progress[2]);
  }
  let at = 0;
  for (const phase of order) {
    at = phases.indexOf(phase, at) + 1;
    assert.ok(at > 0, `phases seen ${JSON.stringify(order)}, in the order ${JSON.stringify(phases)}`);
  }
  assert.equal(seen.ends.length, 1, 'one run returned');
  const afterEnd = seen.frames.find((f) => f.frame > seen.ends[0].frame);
  assert.deepEqual({text: afterEnd.text, running: afterEnd.running, inert: afterEnd.inert},
                   {text: seen.ends[0].latest ?? afterEnd.text, running: false, inert: false}, 'the frame after the end');
  for (const error of seen.errors) {
    const next = seen.frames.find((f) => f.frame > error.frame);
    assert.ok(next && next.box, `the box for "${error.text}" open in the frame after it was asked for`);
  }
  return seen;
}

// The reset: DTR set, then cleared 100 ms later, and the greeting 100 ms after that.
function checkReset(seen) {
  const [set, cleared, first] = seen.lineEvents.slice(0, 3);
  assert.deepEqual([set, cleared, first].map(({dtr, rts, asserted, byte}) => ({dtr, rts, asserted, byte})),
                   [{dtr: true, rts: false, asserted: true, byte: undefined},
                    {dtr: true, rts: false, asserted: false, byte: undefined},
                    {dtr: undefined, rts: undefined, asserted: undefined, byte: 'b'.charCodeAt(0)}]);
  assert.ok(cleared.at - set.at >= 99 && first.at - cleared.at >= 99, JSON.stringify([set, cleared, first]));
}

// The device's memories, byte for byte (saved at each end command): the images, and the rest as the erase
// (flash) and the fill (EEPROM) left it.
async function checkMemories(sim, flash, eeprom, what) {
  const expectedFlash = Buffer.alloc(6144, 0xff);
  flash.copy(expectedFlash);
  const expectedEeprom = Buffer.alloc(512, 0xff);
  eeprom.copy(expectedEeprom);
  for (let tries = 0; tries < 100; ++tries) {
    const memories = [sim.read('flash'), sim.read('eeprom')];
    if (memories[0].subarray(0, 6144).equals(expectedFlash) && memories[1].equals(expectedEeprom)) return;
    await new Promise((r) => setTimeout(r, 20));
  }
  assert.fail(`${what}: the device's memories are not the images`);
}

function imageFile(dir, name, data) {
  const file = path.join(dir, name);
  fs.writeFileSync(file, name.endsWith('.bin') ? data : intelHex(data));
  return file;
}

// Both memories written and verified, each image picked or dropped as `c` says; returns what was seen.
async function programBoth(page, sim, dir, c, k) {
  const flash = bytes(c.flashSize, 7 + k);
  const eeprom = bytes(c.eepromSize, 11 + k);
  await pick(page, 'File_flash', imageFile(dir, c.flash, flash));
  if (c.dropOn) {
    await drop(page, c.dropOn, imageFile(dir, c.eeprom, eeprom));
    await page.waitForFunction((name) => document.getElementById('Edit_EEPROM').value === name, {}, c.eeprom);
  } else {
    await pick(page, 'File_EEPROM', imageFile(dir, c.eeprom, eeprom));
  }
  if (!(await page.$eval('#CheckBox_verify', (box) => box.checked))) await page.click('#CheckBox_verify');
  await page.evaluate(() => window.resetSeen());
  assert.deepEqual(await startAndFinish(page), []);
  const seen = await checkSeen(page, {minFrames: 10});
  assert.equal(seen.ends[0].latest, 'EEPORM veryfing... 100%');
  checkReset(seen);
  await checkMemories(sim, flash, eeprom, c.flash);
  return seen;
}

test('programs: both memories written and verified, one image Intel HEX and one raw, as the user sees it', async (t) => {
  const cases = [
    {flash: 'firmware.hex', eeprom: 'settings.bin', flashSize: 2000, eepromSize: 300},
    // The EEPROM image dropped on its row's label, in place of a Browse.
    {flash: 'firmware.bin', eeprom: 'settings.eep', flashSize: 777, eepromSize: 512, dropOn: 'Label_EEPROM'},
  ];
  const {page, sim, dir} = await setUp(t);
  for (const [k, c] of cases.entries()) {
    const seen = await programBoth(page, sim, dir, c, k);
    // A screen reader hears each phase begin and the run end, not its 400 percentages.
    assert.deepEqual(seen.spoken, [...allPhases.map((phase) => `${phase}0%`), 'EEPORM veryfing... 100%'], c.flash);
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
      await page.evaluate(() => window.resetSeen());
      assert.deepEqual(await startAndFinish(page, {whileRunning}), row.errors);
      if (row.meanwhile) assert.equal(await page.evaluate(() => document.body.dataset.runs), '1');
      // The box opened at once, and the page is ready for the next run once it is closed.
      const seen = await checkSeen(page);
      assert.deepEqual(seen.errors.map((e) => e.text), row.errors);
      await sim.stop();
      if (row.nothingSent) assert.equal(sim.read('capture').length, 0);
      if (row.sent) assert.equal(sim.read('capture').toString('latin1'), row.sent);
      if (row.status) assert.equal(await page.$eval('#StatusBar', (b) => b.textContent), row.status);
    });
  }
});

test('errors: where the page cannot reach serial ports it says why, and its port button is plainly off', async (t) => {
  await t.test('a browser without Web Serial', async (t) => {
    const {page, server} = await setUp(t, {bridge: false});
    await page.evaluateOnNewDocument(() => { delete Navigator.prototype.serial; });
    await page.goto(server.url);
    const shown = await page.evaluate(() => ['NoSerial', 'Insecure'].map((id) => !document.getElementById(id).hidden));
    assert.deepEqual(shown, [true, false]);
    const notice = await page.$eval('#NoSerial', (p) => p.textContent);
    assert.match(notice, /cannot reach serial ports/);
    assert.match(notice, /Chrome/);
    // Disabled, it looks it: not as the enabled buttons do.
    const looks = await page.evaluate(() => ['Button_COM', 'Button_browse_flash'].map((id) => {
      const style = getComputedStyle(document.getElementById(id));
      return {disabled: document.getElementById(id).disabled, color: style.color, background: style.backgroundColor};
    }));
    assert.equal(looks[0].disabled, true);
    assert.equal(looks[1].disabled, false);
    assert.notEqual(looks[0].color, looks[1].color);
    assert.notEqual(looks[0].background, looks[1].background);
  });
  // 127.0.0.1 and localhost count as secure: a name that is neither is what a LAN's plain http:// serves.
  await t.test('a page served over plain http:// from another host', async (t) => {
    const {page} = await setUp(t, {bridge: false, host: 'quillmar.test'});
    assert.equal(await page.evaluate(() => window.isSecureContext), false);
    const shown = await page.evaluate(() => ['NoSerial', 'Insecure'].map((id) => !document.getElementById(id).hidden));
    assert.deepEqual(shown, [false, true]);
    const notice = await page.$eval('#Insecure', (p) => p.textContent.replace(/\s+/g, ' '));
    assert.match(notice, /from quillmar\.test:\d+\./);
    assert.match(notice, /https:\/\//);
    assert.match(notice, /localhost/);
    assert.doesNotMatch(notice, /Firefox/);
    assert.equal(await page.$eval('#Button_COM', (b) => b.disabled), true);
    // Start points to the notice, not to a port that cannot be picked.
    await page.click('#Button_start');
    assert.equal(await page.$eval('#StatusBar', (b) => b.textContent), 'No serial ports here: see below');
  });
});

test('layout: every control where the window\'s layout table puts it, with its text', async (t) => {
  const window = JSON.parse(execFileSync(env('QUILLMAR_NODE') || process.execPath, [env('QUILLMAR_LAYOUT')]));
  const table = window.rows;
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
  // The rates the build read from the run's table of rates: the window's eight, its default chosen.
  const rates = await page.$$eval('#ComboBox_baud option', (o) => o.map((x) => x.value));
  assert.deepEqual(rates, window.listedRates.map(String));
  assert.deepEqual(rates, ['1200', '2400', '4800', '9600', '19200', '38400', '57600', '115200']);
  assert.equal(await page.$eval('#ComboBox_baud', (s) => s.value), String(window.defaultRate));
  // The font the widths were drawn for, served with the page where the system has none.
  assert.equal(await page.evaluate(async () => {
    await document.fonts.ready;
    return document.fonts.check('11px Tahoma');
  }), true);
});

test('user: Start with no port picked says to pick one, in the status bar, and sends nothing', async (t) => {
  const {page, sim, dir} = await setUp(t, {bridge: false});
  await pick(page, 'File_flash', imageFile(dir, 'image.bin', bytes(100, 5)));
  await page.click('#Button_start');
  await nextFrames(page);
  assert.deepEqual(await page.evaluate(() => [document.getElementById('StatusBar').textContent,
                                              document.getElementById('ErrorBox').open,
                                              document.body.dataset.runs || '0', document.activeElement.id]),
                   ['Pick a port first: COM Port', false, '0', 'Button_COM']);
  assert.deepEqual(await page.evaluate(() => window.seen.spoken), ['Pick a port first: COM Port']);
  await sim.stop();
  assert.equal(sim.read('capture').length, 0);
});

test('user: of two files dropped on a row the first is taken, and the page says so', async (t) => {
  const {page, sim, dir} = await setUp(t);
  const first = bytes(300, 21);
  await drop(page, 'Edit_flash', imageFile(dir, 'first.bin', first), imageFile(dir, 'second.bin', bytes(200, 22)));
  await page.waitForFunction(() => document.getElementById('Edit_flash').value === 'first.bin');
  assert.equal(await page.$eval('#StatusBar', (b) => b.textContent), '2 files dropped: took first.bin');
  assert.deepEqual(await startAndFinish(page), []);
  await checkMemories(sim, first, Buffer.alloc(0), 'first.bin');
});

test('user: a port the browser remembers from an earlier visit is offered again', async (t) => {
  const {page, sim, dir} = await setUp(t, {grantedBefore: true});
  assert.match(await page.$eval('#Button_COM', (b) => b.textContent), /^pts\/\d+$/);
  const image = bytes(200, 23);
  await pick(page, 'File_flash', imageFile(dir, 'image.bin', image));
  assert.deepEqual(await startAndFinish(page), []);
  await checkMemories(sim, image, Buffer.alloc(0), 'image.bin');
});

test('user: what a screen reader is given, from the accessibility tree', async (t) => {
  const {page, sim, dir} = await setUp(t);
  const node = async (id) => {
    const found = await page.accessibility.snapshot({root: await page.$(`#${id}`), interestingOnly: false});
    return found && {role: found.role, name: found.name};
  };
  // The port button is heard with its label and the port picked.
  assert.deepEqual(await node('Button_COM'), {role: 'button', name: `COM Port: ${sim.path.replace('/dev/', '')}`});
  // Browse are buttons, each with its memory.
  assert.deepEqual([await node('Button_browse_flash'), await node('Button_browse_EEPROM')],
                   [{role: 'button', name: 'Browse... Flash:'}, {role: 'button', name: 'Browse... EEPROM:'}]);
  // The one live region is the spoken status, not the bar whose text changes with every byte.
  const client = await page.createCDPSession();
  const {nodes} = await client.send('Accessibility.getFullAXTree');
  const live = [];
  for (const n of nodes) {
    const value = (n.properties || []).find((p) => p.name === 'live');
    if (!value || value.value.value === 'off' || !n.backendDOMNodeId) continue;
    const {node: dom} = await client.send('DOM.describeNode', {backendNodeId: n.backendDOMNodeId});
    if (dom.nodeType !== 1) continue;
    const attributes = Object.fromEntries(dom.attributes.flatMap((_, k, a) => (k % 2 ? [] : [[a[k], a[k + 1]]])));
    live.push(attributes.id);
  }
  assert.deepEqual(live, ['StatusBar_spoken']);
  // The error box is named by its text.
  await page.click('#Button_start');
  await page.waitForFunction(() => document.getElementById('ErrorBox').open);
  assert.deepEqual(await node('ErrorBox'), {role: 'alertdialog', name: 'Specify flash and/or EEPROM file'});
  await page.click('#ErrorBox_ok');
  await page.waitForFunction(() => document.body.dataset.runs === '1');
  // Browse opens the file chooser from the keyboard as from the mouse.
  for (const [id, key, field] of [['Button_browse_flash', null, 'Edit_flash'], ['Button_browse_EEPROM', 'Space', 'Edit_EEPROM']]) {
    const chooser = page.waitForFileChooser({timeout: 10000});
    if (key) {
      await page.focus(`#${id}`);
      await page.keyboard.press(key);
    } else {
      await page.click(`#${id}`);
    }
    await (await chooser).accept([imageFile(dir, `${field}.bin`, bytes(10, 1))]);
    await page.waitForFunction((field) => document.getElementById(field).value === `${field}.bin`, {}, field);
  }
});

// Chromium's own Web Serial, in a mount namespace where the machine's serial port nodes are the simulator's
// pty and a managed policy lets the page's origin use them (serial-namespace.sh): no chooser, no bridge.
// Skipped, with the reason, only where it cannot run; under CI as root, only where there is no unshare.
const unavailable = backendUnavailable();
const mustRun = process.env.CI === 'true' && !(unavailable && unavailable.anywhere);
const backend = unavailable && !mustRun ? {skip: `no real serial backend here: ${unavailable.why}`} : {};

// The page has its port from getPorts(), and that port can only be the pty.
async function backendPage(t, simOptions = []) {
  if (unavailable) throw new Error(`the real backend must run under CI as root, but: ${unavailable.why}`);
  const parts = await setUp(t, {backend: true, simOptions});
  const nodes = browserSerialNodes(parts.browserPid, parts.sim.path);
  assert.ok(nodes.pty.length > 0 && nodes.serial.length === 0, JSON.stringify(nodes));
  await parts.page.waitForFunction(() => document.getElementById('Button_COM').textContent === 'Serial port',
                                   {timeout: 10000});
  return parts;
}

test('backend: both memories written and verified through Chromium\'s own serial backend', backend, async (t) => {
  const {page, sim, dir} = await backendPage(t);
  await programBoth(page, sim, dir, {flash: 'firmware.hex', eeprom: 'settings.bin', flashSize: 2000, eepromSize: 300}, 0);
});

test('backend: a device that goes silent, and one that vanishes mid-run', backend, async (t) => {
  const table = [
    {name: 'goes silent', sim: ['--stop-after', '600'], errors: ['Device not responding!']},
    {name: 'vanishes mid-run', sim: ['--hangup-after', '600'], errors: ['Com port error!']},
  ];
  for (const row of table) {
    await t.test(row.name, async (t) => {
      const {page, dir} = await backendPage(t, row.sim);
      await pick(page, 'File_flash', imageFile(dir, 'image.bin', bytes(1500, 3)));
      await page.evaluate(() => window.resetSeen());
      assert.deepEqual(await startAndFinish(page), row.errors);
      const seen = await checkSeen(page);
      assert.deepEqual(seen.errors.map((e) => e.text), row.errors);
    });
  }
});
