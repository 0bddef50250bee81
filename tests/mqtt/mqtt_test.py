# SPDX-License-Identifier: MIT
"""kel900-mqtt end to end: real mosquitto on loopback, real gateways, real simulators on ptys.
Usage: mqtt_test.py KEL900-SIM KEL900-MQTT CLIENT [unittest arguments, e.g. a class name]"""
import json
import os
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mqtt_harness import (PASSWORD, USER, Broker, BridgedBroker, Client, Gateway,  # noqa: E402
                          Simulator, wait_for, work_directory)

SIM = GATEWAY = CLIENT = None


class BrokerCase(unittest.TestCase):
    """One broker per class; gateways and simulators are stopped by pid after each test."""

    @classmethod
    def setUpClass(cls):
        cls.work = work_directory()
        cls.broker = Broker(cls.work)
        cls.broker.start()
        cls.client = Client(CLIENT, cls.broker.port, cls.broker.password_file)

    @classmethod
    def tearDownClass(cls):
        cls.broker.stop()

    def setUp(self):
        self.started = []

    def tearDown(self):
        for server in reversed(self.started):
            server.stop()

    def simulator(self, name):
        sim = Simulator(SIM, self.work, name)
        self.started.append(sim)
        return sim

    def gateway(self, name, sim, *extra, url=None, password_file=None, ca=None, ready=True):
        gateway = Gateway(GATEWAY, self.work, name, sim.link,
                          url or f"mqtt://127.0.0.1:{self.broker.port}", *extra,
                          password_file=password_file or self.broker.password_file, ca=ca)
        self.started.append(gateway)
        if ready:
            self.assertOnline(name)
        return gateway

    def assertOnline(self, name, timeout=20):
        for topic in ("status", "availability"):
            ok, why = self.client.wait(f"kel900/{name}/{topic}", "online", timeout=timeout)
            self.assertTrue(ok, why)

    def retained(self, topic, wait=5):
        """The retained message on topic, or "" when there is none."""
        done = subprocess.run(["mosquitto_sub", "-p", str(self.broker.port), "-u", USER, "-P",
                               PASSWORD, "-C", "1", "-W", str(wait), "-t", topic],
                              capture_output=True, text=True, timeout=wait + 30)
        return done.stdout.strip()

    def ask(self, name, path, payload=""):
        answers, code, stderr = self.client.request([(f"kel900/{name}/{path}", payload)])
        self.assertEqual(code, 0, stderr)
        return answers[0]


