#!/usr/bin/env python3
"""The packet client against a real tarq.testsvc on loopback.

Usage: tarq_client_test.py <tarq.testsvc executable>
"""

import io
import contextlib
import pathlib
import sys
import tempfile
import unittest

sys.path.insert(0, str(pathlib.Path(__file__).resolve().parent))
sys.path.insert(0, str(pathlib.Path(__file__).resolve().parents[1] / "demo"))

import machine  # noqa: E402
import tarq_client  # noqa: E402

TESTSVC = None
NODE = 'node="tarq.testsvc[0]"'


class TarqClientTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.folder = tempfile.TemporaryDirectory(prefix="tarq-client-test-")
        root = pathlib.Path(cls.folder.name)
        cls.port = machine.free_port()
        machine.write_discovery(root, {"tarq.testsvc": cls.port})
        machine.write_values(machine.conf_folder(root) / "tarq_config.xml", '<common><name value="base"/></common>')
        machine.write_values(machine.conf_folder(root) / "tarq.testsvc_config.xml",
                             '<test><greeting value="hello"/>' + machine.long_value("frameSize", 5000) + "</test>")
        cls.sockets = machine.NotifySockets()
        cls.service = machine.Service("tarq.testsvc", TESTSVC, root, cls.sockets)
        cls.service.start(60)

    @classmethod
    def tearDownClass(cls):
        code = cls.service.stop(30)
        cls.sockets.close()
        cls.folder.cleanup()
        if code != 0:
            raise AssertionError("tarq.testsvc exited with %s" % code)

    def connect(self):
        return tarq_client.Connection(self.port)

    def test_the_first_reply_gives_the_session_that_later_requests_carry(self):
        with self.connect() as first, self.connect() as second:
            reply = first.ask("GET", "service")
            self.assertEqual((reply.command, reply.interface), ("ERROR.GET", "service"))
            self.assertGreaterEqual(reply.session, 391)
            self.assertEqual(first.session, reply.session)
            self.assertEqual(first.ask("START", "control.test", [NODE]).session, reply.session)
            self.assertEqual(first.ask("GET", "control.test", [NODE, ("name", "greeting")]).params["value"], "hello")
            second.ask("GET", "service")
            self.assertNotEqual(second.session, first.session)

    def test_a_request_with_a_payload_is_framed_so_that_the_next_one_is_read_whole(self):
        with self.connect() as connection:
            connection.ask("START", "control.test", [NODE])
            payload = b"\r\n\r\nSSP/1.0 STOP control.test\r\n\r\n" + bytes(range(256))
            reply = connection.ask("SET", "control.test", [NODE, ("name", "carried"), ("value", "bye")], payload)
            self.assertEqual(reply.command, "OK.SET")
            self.assertEqual(connection.ask("GET", "control.test", [NODE, 'name="carried"']).params["value"], "bye")

    def test_stream_frames_come_whole_with_their_payloads(self):
        with self.connect() as connection:
            self.assertEqual(connection.ask("START", "stream.video.test", [NODE, ("rate", 10)]).command, "OK.START")
            frames = connection.frames(2.0)
            self.assertGreaterEqual(len(frames), 5)
            for frame in frames:
                self.assertEqual(len(frame.payload), 5000)
                self.assertEqual(frame.attributes["length"], "5000")
                self.assertRegex(frame.params["time"], r"^[0-9]{17}$")
            self.assertEqual(connection.ask("STOP", "stream.video.test", [NODE]).command, "OK.STOP")

    def test_the_command_line_prints_the_reply_and_exits_by_its_outcome(self):
        for params, code, printed in (([NODE], 0, "OK.START control.test"),
                                      (['node="tarq.testsvc[0]"', "name=x"], 0, "OK.START"),
                                      ([], 1, "ERROR.GET service")):
            output = io.StringIO()
            command = ["START", "control.test"] if params else ["GET", "service"]
            with contextlib.redirect_stdout(output):
                self.assertEqual(tarq_client.main(["--port", str(self.port)] + command + params), code)
            self.assertIn(printed, output.getvalue())

    def test_values_that_would_change_the_packet_are_refused_before_sending(self):
        for params in ([("name", 'a" other="b')], [("name", "a\r\n\r\nSSP/1.0 STOP x")], ['name="a" b'],
                       ["no-equals"]):
            with self.assertRaises(ValueError, msg=repr(params)):
                tarq_client.request_bytes(None, "GET", "control.test", params)
        with self.assertRaises(ValueError):
            tarq_client.request_bytes(None, "GET service", "x")

    def test_a_closed_connection_is_a_protocol_error_not_a_hang(self):
        with self.connect() as connection:
            connection.ask("GET", "service")
            self.assertEqual(connection.ask("LOGOUT", "service").command, "OK.LOGOUT")
            with self.assertRaisesRegex(tarq_client.ProtocolError, "closed"):
                connection.read(timeout=10)


if __name__ == "__main__":
    TESTSVC = sys.argv.pop(1)
    unittest.main()
