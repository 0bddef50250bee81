# SPDX-License-Identifier: MIT
"""kel900-mqtt end to end: real mosquitto on loopback, real gateways, real simulators on ptys.
Usage: mqtt_test.py KEL900-SIM KEL900-MQTT CLIENT [unittest arguments, e.g. a class name]"""
import json
import os
import shutil
import signal
import subprocess
import sys
import time
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from mqtt_harness import (NOSUB, PASSWORD, READER, USER, Broker, BridgedBroker,  # noqa: E402
                          Client, Gateway, Simulator, stop, wait_for, work_directory,
                          write_secret)
from paho_client import Paho  # noqa: E402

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
        shutil.rmtree(cls.work, ignore_errors=True)

    def setUp(self):
        self.started = []

    def tearDown(self):
        for server in reversed(self.started):
            server.stop()

    def simulator(self, name):
        sim = Simulator(SIM, self.work, name)
        self.started.append(sim)
        return sim

    def gateway(self, name, sim, *extra, url=None, password_file=None, ca=None, ready=True,
                **more):
        gateway = Gateway(GATEWAY, self.work, name, sim.link,
                          url or f"mqtt://127.0.0.1:{self.broker.port}", *extra,
                          password_file=password_file or self.broker.password_file, ca=ca, **more)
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

    def paho(self, user=USER, port=None):
        client = Paho(port or self.broker.port, user, f"test-{user}-{len(self.started)}")
        self.started.append(client)
        return client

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
        write_secret(wrong, "not-the-password\n")
        gateway = self.gateway("wrong", sim, password_file=wrong, ready=False)
        self.assertEqual(gateway.process.wait(20), 3)
        self.assertIn("refused", gateway.output())
        self.assertNotIn("not-the-password", gateway.output())
        ok, _ = self.client.wait("kel900/wrong/status", "online", timeout=1)
        self.assertFalse(ok)
        anonymous = subprocess.run([CLIENT, "--port", str(self.broker.port), "--timeout", "5",
                                    "count", "#", "0"], capture_output=True, text=True, timeout=30)
        self.assertEqual(anonymous.returncode, 3, anonymous.stderr)


# What a controller may be sent, beside the empty line and the port A polls a gateway makes itself.
def commands_beyond_polling(sim):
    return [line for line in sim.lines() if line not in ('""', '"PRA"')]


class Hostile(BrokerCase):
    """A user the ACL lets publish to kel900/+/get/# only, and answers planted on request topics."""

    def test_a_get_only_user_cannot_write_through_a_gateway(self):
        sims = {name: self.simulator(name) for name in ("A", "B")}
        for name, sim in sims.items():
            self.gateway(name, sim)
        reader = self.paho(READER)
        reader.subscribe("kel900/A/reply/#")
        # Answers aimed at request topics, and raw writes through get/command.
        hostile = [("kel900/A/get/porta", "", "kel900/B/set/porta"),
                   ("kel900/A/get/analog", "", "kel900/B/set/motor/0/go"),
                   ("kel900/A/get/porta", "", "kel900/A/set/porta"),
                   ("kel900/A/get/state", "", "kel900/B/get/command"),
                   ("kel900/A/get/porta", "", "kel900/B/status"),
                   ("kel900/A/get/command", "PCA255", None),
                   ("kel900/A/get/command", "PWA99", None),
                   ("kel900/A/get/command", "B1200", None),
                   ("kel900/A/get/command", "pra;PWA1", None),
                   ("kel900/B/set/porta", "55", None)]  # the broker's own refusal, for contrast
        for topic, payload, response in hostile:
            reader.publish(topic, payload, response_topic=response, correlation=b"x")
        refusals = reader.wait_count(None, 9)
        fields = sorted(json.loads(payload).get("field") for _, _, payload, _, _ in refusals)
        self.assertEqual(fields, ["command"] * 4 + ["response_topic"] * 5, refusals)
        # An answer where a request belongs, by a user who may write there: never run as one.
        kel = self.paho()
        kel.publish("kel900/B/set/porta", '{"ok":true,"value":77,"code":-1,"message":""}')
        for name in ("A", "B"):  # each gateway has taken the messages before this answer
            self.assertTrue(self.ask(name, "get/porta")["ok"])
        for name, sim in sims.items():
            self.assertEqual(commands_beyond_polling(sim), [], name)
        self.assertEqual(int(sims["B"].query("read A")), 0)
        self.assertIn("it is an answer, not a request", self.started[3].output())
        self.assertIn("its response topic kel900/B/set/porta", self.started[2].output())
        # A response topic outside kel900/ is served, with the correlation data.
        reader.subscribe("replies/reader/#")
        reader.publish("kel900/A/get/command", "PRA", response_topic="replies/reader/1",
                       correlation=b"c1")
        (_, _, payload, correlation, _), = reader.wait_count("replies/reader/1", 1)
        self.assertEqual((json.loads(payload)["ok"], correlation), (True, b"c1"))


