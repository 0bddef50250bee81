# SPDX-License-Identifier: MIT
"""Servers for the gateway's tests and benchmark: Debian's mosquitto on loopback (a password file, a
TLS listener with a certificate made by openssl), kel900-sim and kel900-mqtt, each started and
stopped by its process id, and the small MQTT 5 client."""
import base64
import hashlib
import json
import os
import signal
import socket
import subprocess
import tempfile
import time

USER, PASSWORD = "kel", "s3cret-pw"
# Users the broker's ACL restricts: READER may publish to kel900/+/get/# only (and its own
# replies/#), NOSUB is a gateway user who may publish under kel900/ but not read its set/
# requests.
READER, NOSUB = "reader", "nosub"
ACL = """user kel
topic readwrite #

user reader
topic write kel900/+/get/#
topic read kel900/#
topic readwrite replies/#

user nosub
topic write kel900/#
topic readwrite kel900/+/status
topic read kel900/+/get/#
"""


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def read(path):
    with open(path) as f:
        return f.read()


def write_secret(path, text, mode=0o600):
    """A password file as the gateway takes it: its owner's alone."""
    fd = os.open(path, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, mode)
    os.fchmod(fd, mode)
    with os.fdopen(fd, "w") as f:
        f.write(text)


def wait_for(predicate, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if predicate():
            return
        time.sleep(0.02)
    raise AssertionError("timed out waiting for " + what)


def stop(process, sig=signal.SIGTERM, timeout=15):
    if process.poll() is None:
        process.send_signal(sig)
    return process.wait(timeout)


def multiarch():
    return subprocess.run(["gcc", "-print-multiarch"], capture_output=True, text=True,
                          check=True).stdout.strip()


def write_dynsec(work, roles):
    """The dynamic-security plugin's file: a user per role, password PASSWORD (PBKDF2-SHA512)."""
    clients = []
    for name in roles:
        salt = os.urandom(12)
        digest = hashlib.pbkdf2_hmac("sha512", PASSWORD.encode(), salt, 101)
        clients.append({"username": name, "salt": base64.b64encode(salt).decode(),
                        "password": base64.b64encode(digest).decode(), "iterations": 101,
                        "roles": [{"rolename": name}]})
    document = {
        "defaultACLAccess": {"publishClientSend": False, "publishClientReceive": True,
                             "subscribe": False, "unsubscribe": True},
        "clients": clients, "groups": [],
        "roles": [{"rolename": name, "acls": [{"acltype": kind, "topic": topic, "allow": True}
                                              for kind, topic in acls]}
                  for name, acls in roles.items()]}
    path = os.path.join(work, "dynsec.json")
    with open(path, "w") as f:
        json.dump(document, f)
    return path


class Broker:
    """persistent: retained messages survive a restart, as on a real broker. dynsec: the roles
    (name -> [(acltype, topic)]) of a dynamic-security broker, whose users are named after them;
    unlike acl_file it refuses a subscription in the SUBACK."""

    def __init__(self, work, persistent=False, dynsec=None):
        self.work = work
        self.port, self.tls_port = free_port(), free_port()
        self.password_file = os.path.join(work, "client.password")
        write_secret(self.password_file, PASSWORD + "\n")
        passwd = os.path.join(work, "mosquitto.passwd")
        for i, user in enumerate((USER, READER, NOSUB)):
            subprocess.run(["mosquitto_passwd", *(["-c"] if i == 0 else []), "-b", passwd, user,
                            PASSWORD], check=True, stdout=subprocess.DEVNULL,
                           stderr=subprocess.DEVNULL)
        acl = os.path.join(work, "mosquitto.acl")
        with open(acl, "w") as f:
            f.write(ACL)
        self.ca = self._certificates()
        self.config = os.path.join(work, "mosquitto.conf")
        persistence = (f"persistence true\npersistence_location {work}/\nautosave_interval 1"
                       if persistent else "persistence false")
        access = f"password_file {passwd}\nacl_file {acl}"
        if dynsec is not None:
            access = (f"plugin /usr/lib/{multiarch()}/mosquitto_dynamic_security.so\n"
                      f"plugin_opt_config_file {write_dynsec(work, dynsec)}")
        with open(self.config, "w") as f:
            f.write(f"""user root
allow_anonymous false
{access}
{persistence}
set_tcp_nodelay true
log_dest stderr
listener {self.port} 127.0.0.1
listener {self.tls_port} 127.0.0.1
cafile {self.ca}
certfile {work}/server.crt
keyfile {work}/server.key
""")
        self.process = None

    def _certificates(self):
        w = self.work
        quiet = dict(check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                        "-keyout", f"{w}/ca.key", "-out", f"{w}/ca.crt", "-subj", "/CN=kel900 test CA"],
                       **quiet)
        subprocess.run(["openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", f"{w}/server.key",
                        "-out", f"{w}/server.csr", "-subj", "/CN=localhost"], **quiet)
        with open(f"{w}/server.ext", "w") as f:
            f.write("subjectAltName=IP:127.0.0.1,DNS:localhost\n")
        subprocess.run(["openssl", "x509", "-req", "-in", f"{w}/server.csr", "-CA", f"{w}/ca.crt",
                        "-CAkey", f"{w}/ca.key", "-CAcreateserial", "-days", "2", "-out",
                        f"{w}/server.crt", "-extfile", f"{w}/server.ext"], **quiet)
        return f"{w}/ca.crt"

    def start(self, attempts=3):
        self.log = open(os.path.join(self.work, "mosquitto.log"), "a")
        self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=self.log,
                                        stderr=subprocess.STDOUT)
        self.started = getattr(self, "started", 0) + 1

        def listening():
            if self.process.poll() is not None:
                # A free port picked, then taken by another test's server before mosquitto bound
                # it: on the first start, move to new ones (a restart must keep its ports).
                if (self.started == 1 and attempts > 1
                        and "Address already in use" in read(self.log.name)):
                    raise PortTaken()
                raise AssertionError("mosquitto exited: see " + self.log.name)
            try:
                with socket.create_connection(("127.0.0.1", self.tls_port), 0.2):
                    pass
                with socket.create_connection(("127.0.0.1", self.port), 0.2):
                    return True
            except OSError:
                return False
        try:
            wait_for(listening, 10, "mosquitto to listen")
        except PortTaken:
            self.log.close()
            ports = (free_port(), free_port())
            text = read(self.config)
            for old, new in zip((self.port, self.tls_port), ports):
                text = text.replace(f"listener {old} ", f"listener {new} ")
            with open(self.config, "w") as f:
                f.write(text)
            self.port, self.tls_port = ports
            self.started = 0
            self.start(attempts - 1)

    def stop(self):
        stop(self.process)
        self.log.close()


