"""The Windows program's status page under Wine: with http.ini naming a port,
the program (its libmicrohttpd linked in, Windows threads and sockets)
answers /stats.json and the page over real HTTP on loopback, with the
station's name, its counts and its status line."""
import http.client
import json
import socket

import harness   # first: it puts tools/ on the path
import rxsim

NAME = "Станция <Юг>"


def free_port():
    with socket.create_server(("127.0.0.1", 0)) as probe:
        return probe.getsockname()[1]


def fetch(port, path):
    conn = http.client.HTTPConnection("127.0.0.1", port, timeout=10)
    try:
        conn.request("GET", path)
        response = conn.getresponse()
        return response.status, response.getheader("Content-Type"), response.read()
    finally:
        conn.close()


class StatusPage(harness.ProgramTestCase):

    def test_the_page_and_its_json_are_served(self):
        mon = self.monitor()
        self.mon = mon
        port = self.com_port("COM7")
        http_port = free_port()
        prog = self.program(settings={"init.ini": "COM7\n115200\n", "initmkp2.ini": "%d\n127.0.0.1\n" % mon.port,
                                      "BinarComOn.ini": "1\n0\n0\n60\n", "porog.ini": "0\n", "name.ini": NAME + "\n",
                                      "http.ini": "%d\n127.0.0.1\n" % http_port}).start()
        self.driver.main_window(prog.pid)
        port.wait_opened()
        conn = self.wait_handshakes(1)["conn"]
        data, lines = rxsim.binary_stream(rxsim.make_records(40, seed=41), threshold=0)
        port.write(data)
        self.wait_lines(conn, len(lines))

        def counted():
            try:
                status, kind, body = fetch(http_port, "/stats.json")
            except OSError:
                return None
            stats = json.loads(body)
            return stats["records_received"] >= 40 and (status, kind, stats)
        status, kind, stats = harness.wait_until(counted, 30, interval=0.2, message="40 records in /stats.json")
        self.assertEqual((status, kind), (200, "application/json"))
        self.assertEqual(stats["station_name"], NAME)
        self.assertNotIn("latitude", stats)

        status, kind, body = fetch(http_port, "/")
        self.assertEqual((status, kind), (200, "text/html; charset=utf-8"))
        page = body.decode("utf-8")
        self.assertIn('<h1 id="station">Станция &lt;Юг&gt;</h1>', page)
        self.assertIn('<p id="status-line">Клиент: % 5d  Соединение 127.0.0.1</p>' % mon.port, page)
        self.assertIn('<tr data-key="records_received"><th>records_received</th><td>', page)
        self.assertEqual(self.close_program(prog), 0)


if __name__ == "__main__":
    harness.main()
