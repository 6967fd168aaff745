"""The daemon's status page over real HTTP on loopback: the page, /stats.json
and /metrics with their types and contents, what any other path or method
gets, requests that are junk, oversized or stall, more connections than it
takes, a reload that moves it or names a taken port; and the page as a
browser shows it (headless Chromium: its DOM and a screenshot)."""
import html as markup
import http.client
import json
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import test_daemon   # noqa: E402  (the daemon's helpers; puts tests/e2e and tools/ on the path)
from test_daemon import CONFIG, DaemonTestCase, harness, rxsim, settings   # noqa: E402

# A name with markup and Cyrillic (name.ini is UTF-8 on Linux), and a
# position the page and its JSON must never show.
NAME = 'Поле-7 <b>"x"</b> & <script>alert(1)</script>'
NAME_ESCAPED = "Поле-7 &lt;b&gt;&quot;x&quot;&lt;/b&gt; &amp; &lt;script&gt;alert(1)&lt;/script&gt;"
POINT = "55.123456\n37.654321\n"
POSITION_TEXTS = ("55.123456", "37.654321", "55.1234", "37.6543")


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def request(port, method="GET", path="/", source="127.0.0.1", timeout=10):
    """(status, headers as a dict with lower-case names, body) of one request."""
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=timeout, source_address=(source, 0))
    try:
        conn.request(method, path)
        response = conn.getresponse()
        return response.status, {k.lower(): v for k, v in response.getheaders()}, response.read()
    finally:
        conn.close()


def answers(port):
    """The page answers a request with 200 (a connection the server refused
    or reset is no answer)."""
    try:
        return request(port)[0] == 200
    except (ConnectionError, socket.timeout):
        return False


def closed_by_server(sock, timeout):
    """True when the server ends the connection (a close or a reset) before
    `timeout`; what it sent before that is read and dropped."""
    sock.settimeout(timeout)
    try:
        while sock.recv(65536):
            pass
        return True
    except ConnectionResetError:
        return True
    except socket.timeout:
        return False


def status_of(sock):
    """The status code of an answer that may be on `sock`, or None."""
    sock.settimeout(10)
    try:
        head = sock.recv(64)
    except OSError:
        return None
    match = re.match(rb"HTTP/1\.[01] (\d{3}) ", head)
    return int(match.group(1)) if match else None


class StatusPageCase(DaemonTestCase):

    def start_with_page(self, port, address="127.0.0.1", extra=None):
        values = {"http.ini": "%d\n%s\n" % (port, address), "name.ini": NAME, "point.ini": POINT}
        values.update(extra or {})
        daemon = self.start(settings(self.mon.port, self.device.link, extra=values))
        daemon.wait_output("Страница состояния: http://%s:%d/" % (address, port))
        return daemon

    def feed_records(self, daemon, count, seed):
        """`count` binary records through the device, until /stats.json counts them."""
        self.device.wait_opened(115200, daemon)
        before = self.stats()["records_received"]
        data, _ = rxsim.binary_stream(rxsim.make_records(count, seed=seed), threshold=0)
        self.device.write(data)
        harness.wait_until(lambda: self.stats()["records_received"] >= before + count, 20,
                           message="%d records counted" % count)

    def stats(self):
        status, _, body = request(self.port, path="/stats.json")
        self.assertEqual(status, 200)
        return json.loads(body)