class PortTaken(Exception):
    pass


class BridgedBroker:
    """A second mosquitto whose bridge carries kel900/# and the test client's replies to `site`."""

    def __init__(self, work, site):
        self.work, self.port = work, free_port()
        self.config = os.path.join(work, "bridged.conf")
        with open(self.config, "w") as f:
            f.write(f"""user root
allow_anonymous false
password_file {work}/mosquitto.passwd
persistence false
set_tcp_nodelay true
log_dest stderr
listener {self.port} 127.0.0.1
connection lab-to-site
address 127.0.0.1:{site.port}
bridge_protocol_version mqttv50
remote_username {USER}
remote_password {PASSWORD}
remote_clientid lab-bridge
topic kel900/# both 1
topic test-replies/# both 1
""")

    def start(self):
        self.log = open(os.path.join(self.work, "bridged.log"), "a")
        self.process = subprocess.Popen(["mosquitto", "-c", self.config], stdout=self.log,
                                        stderr=subprocess.STDOUT)

        def bridged():
            if self.process.poll() is not None:
                raise AssertionError("mosquitto exited: see " + self.log.name)
            return "Connecting bridge" in read(self.log.name)
        wait_for(bridged, 10, "the bridge")

    def stop(self):
        stop(self.process)
        self.log.close()


class Simulator:
    def __init__(self, binary, work, name):
        self.link = os.path.join(work, name)
        self.control = self.link + ".control"
        self.answers = self.link + ".answers"
        self.logfile = self.link + ".log"
        self.ready = open(self.link + ".ready", "w+")
        self.process = subprocess.Popen(
            [binary, "--link", self.link, "--log-file", self.logfile, "--control", self.control,
             "--answers", self.answers], stdout=self.ready, stderr=subprocess.STDOUT)
        wait_for(lambda: "serving on" in read(self.ready.name), 10, "kel900-sim")
        self.tags = 0

    def knob(self, line):
        with open(self.control, "w") as f:
            f.write(line + "\n")

    def query(self, what):
        self.tags += 1
        tag = f"q{self.tags}"
        self.knob(f"query {tag} {what}")
        found = []

        def answered():
            if os.path.exists(self.answers):
                for line in read(self.answers).splitlines(True):
                    if line.startswith(tag + " "):
                        found.append(line[len(tag) + 1:].rstrip("\n"))
                        return True
            return False
        wait_for(answered, 5, "a simulator query")
        return found[0]

    def lines(self):
        return [line.split(" ", 1)[1].strip() for line in read(self.logfile).splitlines() if " " in line]

    def stop(self):
        stop(self.process)
        self.ready.close()


class Gateway:
    def __init__(self, binary, work, name, port, broker_url, *extra, password_file=None, ca=None,
                 user=USER, log_name=None):
        self.name = name
        self.log = open(os.path.join(work, f"gateway-{log_name or name}.log"), "w+")
        args = [binary, "--port", port, "--broker", broker_url, "--id", name, "--user", user,
                "--password-file", password_file, "--interval", "100", *extra]
        if ca:
            args += ["--ca", ca]
        self.process = subprocess.Popen(args, stdout=self.log, stderr=subprocess.STDOUT)

    def output(self):
        return read(self.log.name)

    def stop(self, sig=signal.SIGTERM):
        code = stop(self.process, sig)
        self.log.close()
        return code


class Client:
    def __init__(self, binary, port, password_file, ca=None):
        self.base = [binary, "--port", str(port), "--user", USER, "--password-file", password_file]
        if ca:
            self.base += ["--tls", ca]

    def run(self, *args, stdin="", timeout=10):
        return subprocess.run(self.base + ["--timeout", str(timeout), *args], input=stdin, text=True,
                              capture_output=True, timeout=timeout * 4 + 30)

    def request(self, pairs, timeout=10):
        """[(topic, payload)] -> [answer dict or None]: one answer each, with its correlation data."""
        text = "".join(f"{topic}\t{payload}\n" for topic, payload in pairs)
        done = self.run("request", stdin=text, timeout=timeout)
        answers = [None if line == "TIMEOUT" else json.loads(line) for line in done.stdout.splitlines()]
        return answers, done.returncode, done.stderr

    def wait(self, topic, payload, *publish, timeout=10):
        done = self.run("wait", topic, payload, *publish, timeout=timeout)
        return done.returncode == 0, done.stderr


def work_directory():
    return tempfile.mkdtemp(prefix="kel900-mqtt-")
