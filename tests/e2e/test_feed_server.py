"""The feed server under Wine: clients on loopback get exactly the bytes fed
through the pty after they connected, in binary and text mode and during a
playback; the 101st client is closed while the first 100 keep receiving; a
client that stops reading is dropped once its backlog fills while the others
and the upstream lines stay exact; what clients send never reaches the
receiver; the dialog moves the listener; a port in use shows its error."""
import os
import selectors
import socket
import threading
import time

import harness   # first: it puts tools/ on the path
import rxsim
from decsim import receive_some
from harness import unwrap_window

CLIENTS_LINE = "Сервер: % 5d  Потребителей: %d"


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


def settings(monitor_port, server_port, binary=1):
    return {"init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % monitor_port,
            "BinarComOn.ini": "%d\n0\n0\n60\n" % binary, "server.ini": "%d\n127.0.0.1\n" % server_port}


class Clients:
    """Feed clients on loopback, read by one thread: what each received, and
    whether the server closed it. A slow client has a small receive buffer
    and is never read."""

    def __init__(self):
        self.selector = selectors.DefaultSelector()
        self.lock = threading.Lock()
        self.received = {}
        self.closed = set()
        self.stopping = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def connect(self, port, slow=False):
        sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if slow:
            sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)
        sock.connect(("127.0.0.1", port))
        with self.lock:
            self.received[sock] = bytearray()
            if not slow:
                sock.setblocking(False)
                self.selector.register(sock, selectors.EVENT_READ)
        return sock

    def data(self, sock):
        with self.lock:
            return bytes(self.received[sock])

    def is_closed(self, sock):
        with self.lock:
            return sock in self.closed

    def _run(self):
        while not self.stopping:
            with self.lock:
                empty = not self.selector.get_map()
            if empty:
                time.sleep(0.02)
                continue
            for key, _ in self.selector.select(0.05):
                chunk = receive_some(key.fileobj)
                if chunk is None:
                    continue
                with self.lock:
                    if chunk:
                        self.received[key.fileobj] += chunk
                    else:
                        self.closed.add(key.fileobj)
                        self.selector.unregister(key.fileobj)

    def close(self):
        self.stopping = True
        self.thread.join(5)
        for sock in list(self.received):
            sock.close()


class FeedServerTestCase(harness.ProgramTestCase):

    def start(self, binary=1, server_port=None):
        self.server_port = server_port or free_port()
        self.mon = self.monitor()
        self.port = self.com_port("COM7")
        self.clients = Clients()
        self.addCleanup(self.clients.close)
        self.prog = self.program(settings=settings(self.mon.port, self.server_port, binary)).start()
        self.driver.main_window(self.prog.pid)
        self.port.wait_opened()
        return self.wait_handshakes(1)["conn"]

    def server_line(self):
        return harness.window_texts(unwrap_window(self.driver.main_window(self.prog.pid)))[20]

    def wait_server_line(self, text, timeout=20):
        harness.wait_until(lambda: self.server_line() == text, timeout,
                           message="server line %r (have %r)" % (text, self.server_line()))

    def wait_clients(self, count, port=None):
        self.wait_server_line(CLIENTS_LINE % (port or self.server_port, count))

    def wait_received(self, sock, expected, timeout=20):
        harness.wait_until(lambda: len(self.clients.data(sock)) >= len(expected), timeout,
                           message="%d bytes at a client (have %d)" % (len(expected), len(self.clients.data(sock))))
        self.assertEqual(self.clients.data(sock), expected)