class Replays(BrokerCase):
    def test_retained_requests_never_run_across_gateway_and_broker_restarts(self):
        work = os.path.join(self.work, "persistent")
        os.makedirs(work, exist_ok=True)
        broker = Broker(work, persistent=True)
        broker.start()
        self.addCleanup(broker.stop)
        url = f"mqtt://127.0.0.1:{broker.port}"
        kel = Paho(broker.port, USER, "planter")
        self.addCleanup(kel.stop)
        # (An empty retained message would clear the topic rather than stay.)
        for path, payload in [("set/motor/init", "x"), ("set/motor/trigger", "1"),
                              ("set/motor/0/steps", "100"), ("set/motor/0/go", "x"),
                              ("set/porta/direction", "255"), ("set/porta", "42"),
                              ("set/command", "PWA43")]:
            kel.publish("kel900/kept/" + path, payload, retain=True)
        sim = self.simulator("kept")
        client = Client(CLIENT, broker.port, broker.password_file)

        def online():
            for topic in ("status", "availability"):
                ok, why = client.wait(f"kel900/kept/{topic}", "online", timeout=30)
                self.assertTrue(ok, why)
            answers, code, stderr = client.request([("kel900/kept/get/porta", "")])
            self.assertEqual(code, 0, stderr)

        gateway = self.gateway("kept", sim, url=url, password_file=broker.password_file,
                               ready=False)
        online()
        kel.publish("kel900/kept/set/porta", "44", retain=True)  # retained while it runs
        online()
        self.assertEqual(gateway.stop(), 0)
        gateway = self.gateway("kept", sim, url=url, password_file=broker.password_file,
                               ready=False, log_name="kept-2")
        online()
        for _ in range(2):
            broker.stop()
            broker.start()
            online()
        self.assertEqual(commands_beyond_polling(sim), [])
        self.assertIn("ignored a retained message on kel900/kept/set/motor/0/go",
                      gateway.output())

    def test_stops_jump_the_queue_and_expired_requests_are_answered_not_run(self):
        sim = self.simulator("queue")
        self.gateway("queue", sim, "--interval", "60000")
        self.assertTrue(self.ask("queue", "set/motor/init")["ok"])
        sim.knob("delay 250")
        kel = self.paho()
        kel.subscribe("replies/queue/#")
        for i in range(20):
            kel.publish("kel900/queue/get/porta", response_topic=f"replies/queue/read{i}")
        kel.publish("kel900/queue/set/porta", "77", response_topic="replies/queue/expiring",
                    expiry=1)
        kel.publish("kel900/queue/set/motor/stop-all", response_topic="replies/queue/stop")
        answers = kel.wait_count(None, 22, timeout=60)
        order = [topic.rsplit("/", 1)[1] for _, topic, _, _, _ in answers]
        self.assertLess(order.index("stop"), 5, order)  # behind the reads already running
        expired = json.loads(kel.messages("replies/queue/expiring")[0][2])
        self.assertEqual((expired["ok"], expired["code"]), (False, 408), expired)
        self.assertNotIn('"PWA77"', sim.lines())

    def test_a_qos1_duplicate_of_a_write_runs_once(self):
        sim = self.simulator("dup")
        self.gateway("dup", sim)
        kel = self.paho()
        # The same write twice, as a redelivery brings it; then 6 and 5 again, which are new.
        for payload in ("5", "5", "6", "5"):
            kel.publish("kel900/dup/set/porta", payload)
        # Each MQTT 5 request has its own correlation data: never duplicates of each other.
        for n in (1, 2):
            kel.publish("kel900/dup/set/porta", "5", correlation=b"%d" % n,
                        response_topic="replies/dup")
        self.assertTrue(self.ask("dup", "get/porta")["ok"])
        self.assertEqual([line for line in sim.lines() if line.startswith('"PWA')],
                         ['"PWA5"', '"PWA6"', '"PWA5"', '"PWA5"', '"PWA5"'])
        self.assertIn("ignored a repeat of the last write", self.started[1].output())