class Families(BrokerCase):
    def test_every_family_through_request_response(self):
        sim = self.simulator("fam")
        sim.knob("inputs A 160")
        sim.knob("adc 3 1234")
        self.gateway("fam", sim)
        long_command = "PWA" + "1" * 70
        # (path, payload, ok, code, value or ..., field)
        ANY = ...
        table = [
            ("set/porta/direction", "15", True, -1, 15, None),
            ("set/porta", "5", True, -1, 5, None),
            ("set/porta/bit/1", "ON", True, -1, 1, None),
            ("get/porta", "", True, -1, 160, None),
            ("get/porta/bit/1", "", True, -1, 1, None),
            ("get/porta/bit/7", "", True, -1, 1, None),
            ("get/porta/direction", "", True, -1, 15, None),
            ("set/porta", "256", False, 400, None, "value"),
            ("set/porta", '{"value": -1}', False, 400, None, "value"),
            ("set/porta", '{"value": 3', False, 400, None, "payload"),
            ("set/porta", " " * 5000 + "3", False, 400, None, "payload"),
            ("set/porta/bit/8", "ON", False, 400, None, "bit"),
            ("set/porta/bit/2", "maybe", False, 400, None, "value"),
            ("set/analog/resolution", "11", False, 400, None, "resolution"),
            ("set/analog/resolution", "12", True, -1, 12, None),
            ("set/analog/channels", "[3,3]", False, 400, None, "channels"),
            ("set/analog/channels", "3", True, -1, [3], None),
            ("set/analog/interval", "50", True, -1, 50, None),
            ("get/analog/3", "", True, -1, 1234, None),
            ("get/analog/16", "", False, 400, None, "channel"),
            ("get/analog", "", True, -1, {"resolution": 12, "channels": [3], "interval": 50}, None),
            ("set/analog/reset", "", True, -1, None, None),
            ("set/kelnet/init", "", True, -1, None, None),
            ("set/kelnet/address", '{"address":5,"ic":3,"broadcast":true}', True, -1, None, None),
            ("get/kelnet", "", True, -1, {"address": 5, "ic": 3, "broadcast": True}, None),
            ("set/kelnet/address", '{"address":32}', False, 30, None, None),
            ("set/kelnet/address", '{"address":"x"}', False, 400, None, "address"),
            ("set/kelnet/address", "5", False, 400, None, "payload"),
            ("set/motor/init", "", True, -1, None, None),
            ("set/motor/trigger", "1", True, -1, 1, None),
            ("get/motor/trigger", "", True, -1, 1, None),
            ("set/motor/0/speed", '{"speed":100,"factor":4}', True, -1, None, None),
            ("set/motor/0/speed", "0", False, 42, None, None),
            ("set/motor/0/speed", '{"speed":"fast"}', False, 400, None, "speed"),
            ("set/motor/0/steps", "25", True, -1, None, None),
            ("set/motor/0/steps", "1.5", False, 400, None, "steps"),
            ("set/motor/0/steps", '{"steps": 18446744073709551611}', False, 400, None, "steps"),
            ("set/motor/0/direction", "-", True, -1, None, None),
            ("set/motor/0/direction", "up", False, 400, None, "direction"),
            ("set/motor/0/go", "", True, -1, -25, None),
            ("get/motor/0/position", "", True, -1, -25, None),
            ("get/motor/0/ready", "", True, -1, ANY, None),
            ("set/motor/0/abort", "", True, -1, None, None),
            ("get/motor/0/position", "", True, -1, None, None),
            ("set/motor/0/reset", "", True, -1, None, None),
            ("get/motor/0/home", "", True, -1, ANY, None),
            ("set/motor/1/power", "ON", True, -1, None, None),
            ("set/motor/1/jog", "", True, -1, None, None),
            ("get/motor/1", "", True, -1, {"position": 0, "moving": False, "jogging": True,
                                           "trigger": False}, None),
            ("set/motor/1/stop", "", True, -1, None, None),  # from any state: trigger enabled first
            ("set/motor/trigger", "15", True, -1, 15, None),
            ("set/motor/1/stop", "", True, -1, None, None),
            ("set/motor/stop-all", "", True, -1, ANY, None),
            ("get/motor/4/position", "", False, 400, None, "motor"),
            ("set/command", "PWA3", True, -1, None, None),
            ("get/command", "PRA", True, -1, ANY, None),
            ("set/command", "XYZ", False, 1, None, None),
            ("set/command", "?", False, -1, None, None),
            ("set/command", long_command, False, 5, None, None),
            ("get/status", "", True, -1, ANY, None),
            ("get/nothing", "", False, 400, None, "topic"),
            ("set/porta/extra/x", "1", False, 400, None, "topic"),
        ]
        answers, code, stderr = self.client.request(
            [(f"kel900/fam/{path}", payload) for path, payload, *_ in table])
        self.assertEqual(code, 0, stderr)
        for (path, payload, ok, code, value, field), answer in zip(table, answers):
            with self.subTest(path=path, payload=payload[:20]):
                self.assertIsNotNone(answer)
                self.assertEqual(answer["ok"], ok, answer)
                self.assertEqual(answer["code"], code, answer)
                if value is not ...:
                    self.assertEqual(answer["value"], value, answer)
                self.assertEqual(answer.get("field"), field, answer)
                self.assertIsInstance(answer["message"], str)
                if not ok:
                    self.assertNotEqual(answer["message"], "", answer)

        # What reached the controller.
        self.assertIn('"PWA7"', sim.lines())  # bit 1 set beside the 5 written before
        self.assertIn(f'"PWA{5 + 32 * 3 + 128}"', sim.lines())  # KELNET address 5, IC 3, broadcast
        self.assertEqual(int(sim.query("read A")) & 15, 3)
        self.assertIn("jogging=0", sim.query("motor 1"))

    def test_plain_requests_answer_on_reply_and_state_and_analog_are_published(self):
        sim = self.simulator("plain")
        sim.knob("adc 2 777")
        self.gateway("plain", sim, "--channels", "2", "--state-rate", "20")
        # Without a response topic (an MQTT 3 client) the answer goes to reply/<path>.
        ok, why = self.client.wait("kel900/plain/reply/set/porta",
                                   '{"code":-1,"message":"","ok":true,"value":9}',
                                   "kel900/plain/set/porta", "9")
        self.assertTrue(ok, why)
        ok, why = self.client.wait("kel900/plain/reply/set/porta",
                                   '{"code":400,"field":"value","message":"value: expected an '
                                   'integer in 0..255","ok":false,"value":null}',
                                   "kel900/plain/set/porta", "nine")
        self.assertTrue(ok, why)
        ok, why = self.client.wait("kel900/plain/analog/2", "777")
        self.assertTrue(ok, why)
        counted = self.client.run("count", "kel900/plain/analog/2", "1")
        self.assertGreaterEqual(int(counted.stdout), 3)  # every 100 ms; a generous lower bound
        state = self.ask("plain", "get/state")["value"]
        self.assertEqual(state["analog"], {"2": 777})
        self.assertEqual(state["porta_outputs"], 9)
        # The retained state document says the same.
        self.assertIn('"porta_outputs":9', self.retained("kel900/plain/state"))

    def test_home_assistant_discovery_follows_the_analog_channels(self):
        sim = self.simulator("ha")
        self.gateway("ha", sim, "--channels", "2", "--discovery", "ha")
        sensor = json.loads(self.retained("ha/sensor/kel900_ha/analog_2/config"))
        self.assertEqual(sensor["state_topic"], "kel900/ha/analog/2")
        self.assertEqual(sensor["device"]["identifiers"], ["kel900_ha"])
        self.assertEqual([a["topic"] for a in sensor["availability"]],
                         ["kel900/ha/status", "kel900/ha/availability"])
        switch = json.loads(self.retained("ha/switch/kel900_ha/porta_output_3/config"))
        self.assertEqual(switch["command_topic"], "kel900/ha/set/porta/bit/3")
        button = json.loads(self.retained("ha/button/kel900_ha/motor_1_go/config"))
        self.assertEqual(button["command_topic"], "kel900/ha/set/motor/1/go")
        self.assertTrue(self.ask("ha", "set/analog/channels", "3")["ok"])
        wait_for(lambda: self.retained("ha/sensor/kel900_ha/analog_3/config", 1) != "", 10,
                 "the sensor of channel 3")
        self.assertEqual(self.retained("ha/sensor/kel900_ha/analog_2/config", 1), "")


