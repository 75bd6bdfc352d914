#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
# The tests' stand-in for a browser's serial port: a WebSocket server bridged to a pty.
"""The tests' stand-in for a browser's serial port: a WebSocket server on
loopback that opens a tty for the page's BridgePort (web/bridge-port.js).

Binary frames carry the line's bytes both ways. Text frames carry JSON
requests {"id", "op": "open", "path", "baudRate"}, {"id", "op":
"setSignals", "dataTerminalReady", "requestToSend"} and {"id", "op":
"close"}, each answered by {"id", "result"} or {"id", "error"}.

Prints the port it listens on as its first line, then serves until killed.
"""
import asyncio
import fcntl
import json
import os
import struct
import sys
import termios

import websockets

RATES = {rate: getattr(termios, f"B{rate}") for rate in
         (1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 500000, 921600, 1000000)
         if hasattr(termios, f"B{rate}")}


def raw_8n1(fd, rate):
    attrs = termios.tcgetattr(fd)
    iflag, oflag, cflag, lflag, _, _, cc = attrs
    iflag &= ~(termios.IGNBRK | termios.BRKINT | termios.PARMRK | termios.ISTRIP | termios.INLCR
               | termios.IGNCR | termios.ICRNL | termios.IXON | termios.IXOFF | termios.IXANY)
    oflag &= ~termios.OPOST
    lflag &= ~(termios.ECHO | termios.ECHONL | termios.ICANON | termios.ISIG | termios.IEXTEN)
    cflag &= ~(termios.CSIZE | termios.PARENB | termios.CSTOPB | termios.CRTSCTS)
    cflag |= termios.CS8 | termios.CREAD | termios.CLOCAL
    cc[termios.VMIN] = 1
    cc[termios.VTIME] = 0
    speed = RATES[rate]
    termios.tcsetattr(fd, termios.TCSANOW, [iflag, oflag, cflag, lflag, speed, speed, cc])


class Session:
    def __init__(self, socket):
        self.socket = socket
        self.fd = -1
        self.loop = asyncio.get_running_loop()

    def answer(self, request, result=None, error=None):
        reply = {"id": request.get("id")}
        if error is None:
            reply["result"] = result
        else:
            reply["error"] = error
        return self.socket.send(json.dumps(reply))

    def readable(self):
        try:
            data = os.read(self.fd, 4096)
        except BlockingIOError:
            return
        except OSError:
            data = b""
        if data:
            asyncio.ensure_future(self.socket.send(data))
        else:
            # The other end went away: so does the port, for the page.
            self.release()
            asyncio.ensure_future(self.socket.close())

    def release(self):
        if self.fd >= 0:
            self.loop.remove_reader(self.fd)
            os.close(self.fd)
            self.fd = -1

    async def request(self, request):
        op = request.get("op")
        if op == "open":
            if self.fd >= 0:
                return await self.answer(request, error="already open")
            rate = request.get("baudRate")
            if rate not in RATES:
                return await self.answer(request, error=f"rate {rate} not supported")
            try:
                fd = os.open(request["path"], os.O_RDWR | os.O_NOCTTY | os.O_NONBLOCK)
            except (OSError, KeyError, TypeError) as e:
                return await self.answer(request, error=str(e))
            try:
                raw_8n1(fd, rate)
            except termios.error as e:
                os.close(fd)
                return await self.answer(request, error=str(e))
            self.fd = fd
            self.loop.add_reader(fd, self.readable)
            return await self.answer(request)
        if op == "setSignals":
            if self.fd < 0:
                return await self.answer(request, error="not open")
            lines = ((termios.TIOCM_DTR if request.get("dataTerminalReady") else 0)
                     | (termios.TIOCM_RTS if request.get("requestToSend") else 0))
            try:
                bits = struct.unpack("i", fcntl.ioctl(self.fd, termios.TIOCMGET, struct.pack("i", 0)))[0]
                bits = (bits & ~(termios.TIOCM_DTR | termios.TIOCM_RTS)) | lines
                fcntl.ioctl(self.fd, termios.TIOCMSET, struct.pack("i", bits))
            except OSError as e:
                # A pseudo-terminal has no modem lines: the page passes this over.
                return await self.answer(request, error=e.strerror or str(e))
            return await self.answer(request)
        if op == "close":
            self.release()
            return await self.answer(request)
        return await self.answer(request, error=f"unknown op {op!r}")

    def write(self, data):
        view = memoryview(data)
        while view and self.fd >= 0:
            try:
                view = view[os.write(self.fd, view):]
            except BlockingIOError:
                # The tty's queue is full: a byte a time never fills it for long.
                termios.tcdrain(self.fd)
            except OSError:
                self.release()
                return


async def serve(socket, *_):
    session = Session(socket)
    try:
        async for message in socket:
            if isinstance(message, bytes):
                session.write(message)
            else:
                try:
                    request = json.loads(message)
                except ValueError:
                    continue
                await session.request(request)
    except websockets.ConnectionClosed:
        pass
    finally:
        session.release()


async def main():
    async with websockets.serve(serve, "127.0.0.1", 0, compression=None, max_size=None) as server:
        port = next(iter(server.sockets)).getsockname()[1]
        print(port, flush=True)
        await asyncio.Future()


if __name__ == "__main__":
    try:
        asyncio.run(main())
    except KeyboardInterrupt:
        sys.exit(0)