class Sessions(BrokerCase):
    def test_port_a_bits_keep_the_outputs_a_gateway_set_before_a_restart(self):
        sim = self.simulator("bits")
        first = self.gateway("bits", sim)
        for path, payload in [("set/porta/direction", "255"), ("set/porta", "241")]:
            self.assertTrue(self.ask("bits", path, payload)["ok"])
        first.stop()
        self.gateway("bits", sim, log_name="bits-2")
        refused = self.ask("bits", "set/porta/bit/1", "ON")
        self.assertEqual((refused["code"], refused["field"]), (400, "direction"), refused)
        self.assertEqual(int(sim.query("read A")), 241)
        self.assertTrue(self.ask("bits", "set/porta/direction", "255")["ok"])
        self.assertTrue(self.ask("bits", "set/porta/bit/1", "ON")["ok"])
        self.assertEqual(int(sim.query("read A")), 243)
        self.started.pop().stop()
        # Told at start, it sets the direction itself and keeps the outputs.
        self.gateway("bits", sim, "--porta-direction", "255", log_name="bits-3")
        self.assertTrue(self.ask("bits", "set/porta/bit/2", "ON")["ok"])
        self.assertEqual(int(sim.query("read A")), 247)

    def test_a_second_gateway_with_the_same_id_ends_the_first(self):
        first = self.gateway("twin", self.simulator("twin1"))
        second = self.gateway("twin", self.simulator("twin2"), ready=False, log_name="twin-2")
        self.assertEqual(first.process.wait(20), 4)
        self.assertIn("another gateway connected with this one's id", first.output())
        time.sleep(1.5)  # what the first would have done in that time: reconnect, take it back
        self.assertIsNone(second.process.poll())
        self.assertOnline("twin")
        self.assertEqual(self.retained("kel900/twin/status"), "online")
        self.assertEqual(second.output().count("connected to the broker"), 1, second.output())

    def test_requests_the_broker_would_never_deliver_end_the_gateway(self):
        # acl_file grants the subscription and then delivers nothing: the gateway's own probe
        # on set/ does not come back.
        nosub = self.gateway("nosub", self.simulator("nosub"), ready=False, user=NOSUB)
        self.assertEqual(nosub.process.wait(30), 3)
        self.assertIn("requests on kel900/nosub/set/# do not reach this gateway", nosub.output())
        self.assertNotIn("get/# do not reach", nosub.output())

    def test_refused_subscription_and_refused_certificate_end_the_gateway(self):
        # A user who may publish its topics and read get/ but not set/.
        work = os.path.join(self.work, "dynsec")
        os.makedirs(work, exist_ok=True)
        reads = [("subscribePattern", "kel900/+/get/#"), ("subscribePattern", "kel900/+/status")]
        broker = Broker(work, dynsec={
            NOSUB: [("publishClientSend", "kel900/#"), *reads],
            # Reads its requests but may publish below kel900/ only, so not to replies/.
            "narrow": [("publishClientSend", "kel900/#"), ("subscribePattern", "kel900/+/set/#"),
                       *reads],
            USER: [("publishClientSend", "#"), ("subscribePattern", "#")]})
        broker.start()
        self.addCleanup(broker.stop)
        narrow = self.gateway("narrow", self.simulator("narrow"), ready=False, user="narrow",
                              url=f"mqtt://127.0.0.1:{broker.port}",
                              password_file=broker.password_file)
        client = Client(CLIENT, broker.port, broker.password_file)
        ok, why = client.wait("kel900/narrow/availability", "online", timeout=20)
        self.assertTrue(ok, why)
        answers, _, _ = client.request([("kel900/narrow/get/porta", "")], timeout=3)
        self.assertEqual(answers, [None])
        wait_for(lambda: "the broker refused the answer on" in narrow.output(), 10,
                 "the refused answer in the log")
        self.assertIsNone(narrow.process.poll())
        nosub = self.gateway("nosub", self.simulator("nosub"), ready=False, user=NOSUB,
                             url=f"mqtt://127.0.0.1:{broker.port}",
                             password_file=broker.password_file)
        self.assertEqual(nosub.process.wait(20), 3)
        self.assertIn("refused the subscription to kel900/nosub/set/#", nosub.output())
        # The system's CAs do not know the test CA.
        tls = self.gateway("badtls", self.simulator("badtls"),
                           url=f"mqtts://127.0.0.1:{self.broker.tls_port}", ready=False)
        self.assertEqual(tls.process.wait(20), 3)
        self.assertIn("certificate", tls.output())

    def test_a_gateway_from_its_config_file_alone(self):
        sim = self.simulator("conf")
        config = os.path.join(self.work, "conf.conf")
        with open(config, "w") as f:
            f.write(f"broker = mqtt://127.0.0.1:{self.broker.port}\nuser = {USER}\n"
                    f"password-file = {self.broker.password_file}\n\n[conf]\nport = {sim.link}\n"
                    "porta-direction = 255\n")
        with open(os.path.join(self.work, "gateway-conf.log"), "w+") as log:
            process = subprocess.Popen([GATEWAY, "--config", config], stdout=log,
                                       stderr=subprocess.STDOUT)
            try:
                self.assertOnline("conf")
                self.assertTrue(self.ask("conf", "set/porta/bit/0", "ON")["ok"])
                self.assertEqual(int(sim.query("read A")), 1)
            finally:
                self.assertEqual(stop(process), 0)

    def test_kill_9_leaves_availability_offline_too(self):
        gateway = self.gateway("will", self.simulator("will"))
        gateway.stop(signal.SIGKILL)
        for topic in ("status", "availability"):
            ok, why = self.client.wait(f"kel900/will/{topic}", "offline", timeout=20)
            self.assertTrue(ok, why)
        # The state that says available goes too, within its expiry, unless refreshed.
        watcher = self.paho()
        watcher.subscribe("kel900/will/state")
        watcher.wait_count("kel900/will/state", 1)
        self.assertTrue(0 < watcher.expiry["kel900/will/state"] <= 60, watcher.expiry)