class Security(BrokerCase):
    def test_tls_with_the_ca_and_no_password_in_arguments_or_log(self):
        sim = self.simulator("tls")
        gateway = self.gateway("tls", sim, url=f"mqtts://127.0.0.1:{self.broker.tls_port}",
                               ca=self.broker.ca, ready=False)
        tls_client = Client(CLIENT, self.broker.tls_port, self.broker.password_file, self.broker.ca)
        ok, why = tls_client.wait("kel900/tls/status", "online", timeout=20)
        self.assertTrue(ok, why)
        answers, code, stderr = tls_client.request([("kel900/tls/get/porta", "")])
        self.assertEqual((code, answers[0]["ok"]), (0, True), stderr)
        with open(f"/proc/{gateway.process.pid}/cmdline", "rb") as f:
            self.assertNotIn(PASSWORD.encode(), f.read())
        gateway.stop()
        self.assertNotIn(PASSWORD, gateway.output())

    def test_wrong_credentials_and_anonymous_clients_are_refused(self):
        sim = self.simulator("wrong")
        wrong = os.path.join(self.work, "wrong.password")
        with open(wrong, "w") as f:
            f.write("not-the-password\n")
        gateway = self.gateway("wrong", sim, password_file=wrong, ready=False)
        self.assertEqual(gateway.process.wait(20), 3)
        self.assertIn("refused", gateway.output())
        self.assertNotIn("not-the-password", gateway.output())
        ok, _ = self.client.wait("kel900/wrong/status", "online", timeout=1)
        self.assertFalse(ok)
        anonymous = subprocess.run([CLIENT, "--port", str(self.broker.port), "--timeout", "5",
                                    "count", "#", "0"], capture_output=True, text=True, timeout=30)
        self.assertEqual(anonymous.returncode, 3, anonymous.stderr)


class Usage(unittest.TestCase):
    def test_bad_options_are_refused_before_anything_starts(self):
        work = work_directory()
        password = os.path.join(work, "password")
        with open(password, "w") as f:
            f.write("pw\n")
        cases = [
            (["--broker", "http://127.0.0.1:1883"], "--broker"),
            (["--broker", "mqtt://"], "--broker"),
            (["--broker", "mqtt://host:0"], "--broker"),
            (["--broker", "mqtt://host:65536"], "--broker"),
            (["--broker", "mqtt://[::1"], "--broker"),
            (["--broker", "mqtt://user@host:1883"], "--broker"),
            (["--broker", "mqtt://h:1", "--id", "a/b"], "--id"),
            (["--broker", "mqtt://h:1", "--id", "a+"], "--id"),
            (["--broker", "mqtt://h:1", "--password-file", password], "needs --user"),
            (["--broker", "mqtt://h:1", "--ca", password], "mqtts"),
            (["--broker", "mqtt://h:1", "--user", "u", "--password-file", work + "/none"],
             "cannot read"),
            (["--broker", "mqtt://h:1", "--channels", "1,1"], "--channels"),
            (["--broker", "mqtt://h:1", "--channels", "16"], "--channels"),
        ]
        for args, message in cases:
            with self.subTest(args=args):
                done = subprocess.run([GATEWAY, "--port", "7", *args], capture_output=True,
                                      text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)