class Delivery(FeedServerTestCase):

    def test_each_client_gets_the_bytes_fed_after_it_connected(self):
        conn = self.start(binary=1)
        first = self.clients.connect(self.server_port)
        self.wait_clients(1)
        records = rxsim.make_records(400, seed=31)
        data1, lines1 = rxsim.binary_stream(records[:200])
        data2, lines2 = rxsim.binary_stream(records[200:])
        first.sendall(b"junk from a client\r\n#43-14\n" * 50)   # read and thrown away
        self.port.write(data1)
        self.wait_received(first, data1)
        second = self.clients.connect(self.server_port)
        self.wait_clients(2)
        self.port.write(data2)
        self.wait_received(first, data1 + data2)
        self.wait_received(second, data2)
        self.assertEqual(self.wait_lines(conn, len(lines1 + lines2)), lines1 + lines2)

        # Text mode: the same bytes unchanged, whatever the decoder makes of them.
        self.driver.call("command", 113, pid=self.prog.pid)
        harness.wait_until(lambda: self.prog.settings_file("BinarComOn.ini").startswith(b"0"), 10,
                           message="text mode")
        text, _ = rxsim.text_stream(100, seed=32)
        self.port.write(text)
        self.wait_received(second, data2 + text)
        self.wait_received(first, data1 + data2 + text)
        time.sleep(0.5)
        self.assertEqual(self.port.read_available(), b"", "nothing a client sent reached the receiver")
        self.assertEqual(self.close_program(self.prog), 0)
        harness.wait_until(lambda: self.clients.is_closed(first) and self.clients.is_closed(second), 10,
                           message="the clients closed at shutdown")

    def test_playback_goes_to_the_clients(self):
        self.start(binary=1)
        client = self.clients.connect(self.server_port)
        self.wait_clients(1)
        data, _ = rxsim.binary_stream(rxsim.make_records(30, seed=33))
        record = os.path.join(self.case_dir, "played.txt")
        with open(record, "wb") as f:
            f.write(b"".join(b"%02X %X\r\n" % (byte, 1 + i // 100) for i, byte in enumerate(data)))
        self.driver.call("command", 202, pid=self.prog.pid)
        harness.choose_file(self.driver, self.prog.pid, record)
        self.wait_received(client, data)
        self.assertEqual(self.close_program(self.prog), 0)


class Limits(FeedServerTestCase):

    def test_the_101st_client_is_closed_and_a_slow_one_dropped(self):
        conn = self.start(binary=1)
        first = [self.clients.connect(self.server_port) for _ in range(99)]
        slow = self.clients.connect(self.server_port, slow=True)
        self.wait_clients(100)
        extra = self.clients.connect(self.server_port)
        harness.wait_until(lambda: self.clients.is_closed(extra), 10, message="the 101st client closed")
        self.wait_clients(100)
        small, small_lines = rxsim.binary_stream(rxsim.make_records(100, seed=33))
        self.port.write(small)
        for sock in first:   # the first hundred keep receiving
            self.wait_received(sock, small)
        for sock in first[10:]:
            sock.close()
        self.wait_clients(11)   # ten of the first and the slow one
        # Well past the slow client's backlog, at a receiver's full rate: it is
        # dropped, and neither the others nor the upstream lines lose a byte.
        data, lines = rxsim.binary_stream(rxsim.make_records(80000, seed=34))
        self.assertGreater(len(data), 2 * 524288)
        for offset in range(0, len(data), 3000):   # 300,000 bytes a second
            self.port.write(data[offset:offset + 3000])
            time.sleep(0.01)
        self.wait_clients(10)
        for sock in first[:10]:
            self.wait_received(sock, small + data, timeout=30)
        self.assertEqual(self.wait_lines(conn, len(small_lines + lines), timeout=60), small_lines + lines)
        self.assertEqual(self.close_program(self.prog), 0)
        stats = self.prog.stats()
        self.assertEqual((stats["feed_clients_accepted"], stats["feed_clients_refused"],
                          stats["feed_clients_dropped"]), (100, 1, 1))
        self.assertEqual(self.prog.log_lines().count("Потребитель отключен: отстал от потока"), 1)


class Listener(FeedServerTestCase):

    def test_dialog_moves_the_listener_and_a_taken_port_shows_its_error(self):
        self.start(binary=1)
        old = self.clients.connect(self.server_port)
        self.wait_clients(1)
        dialog = self.dialog(107, "Настройки сервера")
        self.assertEqual([c["text"] for c in dialog["children"] if c["id"] in (1000, 1001)],
                         [str(self.server_port), "127.0.0.1"])
        new_port = free_port()
        self.confirm(dialog, str(new_port), "127.0.0.1")
        harness.wait_until(lambda: self.clients.is_closed(old), 10, message="the old listener's client closed")
        self.wait_clients(0, port=new_port)
        self.assertEqual(self.prog.settings_file("server.ini"), b"%d\r\n127.0.0.1\r\n" % new_port)
        client = self.clients.connect(new_port)
        self.wait_clients(1, port=new_port)
        data, _ = rxsim.binary_stream(rxsim.make_records(50, seed=35))
        self.port.write(data)
        self.wait_received(client, data)

        taken = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.addCleanup(taken.close)
        taken.bind(("127.0.0.1", 0))
        taken.listen(1)
        busy = taken.getsockname()[1]
        self.confirm(self.dialog(107, "Настройки сервера"), str(busy), "127.0.0.1")
        self.wait_server_line("Сервер: % 5d  Ошибка bind" % busy)
        record = rxsim.Record("2", 0x100, 200, bytes.fromhex("5D4840D6202CC3"))
        harness.wait_until(lambda: self.port.write(record.wire()) or record.line() in self.mon.lines(), 20,
                           interval=0.5, message="the program runs on")
        self.confirm(self.dialog(107, "Настройки сервера"), "0", "127.0.0.1")
        self.wait_server_line("")
        self.assertEqual(self.close_program(self.prog), 0)


if __name__ == "__main__":
    harness.main()
