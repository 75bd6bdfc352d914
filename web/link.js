// SPDX-License-Identifier: MIT
// QuillmarLink, the JavaScript half of WebSerialLink: one Web Serial port, its streams, what has arrived.
// Every wait is bounded, so a port that hangs can never hold a run for ever.
'use strict';

const QuillmarLink = (() => {
  // The errors after which a port's readable stream starts anew: line
  // errors, which the run never reports.
  const lineErrors = new Set(['BreakError', 'FramingError', 'ParityError', 'BufferOverrunError']);
  const portCallMs = 2000;  // open, close, signals

  // One timer bounds every wait. Each bounded call notes its deadline; the timer, armed for the earliest,
  // ends those past theirs when it fires and is armed again for the rest. A timer set and cleared for each
  // of a byte's two waits costs a round trip more than the rest of the page's share of it: each is a
  // wake-up the browser reprograms.
  const timedOut = Symbol('timed out');
  const deadlines = new Set();
  let watchdog = null;
  let watchdogAt = Infinity;
  function watch(deadline) {
    deadlines.add(deadline);
    // Armed already for as early: the usual case, every wait being as long as the last.
    if (watchdog !== null && watchdogAt <= deadline.at) return;
    clearTimeout(watchdog);
    watchdogAt = Math.min(...[...deadlines].map((d) => d.at));
    watchdog = setTimeout(() => {
      watchdog = null;
      watchdogAt = Infinity;
      const now = performance.now();
      for (const d of [...deadlines]) {
        if (d.at > now) continue;
        deadlines.delete(d);
        d.expire();
      }
      if (deadlines.size > 0) watch(deadlines.values().next().value);
    }, Math.max(0, watchdogAt - performance.now()));
  }
  function bounded(promise, ms) {
    return new Promise((resolve, reject) => {
      const deadline = {at: performance.now() + ms, expire: () => reject(timedOut)};
      watch(deadline);
      promise.then((value) => {
        deadlines.delete(deadline);
        resolve(value);
      }, (error) => {
        deadlines.delete(deadline);
        reject(error);
      });
    });
  }

  const link = {
    port: null,  // the page's pick
    failed: false,
    chunks: [],
    offset: 0,   // bytes of chunks[0] already taken
    queued: 0,
    waiter: null,
    resumeReading: null,
    writer: null,
    writing: null,  // the byte sent last, until the port has taken it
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
      this.writing = null;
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
              // A reply the run waits for: the run sends its next byte before the next read is asked
              // for, which would otherwise stand between the reply and that byte. Bytes that come
              // meanwhile wait in the browser's buffer. Bytes nobody waits for (a reset's babble) are
              // read on at once, for the greeting to discard.
              if (this.waiter) {
                // The run may go on inside wake() and send before it returns.
                const resumed = new Promise((resolve) => {
                  this.resumeReading = resolve;
                });
                this.wake(1);
                await resumed;
                if (this.closing) break;
              }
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

    // The run has taken what it was woken for.
    resume() {
      const resume = this.resumeReading;
      this.resumeReading = null;
      if (resume) resume();
    },

    wake(answer) {
      const waiter = this.waiter;
      this.waiter = null;
      if (waiter) waiter(answer);
    },

    // done(1) when bytes are there, done(0) after timeoutMs without any, done(-1) once the port has
    // failed: at once where it can, else from the callback that brings the bytes, the time-out or the
    // failure, so that the run goes on there and then.
    wait(timeoutMs, done) {
      if (this.queued > 0) return done(1);
      if (this.failed) return done(-1);
      this.resume();
      const deadline = {at: performance.now() + timeoutMs, expire: () => this.wake(0)};
      this.waiter = (answer) => {
        deadlines.delete(deadline);
        done(answer);
      };
      watch(deadline);
      return undefined;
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
      this.resume();
      this.chunks = [];
      this.offset = 0;
      this.queued = 0;
    },

    // Hands the byte to the port: 1, or -1 once the port has failed. The run goes on at once; what a
    // transmitter's empty queue means for the other links, the port's taking the byte, is waited for by
    // the next send, the next wait (which it ends in -1 if the port refuses the byte or has not taken it
    // within timeoutMs) and the close. A round trip thus hands control back to the browser once, for
    // the reply, not twice. 0: the last byte is not taken yet; settle, then send again.
    send(byte, timeoutMs) {
      if (this.failed || !this.writer) return -1;
      if (this.writing) return 0;
      const writing = bounded(this.writer.write(Uint8Array.of(byte)), timeoutMs).then(() => {
        if (this.writing === writing) this.writing = null;
      }, () => {
        if (this.writing === writing) this.writing = null;
        this.failed = true;
        this.wake(-1);
      });
      this.writing = writing;
      this.resume();
      return 1;
    },

    // done(1) once the last byte sent is taken, done(-1) when it was not.
    settle(done) {
      const answer = () => done(this.failed ? -1 : 1);
      if (this.writing) this.writing.then(answer);
      else answer();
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
      this.resume();
      const quietly = async (promise) => {
        try {
          await bounded(promise, portCallMs);
        } catch (e) {
          // a port that has gone away cannot be closed any further
        }
      };
      if (this.writing) await this.writing;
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