class Usage(unittest.TestCase):
    def test_bad_options_are_refused_before_anything_starts(self):
        work = work_directory()
        self.addCleanup(shutil.rmtree, work, True)
        password = os.path.join(work, "password")
        write_secret(password, "pw\n")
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
        open_password = os.path.join(work, "open.password")
        write_secret(open_password, "pw\n", 0o644)
        config = os.path.join(work, "lab.conf")
        cases += [
            (["--broker", "mqtt://h:1", "--discovery", "#"], "--discovery"),
            (["--broker", "mqtt://h:1", "--discovery", "ha/+/x"], "--discovery"),
            (["--broker", "mqtt://h:1", "--discovery", "ha//x"], "--discovery"),
            (["--broker", "mqtt://h:1", "--user", "u", "--password-file", open_password],
             "open to every user"),
            (["--broker", "mqtt://h:1", "--porta-direction", "256"], "--porta-direction"),
        ]
        # (file text, message): one section per controller.
        files = [
            ("broker = mqtt://h:1\n[a]\nport = 7\n[b]\nport = 8\n[a]\nbaud = 9600\n",
             "lab.conf:7: [a] a second time: each controller's id names one section"),
            ("broker = mqtt://h:1\n[a]\nport = 7\n[b]\nport = 7\n",
             "[b] port 7: already the port of [a]: one controller per port"),
            ("broker = mqtt://h:1\n[a]\nport = /dev/x\n[b]\nport = /dev/x\n",
             "[b] port /dev/x: already the port of [a]"),
            ("broker = mqtt://h:1\n[a]\nport = 7\n[b]\nport = 8\nspeed = 3\n",
             "lab.conf:6: no such key: speed"),
            ("broker = mqtt://h:1\n[a]\nport = 7\n[b]\nport = 8\nbaud = 9601\n",
             "[b] --baud"),
            ("broker = mqtt://h:1\n[a]\nport = 7\n[b]\nbaud = 9600\n", "[b] --port is required"),
            ("broker = mqtt://h:1\n[a]\nport = 7\nbaud = 9600\nbaud = 19200\n", "lab.conf:5: baud: given twice"),
            ("broker = mqtt://h:1\n[a]\nprot = 7\n", "lab.conf:3: no such key: prot"),
            ("[a]\nport = 7\nbroker = mqtt://h:1\n", "lab.conf:3: broker: a key of the broker session"),
            ("broker = mqtt://h:1\n[a]\nid = b\n", "lab.conf:3: id: the section's name"),
            ("broker = mqtt://h:1\n[a/b]\nport = 7\n", "section [a/b]"),
            ("broker = mqtt://h:1\n[a]\nport = 7\ninterval = soon\n", "--interval"),
            ("broker = mqtt://h:1\n[a]\nport 7\n", "lab.conf:3: not a key = value line"),
        ]
        for i, (text, message) in enumerate(files):
            path = os.path.join(work, f"{i}-lab.conf")
            with open(path, "w") as f:
                f.write(text)
            cases.append((["--config", path], message))
        cases.append((["--config", config], "cannot read"))
        # With several controllers in the file, the command line names none of them.
        two = os.path.join(work, "two.conf")
        with open(two, "w") as f:
            f.write("broker = mqtt://h:1\n[a]\nport = 7\n[b]\nport = 8\n")
        cases += [(["--config", two, "--port", "9"], "--port: " + two + " has 2 controllers"),
                  (["--config", two, "--id", "c"], "--id: " + two + " names its controllers")]
        for args, message in cases:
            with self.subTest(args=args):
                done = subprocess.run([GATEWAY, "--port", "7", *args], capture_output=True,
                                      text=True, timeout=30) if args[0] != "--config" else \
                    subprocess.run([GATEWAY, *args], capture_output=True, text=True, timeout=30)
                self.assertEqual(done.returncode, 2, done.stderr)
                self.assertIn(message, done.stderr)

    def test_settings_from_a_config_file_and_the_default_id(self):
        work = work_directory()
        self.addCleanup(shutil.rmtree, work, True)
        password = os.path.join(work, "password")
        write_secret(password, "pw\n", 0o640)
        config = os.path.join(work, "lab.conf")
        with open(config, "w") as f:
            f.write("# the lab's broker\nbroker = mqtts://broker.lab\nuser = kel\n"
                    f"password-file = {password}\ndiscovery = homeassistant ; inline\n"
                    "[bench3]\nport = /dev/ttyUSB0\ninterval = 200\nporta-direction = 15\n")

        def check(*args):
            done = subprocess.run([GATEWAY, *args, "--check"], capture_output=True, text=True,
                                  timeout=30)
            self.assertEqual(done.returncode, 0, done.stderr)
            return done
        done = check("--config", config)
        self.assertIn("id bench3\nport /dev/ttyUSB0\nbroker mqtts://broker.lab:8883\n", done.stdout)
        self.assertIn("readable by its group", done.stderr)
        # The command line has the last word.
        self.assertIn("port /dev/ttyUSB1\n", check("--config", config, "--port", "/dev/ttyUSB1").stdout)
        # The default id of a long /dev/serial/by-id/ name: cut to 64, two ports, two ids.
        ids = []
        for serial in ("A10KZ3PQ", "A10KZ3PR"):
            port = f"/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_{serial}-if00-port0"
            line = check("--port", port, "--broker", "mqtt://h:1").stdout.splitlines()[0]
            ids.append(line.split(" ", 1)[1])
        self.assertEqual([len(i) for i in ids], [64, 64], ids)
        self.assertNotEqual(ids[0], ids[1])
        # Several sections: one block of settings each, the broker's shared.
        with open(config, "a") as f:
            f.write("[bench4]\nport = /dev/ttyUSB1\nbaud = 19200\n")
        out = check("--config", config).stdout
        self.assertIn("id bench3\nport /dev/ttyUSB0\nbroker mqtts://broker.lab:8883\n"
                      "topics kel900/bench3/\nbaud 9600\ninterval 200\nporta-direction 15\n\n"
                      "id bench4\nport /dev/ttyUSB1\nbroker mqtts://broker.lab:8883\n"
                      "topics kel900/bench4/\nbaud 19200\ninterval 1000\n", out)
        self.assertTrue(out.endswith("\n2 controllers, one broker session\n"), out)
        self.assertEqual(check("--config", config).stderr.count("readable by its group"), 1)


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