class Answers(StatusPageCase):

    def setUp(self):
        super().setUp()
        self.port = free_port()
        self.daemon = self.start_with_page(self.port)

    def test_the_three_paths_answer_with_their_forms(self):
        self.feed_records(self.daemon, 30, seed=11)
        status, headers, page = request(self.port)
        self.assertEqual(status, 200)
        self.assertEqual(headers["content-type"], "text/html; charset=utf-8")
        html = page.decode("utf-8")
        self.assertIn('<h1 id="station">%s</h1>' % NAME_ESCAPED, html)
        self.assertNotIn("<script", html)
        self.assertIn("skyrelay, версия ", html)
        self.assertRegex(html, r'<p id="status-line">Клиент: +%d  ' % self.mon.port)
        self.assertIn('<p id="source-line">Источник: %s  Порт открыт</p>' % self.device.link, html)
        self.assertIn('<svg id="plot"', html)
        self.assertIn('name="viewport"', html)

        status, headers, body = request(self.port, path="/stats.json")
        self.assertEqual((status, headers["content-type"]), (200, "application/json"))
        stats = json.loads(body)
        self.assertGreaterEqual(stats["records_received"], 30)
        self.assertEqual(stats["station_name"], NAME)
        self.assertIn('<tr data-key="records_received">', html)

        status, headers, body = request(self.port, path="/metrics")
        self.assertEqual((status, headers["content-type"]), (200, "text/plain; version=0.0.4"))
        samples = [line for line in body.decode("ascii").splitlines() if line and not line.startswith("#")]
        self.assertTrue(samples)
        for line in samples:
            self.assertTrue(line.startswith("skyrelay_"), line)

        for path, body in (("/", page), ("/stats.json", None), ("/metrics", None)):
            with self.subTest(head=path):
                status, headers, content = request(self.port, "HEAD", path)
                self.assertEqual((status, content), (200, b""))
                if body is not None:
                    self.assertEqual(int(headers["content-length"]), len(body))

        # The station's position is on neither.
        for text in POSITION_TEXTS:
            self.assertNotIn(text, html)
            self.assertNotIn(text, json.dumps(stats))

    def test_other_paths_and_methods_are_refused(self):
        cases = [("GET", "/nothing", 404), ("GET", "/stats.json/", 404), ("GET", "/index.html", 404),
                 ("GET", "/../etc/passwd", 404), ("POST", "/", 405), ("PUT", "/stats.json", 405),
                 ("DELETE", "/metrics", 405), ("OPTIONS", "/", 405), ("PATCH", "/nothing", 405)]
        for method, path, expected in cases:
            with self.subTest(method=method, path=path):
                status, headers, _ = request(self.port, method, path)
                self.assertEqual(status, expected)
                if expected == 405:
                    self.assertEqual(headers["allow"], "GET, HEAD")
        # A body sent along changes nothing: the page stays as it was.
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=10)
        conn.request("POST", "/", body=b"name=other" * 1000, headers={"Content-Type": "application/x-www-form-urlencoded"})
        self.assertEqual(conn.getresponse().status, 405)
        conn.close()
        self.assertEqual(self.stats()["station_name"], NAME)

    def test_junk_oversized_and_stalled_requests_cost_only_their_connection(self):
        # The receiver's records flow all the while; the server gets every
        # line exactly, whatever the page's clients do.
        conn = self.wait_handshakes(1)["conn"]
        self.device.wait_opened(115200, self.daemon)
        data, expected = rxsim.binary_stream(rxsim.make_records(10000, seed=21), threshold=0)
        feeder = threading.Thread(target=self.device.write_paced, args=(data, 20000), daemon=True)
        feeder.start()

        # A request that stops halfway holds its connection until the server's
        # idle limit ends it; meanwhile another client is answered.
        stalled = socket.create_connection(("127.0.0.1", self.port), timeout=10)
        self.addCleanup(stalled.close)
        stalled.sendall(b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nUser-Ag")
        self.assertEqual(request(self.port)[0], 200)
        self.assertTrue(closed_by_server(stalled, 30), "the stalled request's connection is never ended")

        # Junk, and headers beyond a connection's memory, get an error and the
        # connection's end; a page is answered after each.
        attempts = [b"\x00\xff\xfe junk \x01\x02\r\n\r\n",
                    b"GET / HTTP/1.1\r\nHost: x\r\nX-Big: " + b"a" * 200000 + b"\r\n\r\n",
                    b"GET /" + b"p" * 100000 + b" HTTP/1.1\r\nHost: x\r\n\r\n",
                    b"GET / HTTP/1.1\r\n" + b"X-Many: 1\r\n" * 5000 + b"\r\n"]
        for attempt in attempts:
            with self.subTest(request=attempt[:24]):
                sock = socket.create_connection(("127.0.0.1", self.port), timeout=10)
                try:
                    try:
                        sock.sendall(attempt)
                    except (BrokenPipeError, ConnectionResetError):
                        pass   # ended while still sending: the server has already given up on it
                    status = status_of(sock)
                    self.assertTrue(status is None or 400 <= status < 500, status)
                    self.assertTrue(closed_by_server(sock, 30), "the connection is never ended")
                finally:
                    sock.close()
                self.assertEqual(request(self.port)[0], 200)
        feeder.join(60)
        self.assertEqual(self.wait_lines(conn, len(expected), timeout=60), expected)

    def test_more_connections_than_it_takes_leave_the_page_answering(self):
        # Idle connections from one address, more than the server takes in
        # all: those beyond its limits are ended at once, the rest time out.
        idle = []
        self.addCleanup(lambda: [s.close() for s in idle])
        for _ in range(48):
            try:
                idle.append(socket.create_connection(("127.0.0.1", self.port), timeout=10))
            except OSError:
                pass
        self.assertTrue(idle)
        # Another address is still answered meanwhile: one address cannot take every slot.
        self.assertEqual(request(self.port, source="127.0.0.2")[0], 200)
        # All of them end by the server's doing, and the page answers again
        # once the server has let their slots go (just after it ends each).
        ended = [closed_by_server(s, 30) for s in idle]
        self.assertTrue(all(ended), "%d of %d idle connections never ended" % (ended.count(False), len(ended)))
        harness.wait_until(lambda: answers(self.port), 10, interval=0.2, message="the page answering again")


class Settings(StatusPageCase):

    def test_a_reload_moves_the_page_and_a_taken_port_is_said_once(self):
        self.port = free_port()
        daemon = self.start_with_page(self.port)
        conn = self.wait_handshakes(1)["conn"]
        # A new port: the old one is let go, the new one answers.
        moved = free_port()
        daemon.write_setting("http.ini", "%d\n127.0.0.1\n" % moved)
        daemon.signal(signal.SIGHUP)
        daemon.wait_output("Страница состояния: http://127.0.0.1:%d/" % moved)
        with self.assertRaises(ConnectionRefusedError):
            request(self.port)
        self.port = moved
        self.assertEqual(request(self.port)[0], 200)

        # A port another program holds: said once, and the relay goes on.
        holder = socket.socket()
        self.addCleanup(holder.close)
        holder.bind(("127.0.0.1", 0))
        holder.listen(1)
        taken = holder.getsockname()[1]
        daemon.write_setting("http.ini", "%d\n127.0.0.1\n" % taken)
        daemon.signal(signal.SIGHUP)
        said = "Страница состояния: %d  Ошибка bind" % taken
        daemon.wait_output(said)
        daemon.signal(signal.SIGHUP)   # nothing changed: nothing said again
        daemon.wait_output("Настройки перечитаны, изменений нет")
        self.assertEqual(daemon.output().count(said), 1)
        with self.assertRaises(ConnectionRefusedError):
            request(moved)
        self.device.wait_opened(115200, daemon)
        data, expected = rxsim.binary_stream(rxsim.make_records(20, seed=4), threshold=0)
        self.device.write(data)
        self.assertEqual(self.wait_lines(conn, len(expected)), expected)

        # Port 0: no page, and the daemon ends in order.
        daemon.write_setting("http.ini", "0\n127.0.0.1\n")
        daemon.signal(signal.SIGHUP)
        daemon.wait_output("Настройки перечитаны: http.ini")
        daemon.signal(signal.SIGTERM)
        self.assertEqual(daemon.wait_exit(), 0)


def chromium():
    return shutil.which("chromium") or shutil.which("chromium-browser")


@unittest.skipUnless(chromium(), "Chromium is not installed (tools/install-deps.sh installs it)")
class Browser(StatusPageCase):
    """The page as Chromium shows it, headless, with a profile of its own that
    is thrown away; nothing fetched but the page."""

    def run_chromium(self, *args):
        profile = tempfile.mkdtemp(prefix="chromium-", dir=self.case_dir)
        self.addCleanup(shutil.rmtree, profile, True)
        command = [chromium(), "--headless", "--no-sandbox", "--disable-gpu", "--disable-quic", "--no-first-run",
                   "--disable-background-networking", "--disable-component-update", "--disable-sync",
                   "--disable-extensions", "--user-data-dir=" + profile] + list(args)
        done = subprocess.run(command, capture_output=True, timeout=120, cwd=self.case_dir)
        self.assertEqual(done.returncode, 0, done.stderr.decode(errors="replace")[-2000:])
        return done.stdout.decode("utf-8")

    def test_the_page_in_chromium_shows_the_counts_and_the_plot(self):
        self.port = free_port()
        daemon = self.start_with_page(self.port)
        self.wait_handshakes(1)
        url = "http://127.0.0.1:%d/" % self.port
        # Records in the first samples, so that the plot has a line to draw.
        self.feed_records(daemon, 300, seed=21)
        harness.wait_until(lambda: re.search(rb'<path id="rate" d="M', request(self.port)[2]), 30,
                           interval=0.5, message="the first 10-second sample on the plot")

        before = self.stats()
        dom = self.run_chromium("--dump-dom", url)
        after = self.stats()
        # The DOM as Chromium writes it back: its texts escaped as it escapes them.
        self.assertEqual(markup.unescape(re.search(r'<h1 id="station">([^<]*)</h1>', dom).group(1)), NAME)
        self.assertNotIn("<script", dom)
        rows = {key: markup.unescape(value) for key, value in
                re.findall(r'<tr data-key="([^"]+)"><th>[^<]*</th><td>([^<]*)</td></tr>', dom)}
        self.assertEqual(rows["station_name"], NAME)
        self.assertIn("records_received", rows)
        for key, value in before.items():
            if isinstance(value, (int, float)) and not isinstance(value, bool):
                with self.subTest(key=key):
                    shown = float(rows[key])
                    low, high = sorted((float(value), float(after[key])))
                    self.assertTrue(low <= shown <= high, "%s: %s shown, %s and %s served" % (key, shown, value,
                                                                                             after[key]))
        self.assertEqual(rows["records_received"], str(before["records_received"]))
        plot = re.search(r'<svg id="plot".*?</svg>', dom, re.S).group(0)
        self.assertRegex(plot, r'<path id="rate" d="M[\d.]+ [\d.]+V[\d.]+H[\d.]+')
        # The link came up within the first sample: up for all of it or a part.
        self.assertRegex(plot, r'<path class="(up|partly)" d="M\d')
        for text in POSITION_TEXTS:
            self.assertNotIn(text, dom)

        # A phone's width, kept beside the build for a person to look at.
        shot = os.path.join(CONFIG["work"], "status-page.png")
        if os.path.exists(shot):
            os.remove(shot)
        self.run_chromium("--screenshot=" + shot, "--window-size=412,1100", "--hide-scrollbars", url)
        with open(shot, "rb") as f:
            self.assertEqual(f.read(8), b"\x89PNG\r\n\x1a\n")
        self.assertGreater(os.path.getsize(shot), 10000)


if __name__ == "__main__":
    test_daemon.main()
