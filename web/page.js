// SPDX-License-Identifier: MIT
// The page's glue, as the window's is: controls into the run's inputs, the run's texts onto the status bar and the error box.
// What a run does is all in the WebAssembly; nothing of the conversation is spelled here.
'use strict';

const QuillmarPage = (() => {
  const $ = (id) => document.getElementById(id);
  const form = $('Form_main');
  const status = $('StatusBar');
  const spoken = $('StatusBar_spoken');
  const start = $('Button_start');
  const portButton = $('Button_COM');
  let running = false;
  let runs = 0;
  // The images the last pick or drop recorded, in the module's file system.
  const recorded = {flash: '', eeprom: ''};

  // A text is the bar's the moment it comes, and the browser paints the latest at its next frame: one a
  // later text replaced in between was never going to be seen. Nothing waits for a frame, so the run's
  // end, an error box and the form's return follow the run at once.
  // A screen reader told every percentage would speak of nothing else: it hears the first text of each
  // phase, the page's own notes and the run's last text.
  let speakNext = false;
  let spokenInRun = false;
  function speak(text) {
    spoken.textContent = text;
    spokenInRun = true;
  }
  // The page's own notes, outside a run: the bar is narrow, so its tooltip holds the whole note.
  function note(text) {
    status.textContent = text;
    status.title = text;
    speak(text);
  }

  const page = {
    setStatusText(text) {
      status.textContent = text;
      if (speakNext) {
        speakNext = false;
        speak(text);
      }
    },

    // A phase begins, or a verify has failed: the next text is spoken.
    phaseStarted() {
      speakNext = true;
    },

    // Resolves once the user has closed the box, as the window's returns.
    showError(text) {
      const box = $('ErrorBox');
      $('ErrorBox_text').textContent = text;
      return new Promise((resolve) => {
        box.addEventListener('close', () => resolve(), {once: true});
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

  // Web Serial is offered only to a secure context, and where it is missing for that reason the browser
  // is not to blame: the page says which it is.
  const query = new URLSearchParams(location.search);
  if (query.has('bridge')) {
    // The tests' stand-in for the chooser, which no automation can answer.
    usePort(new BridgePort(query.get('bridge'), query.get('path') || ''));
  } else if (!window.isSecureContext) {
    $('Insecure_host').textContent = location.host;
    $('Insecure').hidden = false;
    portButton.disabled = true;
  } else if (!('serial' in navigator)) {
    $('NoSerial').hidden = false;
    portButton.disabled = true;
  } else {
    // A port granted on an earlier visit is the browser's to remember: offered again, the user need not
    // pick it on every visit.
    navigator.serial.getPorts().then((ports) => {
      if (ports.length > 0 && !QuillmarLink.port && !running) usePort(ports[0]);
    }, () => {});
  }

  portButton.addEventListener('click', async () => {
    if (running || !('serial' in navigator)) return;
    try {
      usePort(await navigator.serial.requestPort());
    } catch (e) {
      // the chooser was cancelled: the pick stays as it was
    }
  });

  // A file becomes the memory's image as a Browse records a path: its bytes go into the module's file
  // system, where run/'s readers take it.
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

  const rows = [
    {memory: 'flash', input: 'File_flash', browse: 'Button_browse_flash', rowClass: 'flash-row'},
    {memory: 'eeprom', input: 'File_EEPROM', browse: 'Button_browse_EEPROM', rowClass: 'eeprom-row'},
  ];
  for (const {memory, input, browse, rowClass} of rows) {
    $(browse).addEventListener('click', () => {
      if (!running) $(input).click();
    });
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
      row.addEventListener('drop', async (event) => {
        row.classList.remove('drop-target');
        event.preventDefault();
        const files = [...event.dataTransfer.files];
        if (running || files.length === 0) return;
        await record(memory, files[0]);
        // A row holds one image: of several dropped, the user is told which it took.
        if (files.length > 1) note(`${files.length} files dropped: took ${files[0].name}`);
      });
    }
  }
  // A file dropped anywhere else is not opened by the browser in the page's place.
  document.addEventListener('dragover', (event) => event.preventDefault());
  document.addEventListener('drop', (event) => event.preventDefault());

  start.addEventListener('click', async () => {
    if (running) return;
    if (!QuillmarLink.port) {
      // Not a run, and not an error box: the user has only a step left to take, or is told again
      // where there is none.
      if (portButton.disabled) {
        note('No serial ports here: see below');
      } else {
        note('Pick a port first: COM Port');
        portButton.focus();
      }
      return;
    }
    running = true;
    speakNext = false;
    spokenInRun = false;
    status.title = '';
    // Nothing the user does reaches the controls until the run has ended.
    form.inert = true;
    document.body.dataset.run = 'running';
    try {
      await Module.ccall('quillmar_start', null,
                         ['string', 'string', 'string', 'string', 'string', 'number'],
                         [$('ComboBox_baud').value, $('Edit_flash').value, $('Edit_EEPROM').value,
                          recorded.flash, recorded.eeprom, $('CheckBox_verify').checked ? 1 : 0],
                         {async: true});
    } finally {
      running = false;
      form.inert = false;
      // The end is heard as it is seen: the last text the run left, if it set any.
      if (spokenInRun) speak(status.textContent);
      start.focus();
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
