// SPDX-License-Identifier: MIT
// The page's glue, as the window's is: controls into the run's inputs, the
// run's Feedback onto the status bar and the error box. What a run does is
// all in the WebAssembly; nothing of the conversation is spelled here.
'use strict';

const QuillmarPage = (() => {
  const $ = (id) => document.getElementById(id);
  const form = $('Form_main');
  const status = $('StatusBar');
  const start = $('Button_start');
  const portButton = $('Button_COM');
  let running = false;
  let runs = 0;
  // The images the last pick or drop recorded, in the module's file system.
  const recorded = {flash: '', eeprom: ''};

  // Every text the run sets is painted, each in a frame of its own, in the
  // run's order: the run only queues it, and is never held for a frame.
  // Several texts can come in one task (a read-back chunk), and a browser
  // paints only between tasks, at its frame rate.
  const texts = [];
  let showing = null;
  // A hidden page is not painted, and its frames do not come: it goes on
  // without them.
  const nextFrame = () => new Promise((resolve) => {
    if (document.hidden) {
      setTimeout(resolve, 0);
      return;
    }
    const hidden = () => {
      if (document.hidden) done();
    };
    const done = () => {
      document.removeEventListener('visibilitychange', hidden);
      resolve();
    };
    document.addEventListener('visibilitychange', hidden);
    requestAnimationFrame(done);
  });
  async function showTexts() {
    while (texts.length > 0) {
      await nextFrame();
      status.textContent = texts.shift();
    }
    showing = null;
  }
  // Once every text queued so far is on the screen.
  const shown = () => showing || Promise.resolve();

  const page = {
    setStatusText(text) {
      texts.push(text);
      if (!showing) showing = showTexts();
    },

    async showError(text) {
      await shown();
      const box = $('ErrorBox');
      $('ErrorBox_text').textContent = text;
      return new Promise((resolve) => {
        const done = () => {
          box.removeEventListener('close', done);
          resolve();
        };
        box.addEventListener('close', done);
        box.showModal();
        $('ErrorBox_ok').focus();
      });
    },
  };

  $('ErrorBox_ok').addEventListener('click', () => $('ErrorBox').close());

  function describe(port) {
    if (port instanceof BridgePort) return port.path.replace(/^\/dev\//, '');
    const info = port.getInfo ? port.getInfo() : {};
    const hex = (n) => n.toString(16).padStart(4, '0');
    return info.usbVendorId !== undefined ? `USB ${hex(info.usbVendorId)}:${hex(info.usbProductId)}` : 'Serial port';
  }

  function usePort(port) {
    QuillmarLink.port = port;
    portButton.textContent = describe(port);
    portButton.title = portButton.textContent;
  }

  // The tests' stand-in for the chooser, which no automation can answer.
  const query = new URLSearchParams(location.search);
  if (query.has('bridge')) usePort(new BridgePort(query.get('bridge'), query.get('path') || ''));
  const haveSerial = 'serial' in navigator || query.has('bridge');
  if (!haveSerial) {
    $('NoSerial').hidden = false;
    portButton.disabled = true;
  }

  portButton.addEventListener('click', async () => {
    if (running || !('serial' in navigator)) return;
    try {
      usePort(await navigator.serial.requestPort());
    } catch (e) {
      // the chooser was cancelled: the pick stays as it was
    }
  });

  // A file becomes the memory's image as a Browse records a path: its
  // bytes go into the module's file system, where run/'s readers take it.
  async function record(memory, file) {
    if (running || !file) return;
    const bytes = new Uint8Array(await file.arrayBuffer());
    const dir = `/images/${memory}`;
    const path = `${dir}/${file.name.replace(/\//g, '_') || 'image'}`;
    Module.FS.mkdirTree(dir);
    for (const old of Module.FS.readdir(dir)) {
      if (old !== '.' && old !== '..') Module.FS.unlink(`${dir}/${old}`);
    }
    Module.FS.writeFile(path, bytes);
    recorded[memory] = path;
    $(memory === 'flash' ? 'Edit_flash' : 'Edit_EEPROM').value = file.name;
  }

  for (const [memory, input, rowClass] of [['flash', 'File_flash', 'flash-row'], ['eeprom', 'File_EEPROM', 'eeprom-row']]) {
    $(input).addEventListener('change', async (event) => {
      await record(memory, event.target.files[0]);
      event.target.value = '';
    });
    for (const row of document.getElementsByClassName(rowClass)) {
      row.addEventListener('dragover', (event) => {
        if (running || !event.dataTransfer.types.includes('Files')) return;
        event.preventDefault();
        row.classList.add('drop-target');
      });
      row.addEventListener('dragleave', () => row.classList.remove('drop-target'));
      row.addEventListener('drop', (event) => {
        row.classList.remove('drop-target');
        event.preventDefault();
        const files = event.dataTransfer.files;
        if (files.length === 1) record(memory, files[0]);
      });
    }
  }
  // A file dropped anywhere else is not opened by the browser in the page's place.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => event.preventDefault());
  // The Browse labels answer the keyboard as buttons do.
  for (const id of ['Button_browse_flash', 'Button_browse_EEPROM']) {
    $(id).addEventListener('keydown', (event) => {
      if (event.key === 'Enter' || event.key === ' ') {
        event.preventDefault();
        $(id).click();
      }
    });
  }

  start.addEventListener('click', async () => {
    if (running) return;
    running = true;
    // Nothing the user does reaches the controls until the run has ended.
    form.inert = true;
    document.body.dataset.run = 'running';
    try {
      await Module.ccall('quillmar_start', null,
                         ['string', 'string', 'string', 'string', 'string', 'number'],
                         [$('ComboBox_baud').value, $('Edit_flash').value, $('Edit_EEPROM').value,
                          recorded.flash, recorded.eeprom, $('CheckBox_verify').checked ? 1 : 0],
                         {async: true});
      // The run has ended once the user has seen all it said.
      await shown();
    } finally {
      running = false;
      form.inert = false;
      document.body.dataset.run = 'done';
      document.body.dataset.runs = String(++runs);
    }
  });

  return page;
})();
globalThis.QuillmarPage = QuillmarPage;

var Module = {
  onRuntimeInitialized() {
    document.getElementById('Button_start').disabled = false;
    document.body.dataset.ready = '1';
  },
};