class ManyControllers(BrokerCase):
    """One gateway process, one broker session, three controllers from one configuration file."""

    def lab(self, names):
        sims = {name: self.simulator(name) for name in names}
        config = os.path.join(self.work, f"lab-{names[0]}.conf")
        with open(config, "w") as f:
            f.write(f"broker = mqtt://127.0.0.1:{self.broker.port}\nuser = {USER}\n"
                    f"password-file = {self.broker.password_file}\n")
            for name, sim in sims.items():
                f.write(f"\n[{name}]\nport = {sim.link}\ninterval = 100\nporta-direction = 255\n")
        log = open(os.path.join(self.work, f"gateway-lab-{names[0]}.log"), "w+")
        process = subprocess.Popen([GATEWAY, "--config", config], stdout=log,
                                   stderr=subprocess.STDOUT)

        class Lab:
            def stop(self, sig=signal.SIGTERM):
                code = stop(process, sig)
                log.close()
                return code

            def output(self):
                with open(log.name) as f:
                    return f.read()
        gateway = Lab()
        self.started.append(gateway)
        for name in names:
            self.assertOnline(name)
        return sims, gateway, process

    def test_each_controller_answers_for_itself_and_stops_alone(self):
        names = ["labA", "labB", "labC"]
        sims, gateway, process = self.lab(names)
        requests = [(f"kel900/{n}/set/porta", str(100 + i)) for i, n in enumerate(names)]
        requests += [(f"kel900/{n}/get/command", "PRA") for n in names]
        for n in names:
            requests += [(f"kel900/{n}/set/motor/init", ""), (f"kel900/{n}/set/motor/trigger", "1"),
                         (f"kel900/{n}/set/motor/0/jog", "")]
        answers, code, stderr = self.client.request(requests)
        self.assertEqual(code, 0, stderr)
        self.assertTrue(all(a["ok"] for a in answers), answers)
        self.assertEqual([a["value"] for a in answers[3:6]], [100, 101, 102])
        for i, n in enumerate(names):
            self.assertEqual([line for line in sims[n].lines() if line.startswith('"PWA')],
                             [f'"PWA{100 + i}"'])
            self.assertIn("jogging=1", sims[n].query("motor 0"))
        self.assertTrue(self.ask("labB", "set/motor/0/stop")["ok"])
        self.assertEqual([("jogging=1" in sims[n].query("motor 0")) for n in names],
                         [True, False, True])
        # SIGTERM: every controller's motors stop and every availability goes offline.
        self.assertEqual(gateway.stop(signal.SIGTERM), 0)
        for n in names:
            self.assertIn("jogging=0", sims[n].query("motor 0"))
            ok, why = self.client.wait(f"kel900/{n}/availability", "offline", timeout=5)
            self.assertTrue(ok, why)
        self.assertEqual(gateway.output().count("port closed"), 3, gateway.output())

    def test_a_slow_silent_or_killed_controller_does_not_hold_up_the_others(self):
        names = ["slowA", "slowB", "slowC"]
        sims, gateway, process = self.lab(names)
        # 60 reads of a controller that answers each 250 ms late: 15 s of work for its worker.
        sims["slowB"].knob("delay 250")
        slow = subprocess.Popen(self.client.base + ["--timeout", "60", "request"],
                                stdin=subprocess.PIPE, stdout=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL, text=True)
        self.addCleanup(stop, slow)
        slow.stdin.write("kel900/slowB/get/porta\t\n" * 60)
        slow.stdin.close()
        wait_for(lambda: len(sims["slowB"].lines()) > 2, 10, "slowB's first reads")
        started = time.monotonic()
        for n in ("slowA", "slowC"):
            self.assertEqual(self.ask(n, "get/command", "PRA")["ok"], True)
        self.assertLess(time.monotonic() - started, 5)
        self.assertIsNone(slow.poll())  # slowB's reads are still under way
        sims["slowB"].knob("delay 0")
        sims["slowB"].knob("silent on")
        ok, why = self.client.wait("kel900/slowB/availability", "offline", timeout=30)
        self.assertTrue(ok, why)
        for n in ("slowA", "slowC"):
            self.assertEqual(self.retained(f"kel900/{n}/availability"), "online")
            self.assertTrue(self.ask(n, "get/porta")["ok"])
        # The simulator gone for good: the others go on.
        stop(sims["slowB"].process, signal.SIGKILL)
        for n in ("slowA", "slowC"):
            self.assertTrue(self.ask(n, "set/porta", "7")["ok"])
            self.assertEqual(self.retained(f"kel900/{n}/availability"), "online")
        self.assertEqual(self.retained("kel900/slowB/availability"), "offline")
        self.assertEqual(gateway.stop(), 0)

    def test_a_second_gateway_for_one_of_the_ids_ends_this_one(self):
        sims, gateway, process = self.lab(["takeA", "takeB"])
        self.gateway("takeB", self.simulator("takeB2"))
        self.assertEqual(process.wait(20), 4)
        self.assertIn("takeB", gateway.output())
        # The other controller's topics say offline; takeB's are the new gateway's.
        self.assertEqual(self.retained("kel900/takeA/availability"), "offline")
        self.assertEqual(self.retained("kel900/takeB/availability"), "online")
        self.assertTrue(self.ask("takeB", "get/porta")["ok"])

    def test_kill_9_leaves_every_controller_offline(self):
        names = ["willA", "willB"]
        sims, gateway, process = self.lab(names)
        gateway.stop(signal.SIGKILL)
        for n in names:
            for topic in ("status", "availability"):
                ok, why = self.client.wait(f"kel900/{n}/{topic}", "offline", timeout=20)
                self.assertTrue(ok, f"{n}/{topic}: {why}")

if __name__ == "__main__":
    SIM, GATEWAY, CLIENT = sys.argv[1:4]
    unittest.main(argv=[sys.argv[0], *sys.argv[4:]], verbosity=2)
