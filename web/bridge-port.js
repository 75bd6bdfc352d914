// SPDX-License-Identifier: MIT
// BridgePort, the tests' stand-in for a Web Serial port: a tty reached through their WebSocket bridge.
// For a browser that can offer no pseudo-terminal in its chooser (tests/web/). Binary frames are the
// line's bytes; text frames are requests {id, op, ...} answered by {id, result} or {id, error}.
'use strict';

class BridgePort {
  constructor(url, path) {
    this.url = url;
    this.path = path;
    this.socket = null;
    this.pending = new Map();
    this.nextId = 1;
    this.readable = null;
    this.writable = null;
  }

  getInfo() {
    return {};
  }

  request(message) {
    const id = this.nextId++;
    return new Promise((resolve, reject) => {
      if (!this.socket || this.socket.readyState !== WebSocket.OPEN) {
        reject(new DOMException('The port is closed.', 'InvalidStateError'));
        return;
      }
      this.pending.set(id, {resolve, reject});
      this.socket.send(JSON.stringify({id, ...message}));
    });
  }

  connect() {
    return new Promise((resolve, reject) => {
      const socket = new WebSocket(this.url);
      socket.binaryType = 'arraybuffer';
      socket.onopen = () => resolve(socket);
      socket.onerror = () => reject(new DOMException('No bridge.', 'NetworkError'));
      socket.onmessage = (event) => this.received(event.data);
      socket.onclose = () => this.lost();
    });
  }

  received(data) {
    if (typeof data !== 'string') {
      if (this.incoming) this.incoming.enqueue(new Uint8Array(data));
      return;
    }
    const answer = JSON.parse(data);
    const waiting = this.pending.get(answer.id);
    if (!waiting) return;
    this.pending.delete(answer.id);
    if ('error' in answer) waiting.reject(new DOMException(answer.error, 'NetworkError'));
    else waiting.resolve(answer.result);
  }

  // The tty went away (or the bridge did): both streams fail, as a real
  // port's do when its adapter is pulled.
  lost() {
    const gone = new DOMException('The device has been lost.', 'NetworkError');
    for (const waiting of this.pending.values()) waiting.reject(gone);
    this.pending.clear();
    if (this.incoming) {
      try {
        this.incoming.error(gone);
      } catch (e) {
        // already closed
      }
      this.incoming = null;
    }
    this.failure = gone;
    this.readable = null;
    this.writable = null;
    this.socket = null;
  }

  async open(options) {
    if (this.socket) throw new DOMException('The port is already open.', 'InvalidStateError');
    this.socket = await this.connect();
    this.failure = null;
    this.signals = {dataTerminalReady: true, requestToSend: true};
    try {
      await this.request({op: 'open', path: this.path, baudRate: options.baudRate});
    } catch (e) {
      // Closed again, so that a later open can try anew.
      if (this.socket) {
        this.socket.onclose = null;
        this.socket.close();
        this.socket = null;
      }
      throw e;
    }
    this.readable = new ReadableStream({
      start: (controller) => {
        this.incoming = controller;
      },
      cancel: () => {
        this.incoming = null;
      },
    });
    this.writable = new WritableStream({
      write: (chunk) => {
        if (this.failure || !this.socket) throw this.failure || new DOMException('closed', 'InvalidStateError');
        this.socket.send(chunk);
      },
    });
  }

  // Web Serial leaves a line it is not given as it is; the bridge takes
  // both, so the port keeps what it last set (both asserted on open, as a
  // tty's open leaves them).
  async setSignals(signals) {
    const next = {...this.signals};
    if ('dataTerminalReady' in signals) next.dataTerminalReady = !!signals.dataTerminalReady;
    if ('requestToSend' in signals) next.requestToSend = !!signals.requestToSend;
    await this.request({op: 'setSignals', ...next});
    this.signals = next;
  }

  async close() {
    if (!this.socket) return;
    const socket = this.socket;
    try {
      await this.request({op: 'close'});
    } finally {
      socket.onclose = null;
      socket.close();
      this.socket = null;
      this.readable = null;
      this.writable = null;
      this.incoming = null;
    }
  }
}
globalThis.BridgePort = BridgePort;
