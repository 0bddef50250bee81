# SPDX-License-Identifier: MIT
"""Debian's paho as the clients the gateway must stand up to (tests only; the benchmark does without)."""
import threading
import time

import paho.mqtt.client as paho
from paho.mqtt.packettypes import PacketTypes
from paho.mqtt.properties import Properties

from mqtt_harness import PASSWORD, wait_for


class Paho:
    """A paho MQTT 5 client under any user, for the requests a hostile or careless client makes:
    any response topic, retained, with a message expiry. Keeps what it receives, with the time."""

    def __init__(self, port, user, name):
        self.received, self.lock = [], threading.Lock()
        self.expiry = {}  # topic -> the message expiry (seconds left) of its last message
        self.subscribed, self.connected = threading.Event(), threading.Event()
        self.client = paho.Client(client_id=name, protocol=paho.MQTTv5)
        self.client.username_pw_set(user, PASSWORD)
        self.client.on_connect = lambda *_: self.connected.set()
        self.client.on_subscribe = lambda *_: self.subscribed.set()
        self.client.on_message = self._message
        self.client.connect("127.0.0.1", port)
        self.client.loop_start()
        if not self.connected.wait(10):
            raise AssertionError(f"paho client {name} did not connect")

    def _message(self, client, userdata, message):
        props = getattr(message, "properties", None)
        correlation = getattr(props, "CorrelationData", None) if props else None
        with self.lock:
            self.expiry[message.topic] = getattr(props, "MessageExpiryInterval", None)
            self.received.append((time.monotonic(), message.topic, message.payload.decode(),
                                  correlation, message.retain))

    def subscribe(self, topic):
        self.subscribed.clear()
        self.client.subscribe(topic, qos=1)
        if not self.subscribed.wait(10):
            raise AssertionError("no SUBACK for " + topic)

    def publish(self, topic, payload="", retain=False, response_topic=None, correlation=None,
                expiry=None):
        props = Properties(PacketTypes.PUBLISH)
        if response_topic is not None:
            props.ResponseTopic = response_topic
        if correlation is not None:
            props.CorrelationData = correlation
        if expiry is not None:
            props.MessageExpiryInterval = expiry
        info = self.client.publish(topic, payload, qos=1, retain=retain, properties=props)
        info.wait_for_publish(10)

    def messages(self, topic=None):
        with self.lock:
            return [m for m in self.received if topic is None or m[1] == topic]

    def wait_count(self, topic, count, timeout=20):
        wait_for(lambda: len(self.messages(topic)) >= count, timeout,
                 f"{count} messages on {topic}")
        return self.messages(topic)

    def stop(self):
        self.client.loop_stop()
        self.client.disconnect()
