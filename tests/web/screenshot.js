// SPDX-License-Identifier: MIT
// The page's pictures for the docs, from headless Chromium:
//   docs/web.png          at start-up
//   docs/web-running.png  in the middle of a run against the simulated
//                         bootloader, paced like a 9600-baud line
// Run by scripts/web-screenshot.sh, which sets up what harness.js needs.
'use strict';

const fs = require('node:fs');
const path = require('node:path');

const {setUp, pick} = require('./harness.js');

async function main() {
  const cleanups = [];
  const t = {after: (f) => cleanups.push(f)};
  try {
    const {page, dir} = await setUp(t, {simOptions: ['--baud', '9600']});
    const docs = path.join(__dirname, '..', '..', 'docs');
    const clip = {x: 0, y: 0, width: 162, height: 342};
    await page.evaluate(() => document.fonts.ready);
    await page.screenshot({path: path.join(docs, 'web.png'), clip});
    const image = path.join(dir, 'firmware.bin');
    fs.writeFileSync(image, Buffer.alloc(2000, 0x5a));
    await pick(page, 'File_flash', image);
    await page.click('#CheckBox_verify');
    await page.click('#Button_start');
    await page.waitForFunction(() => document.getElementById('StatusBar').textContent === 'Flash writing... 37%',
                               {polling: 'mutation', timeout: 60000});
    await page.screenshot({path: path.join(docs, 'web-running.png'), clip});
  } finally {
    for (const f of cleanups) await f();
  }
}

main().then(() => process.exit(0), (e) => {
  console.error(e);
  process.exit(1);
});