class Survival(BrokerCase):
    def test_broker_restart_reconnects_and_republishes_retained_topics(self):
        sim = self.simulator("restart")
        self.gateway("restart", sim)
        self.broker.stop()  # no persistence: every retained message is gone with it
        time.sleep(0.5)
        self.broker.start()
        self.assertOnline("restart", timeout=40)
        self.assertIn('"available":true', self.retained("kel900/restart/state", 10))
        self.assertTrue(self.ask("restart", "get/porta")["ok"])

    def test_controller_pulled_and_plugged_back(self):
        sim = self.simulator("unplug")
        self.gateway("unplug", sim)
        sim.knob("hangup")
        ok, why = self.client.wait("kel900/unplug/availability", "offline", timeout=20)
        self.assertTrue(ok, why)
        answer = self.ask("unplug", "get/porta")  # an answer, never silence
        self.assertFalse(answer["ok"])
        sim.knob("reconnect")
        ok, why = self.client.wait("kel900/unplug/availability", "online", timeout=30)
        self.assertTrue(ok, why)
        self.assertTrue(self.ask("unplug", "get/porta")["ok"])

    def test_sigterm_stops_a_moving_motor_says_offline_and_closes_the_port(self):
        sim = self.simulator("term")
        gateway = self.gateway("term", sim)
        answers, code, stderr = self.client.request(
            [("kel900/term/set/motor/init", ""), ("kel900/term/set/motor/trigger", "1"),
             ("kel900/term/set/motor/0/jog", "")])
        self.assertEqual([a["ok"] for a in answers], [True] * 3, answers)
        self.assertIn("jogging=1", sim.query("motor 0"))
        self.assertEqual(gateway.stop(signal.SIGTERM), 0)
        self.assertIn("jogging=0", sim.query("motor 0"))
        self.assertIn("port closed", gateway.output())
        for topic in ("status", "availability"):
            ok, why = self.client.wait(f"kel900/term/{topic}", "offline", timeout=5)
            self.assertTrue(ok, why)

    def test_kill_9_leaves_the_last_will(self):
        sim = self.simulator("killed")
        gateway = self.gateway("killed", sim)
        gateway.stop(signal.SIGKILL)
        ok, why = self.client.wait("kel900/killed/status", "offline", timeout=20)
        self.assertTrue(ok, why)


class Bridge(BrokerCase):
    def test_a_gateway_behind_a_bridge_answers_requests_made_at_the_other_broker(self):
        lab = BridgedBroker(self.work, self.broker)
        lab.start()
        self.started.append(lab)
        sim = self.simulator("bridged")
        self.gateway("bridged", sim, url=f"mqtt://127.0.0.1:{lab.port}")  # online seen at the site
        # The client checks that the correlation data came back across the bridge.
        answers, code, stderr = self.client.request([("kel900/bridged/set/porta/direction", "255"),
                                                     ("kel900/bridged/set/porta", "42"),
                                                     ("kel900/bridged/get/command", "PRA")])
        self.assertEqual(code, 0, stderr)
        self.assertEqual(answers[2]["value"], 42)


class SixteenGateways(BrokerCase):
    def test_each_request_reaches_its_own_controller(self):
        count = 16
        sims = [self.simulator(f"many{i}") for i in range(count)]
        for i, sim in enumerate(sims):
            self.gateway(f"many{i}", sim, ready=False)
        for i in range(count):
            self.assertOnline(f"many{i}")
        requests = []
        for i in range(count):
            requests += [(f"kel900/many{i}/set/porta/direction", "255"),
                         (f"kel900/many{i}/set/porta", str(i + 100))]
        requests += [(f"kel900/many{i}/get/command", "PRA") for i in range(count)]
        answers, code, stderr = self.client.request(requests)
        self.assertEqual(code, 0, stderr)
        self.assertEqual([a["value"] for a in answers[2 * count:]], [i + 100 for i in range(count)])
        for i, sim in enumerate(sims):
            self.assertEqual(int(sim.query("read A")), i + 100)
            self.assertEqual([line for line in sim.lines() if line.startswith('"PWA')],
                             [f'"PWA{i + 100}"'])


if __name__ == "__main__":
    SIM, GATEWAY, CLIENT = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
