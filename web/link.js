// SPDX-License-Identifier: MIT
// The JavaScript half of WebSerialLink: one Web Serial port (or anything of
// its shape), its streams, the bytes that have arrived, and a bound on
// every wait, so a port that hangs can never hold a run for ever.
'use strict';

const QuillmarLink = (() => {
  // The errors after which a port's readable stream starts anew: line
  // errors, which the run never reports.
  const lineErrors = new Set(['BreakError', 'FramingError', 'ParityError', 'BufferOverrunError']);
  const portCallMs = 2000;  // open, close, signals

  const timedOut = Symbol('timed out');
  function bounded(promise, ms) {
    let timer;
    const late = new Promise((_, reject) => {
      timer = setTimeout(() => reject(timedOut), ms);
    });
    return Promise.race([promise, late]).finally(() => clearTimeout(timer));
  }

  const link = {
    port: null,  // the page's pick
    failed: false,
    chunks: [],
    offset: 0,   // bytes of chunks[0] already taken
    queued: 0,
    waiter: null,
    writer: null,
    reader: null,
    reading: null,
    closing: false,

    async open(baudRate) {
      if (!this.port) return 0;
      try {
        await bounded(this.port.open({baudRate, dataBits: 8, parity: 'none', stopBits: 1, flowControl: 'none'}),
                      portCallMs);
      } catch (e) {
        return 0;
      }
      try {
        this.writer = this.port.writable.getWriter();
      } catch (e) {
        // Left as it was found, for the next run to open.
        await this.port.close().catch(() => {});
        return 0;
      }
      this.failed = false;
      this.closing = false;
      this.discard();
      this.reading = this.readAll();
      return 1;
    },

    async readAll() {
      while (!this.closing && this.port.readable) {
        const reader = this.port.readable.getReader();
        this.reader = reader;
        let lineError = false;
        try {
          for (;;) {
            const {value, done} = await reader.read();
            if (done) break;
            if (value && value.length) {
              this.chunks.push(value);
              this.queued += value.length;
              this.wake(1);
            }
          }
        } catch (e) {
          lineError = lineErrors.has(e && e.name);
        } finally {
          reader.releaseLock();
          this.reader = null;
        }
        if (!lineError) break;
      }
      if (!this.closing) {
        this.failed = true;
        this.wake(-1);
      }
    },

    wake(answer) {
      const waiter = this.waiter;
      this.waiter = null;
      if (waiter) waiter(answer);
    },

    // 1 when bytes are there, 0 after timeoutMs without any, -1 once the
    // port has failed.
    wait(timeoutMs) {
      if (this.queued > 0) return Promise.resolve(1);
      if (this.failed) return Promise.resolve(-1);
      return new Promise((resolve) => {
        const timer = setTimeout(() => this.wake(0), timeoutMs);
        this.waiter = (answer) => {
          clearTimeout(timer);
          resolve(answer);
        };
      });
    },

    // Copies up to maximum queued bytes to heap[at ...]; returns how many.
    take(heap, at, maximum) {
      let n = 0;
      while (n < maximum && this.chunks.length > 0) {
        const chunk = this.chunks[0];
        const count = Math.min(maximum - n, chunk.length - this.offset);
        heap.set(chunk.subarray(this.offset, this.offset + count), at + n);
        n += count;
        this.offset += count;
        if (this.offset === chunk.length) {
          this.chunks.shift();
          this.offset = 0;
        }
      }
      this.queued -= n;
      return n;
    },

    discard() {
      this.chunks = [];
      this.offset = 0;
      this.queued = 0;
    },

    // 1 once the port has taken the byte, 0 when it has not within
    // timeoutMs, -1 when the port refused it.
    async write(byte, timeoutMs) {
      if (this.failed || !this.writer) return -1;
      try {
        await bounded(this.writer.write(Uint8Array.of(byte)), timeoutMs);
        return 1;
      } catch (e) {
        return e === timedOut ? 0 : -1;
      }
    },

    // Sets the lines chosen to the level, the others left as they are. A
    // port without modem lines refuses; the run goes on without a reset.
    async setSignals(dtr, rts, asserted) {
      const signals = {};
      if (dtr) signals.dataTerminalReady = asserted;
      if (rts) signals.requestToSend = asserted;
      try {
        await bounded(this.port.setSignals(signals), portCallMs);
      } catch (e) {
        // passed over, as the other links pass over a pseudo-terminal's
      }
    },

    async close() {
      this.closing = true;
      const quietly = async (promise) => {
        try {
          await bounded(promise, portCallMs);
        } catch (e) {
          // a port that has gone away cannot be closed any further
        }
      };
      if (this.reader) await quietly(this.reader.cancel());
      if (this.reading) await quietly(this.reading);
      if (this.writer) {
        this.writer.releaseLock();
        this.writer = null;
      }
      await quietly(this.port.close());
      this.reading = null;
      this.wake(-1);
    },
  };
  return link;
})();
globalThis.QuillmarLink = QuillmarLink;
