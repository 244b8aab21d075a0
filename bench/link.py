#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""A player's link between the benchmark's clients and its nginx.

A TCP relay on a loopback port: every connection made to it is carried to
the upstream server through one shared bottleneck per direction (RATE bytes
a second each way) and a fixed one-way delay of half the round trip.

  link.py --upstream PORT --mbit M --rtt-ms R --port-file F [--trace T]

What it models of a real link, and why:
- One bottleneck per direction, shared by all connections in turn (a
  millisecond's worth each, as a fair queue at the provider's router serves
  TCP flows), so that N busy connections get 1/N of the rate each and a new
  one gets its share at once.
- A connection's first bytes leave only one round trip after it was opened
  (the TCP handshake), so a fresh connection's first answer comes after two
  round trips, a reused one's after one.
- Each flow's bytes in flight are held to its congestion window, which
  starts at ten segments and grows by what is acknowledged (slow start; the
  link loses nothing, so it never shrinks), up to a 4 MiB receive window:
  a fresh connection needs a few round trips to fill the link, as a real one
  does.
- A receiver that does not read stops its flow (the receive window), so a
  slow disk slows its own connection only.
TLS, packet loss and the sender's own pacing are not modelled.

The trace file gets a line "<monotonic seconds> <bytes down> <bytes up>"
every 20 ms while anything moved: the cumulative payload delivered in each
direction, on the clock of time.monotonic(), so a driver can tell how many
bytes crossed the link during any interval of its own.
"""
import argparse
import asyncio
import collections
import os
import signal

MSS = 1448
INITIAL_WINDOW = 10 * MSS
MAX_WINDOW = 4 << 20
READ = 64 << 10
SEND_BUFFER = 1 << 20  # what a sender may have queued before the bottleneck
HORIZON = 0.001  # how far ahead of the clock the bottleneck is fed
CATCH_UP = 0.05  # how much lateness of this process the rate makes up for


class Direction:
    """One way of the link: the bottleneck, then the delay."""

    def __init__(self, rate, rtt):
        self.rate = rate
        self.rtt = rtt
        # The event loop wakes in whole milliseconds, so a timer fires up to
        # one late: each delivery is aimed half a millisecond early.
        self.delay = max(0.0, rtt / 2 - 0.0005)
        self.flows = collections.deque()
        self.wake = asyncio.Event()
        self.delivered = 0
        # The bottleneck serves its flows a millisecond's worth at a time
        # (whole segments): a flow's bytes arrive at most that late against
        # a real link, which sends them packet by packet.
        self.quantum = max(1, round(rate * 0.001 / MSS)) * MSS

    def add(self, flow):
        self.flows.append(flow)

    def remove(self, flow):
        try:
            self.flows.remove(flow)
        except ValueError:
            pass

    def kick(self):
        self.wake.set()

    def _next(self, now):
        for _ in range(len(self.flows)):
            flow = self.flows[0]
            self.flows.rotate(-1)
            if flow.sendable(now):
                return flow
        return None

    async def run(self):
        loop = asyncio.get_running_loop()
        free_at = 0.0  # when the bottleneck has sent all it was given
        busy = False
        while True:
            now = loop.time()
            # A busy bottleneck goes on from where it was even when this task
            # woke late (the rate stays exact, what is late goes out at once);
            # only a long stall of this process is not made up for.
            if busy:
                free_at = max(free_at, now - CATCH_UP)
            flow = None
            while free_at <= now + HORIZON:
                flow = self._next(now)
                if flow is None:
                    break
                if not busy:
                    free_at = max(free_at, now)
                    busy = True
                chunk = flow.take(self.quantum)
                free_at += len(chunk) / self.rate
                flow.inflight += len(chunk)
                flow.pending += 1
                loop.call_at(free_at + self.delay, flow.deliver, chunk)
                loop.call_at(free_at + self.rtt, flow.acked, len(chunk))
            if flow is None and free_at <= now + HORIZON:
                busy = free_at > now
                self.wake.clear()
                if busy:
                    # Whatever comes while the last chunk is still going out
                    # queues behind it.
                    try:
                        await asyncio.wait_for(self.wake.wait(), free_at - now)
                    except asyncio.TimeoutError:
                        busy = False
                else:
                    await self.wake.wait()
                continue
            await asyncio.sleep(max(0.0, free_at - HORIZON - now))


class Flow:
    """One direction of one connection."""

    def __init__(self, link, direction, reader, writer, start):
        self.link = link
        self.dir = direction
        self.reader = reader
        self.writer = writer
        self.start = start
        self.buf = bytearray()
        self.eof = False
        self.finished = False
        self.closed = False
        self.inflight = 0
        self.pending = 0
        self.window = INITIAL_WINDOW
        self.room = asyncio.Event()
        self.room.set()
        self.peer = None  # the other direction of the same connection

    def sendable(self, now):
        if not self.buf or now < self.start or self.inflight >= self.window or self.closed:
            return False
        # The receiver's window: what the client has not read yet stays in
        # the socket's buffer on our side.
        if self.writer.transport.get_write_buffer_size() > MAX_WINDOW:
            asyncio.get_running_loop().call_later(0.005, self.dir.kick)
            return False
        return True

    def take(self, n):
        n = min(n, len(self.buf), self.window - self.inflight)
        chunk = bytes(self.buf[:n])
        del self.buf[:n]
        if len(self.buf) < SEND_BUFFER:
            self.room.set()
        return chunk

    def deliver(self, chunk):
        self.pending -= 1
        if self.closed:
            return
        self.writer.write(chunk)
        self.link.count(self.dir, len(chunk))
        self._maybe_finish()

    def acked(self, n):
        self.inflight -= n
        self.window = min(MAX_WINDOW, self.window + n)
        self.dir.kick()

    def _maybe_finish(self):
        if self.eof and not self.buf and self.pending == 0 and not self.closed and not self.finished:
            self.finished = True
            try:
                if self.writer.can_write_eof():
                    self.writer.write_eof()
                else:
                    self.writer.close()
            except OSError:
                self.abort()

    async def pump(self):
        if self.start > asyncio.get_running_loop().time():
            asyncio.get_running_loop().call_at(self.start, self.dir.kick)
        try:
            while True:
                await self.room.wait()
                data = await self.reader.read(READ)
                if not data:
                    break
                self.buf += data
                if len(self.buf) >= SEND_BUFFER:
                    self.room.clear()
                self.dir.kick()
        except OSError:
            self.abort()
            return
        self.eof = True
        self._maybe_finish()

    def abort(self):
        for f in (self, self.peer):
            if f and not f.closed:
                f.closed = True
                f.dir.remove(f)
                f.writer.transport.abort()


class Link:
    def __init__(self, upstream, rate, rtt, trace):
        self.upstream = upstream
        self.down = Direction(rate, rtt)
        self.up = Direction(rate, rtt)
        self.rtt = rtt
        self.trace = trace
        self.moved = False

    def count(self, direction, n):
        direction.delivered += n
        self.moved = True

    async def connection(self, client_reader, client_writer):
        loop = asyncio.get_running_loop()
        opened = loop.time()
        try:
            server_reader, server_writer = await asyncio.open_connection("127.0.0.1", self.upstream)
        except OSError:
            client_writer.transport.abort()
            return
        # Requests may leave once the handshake is done; answers follow them.
        up = Flow(self, self.up, client_reader, server_writer, opened + self.rtt)
        down = Flow(self, self.down, server_reader, client_writer, opened)
        up.peer, down.peer = down, up
        self.up.add(up)
        self.down.add(down)
        try:
            await asyncio.gather(up.pump(), down.pump())
            # Both sides have said all: wait until the last bytes are out.
            while not (up.closed and down.closed) and (up.pending or down.pending or up.buf or down.buf):
                await asyncio.sleep(self.rtt)
        except asyncio.CancelledError:
            pass  # the link is being stopped
        finally:
            self.up.remove(up)
            self.down.remove(down)
            for w in (client_writer, server_writer):
                w.close()

    async def tracer(self):
        loop = asyncio.get_running_loop()
        with open(self.trace, "a", buffering=1) as out:
            while True:
                await asyncio.sleep(0.02)
                if self.moved:
                    self.moved = False
                    out.write(f"{loop.time():.4f} {self.down.delivered} {self.up.delivered}\n")


async def main():
    p = argparse.ArgumentParser()
    p.add_argument("--upstream", type=int, required=True)
    p.add_argument("--mbit", type=float, required=True)
    p.add_argument("--rtt-ms", type=float, required=True)
    p.add_argument("--port-file", required=True)
    p.add_argument("--trace", default="")
    a = p.parse_args()
    # The link is the world, not a contender for the machine: it runs ahead
    # of whatever else is busy there (it needs little), so that its delays
    # stay the ones it was given. Without the right to, it runs as it is.
    try:
        os.setpriority(os.PRIO_PROCESS, 0, -5)
    except OSError:
        pass
    link = Link(a.upstream, a.mbit * 1e6 / 8, a.rtt_ms / 1000, a.trace)
    server = await asyncio.start_server(link.connection, "127.0.0.1", 0, backlog=256)
    tasks = [asyncio.create_task(link.down.run()), asyncio.create_task(link.up.run())]
    if a.trace:
        tasks.append(asyncio.create_task(link.tracer()))
    with open(a.port_file + ".tmp", "w") as f:
        f.write(f"{server.sockets[0].getsockname()[1]}\n")
    os.replace(a.port_file + ".tmp", a.port_file)
    stop = asyncio.Event()
    asyncio.get_running_loop().add_signal_handler(signal.SIGTERM, stop.set)
    asyncio.get_running_loop().add_signal_handler(signal.SIGINT, stop.set)
    await stop.wait()


if __name__ == "__main__":
    asyncio.run(main())
