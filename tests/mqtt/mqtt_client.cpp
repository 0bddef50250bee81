// SPDX-License-Identifier: MIT
// A small MQTT 5 client for the gateway's tests and benchmark, on libmosquitto:
//   request   lines "TOPIC<TAB>PAYLOAD" from stdin, each sent with its own response topic and
//             correlation data; prints each answer's JSON in order, or TIMEOUT. Exits 1 when an
//             answer is missing, carries the wrong correlation data, or comes twice.
//   wait TOPIC PAYLOAD [PUBLISH-TOPIC PUBLISH-PAYLOAD]   until a message on TOPIC (retained or
//             live) equals PAYLOAD, after publishing the optional message; exit 1 on time-out
//   count FILTER SECONDS prints how many messages matched FILTER within SECONDS
//   roundtrip TOPIC PAYLOAD N   N requests one after another; prints the mean round trip in ms
// Options before the mode: --port P, --tls CAFILE, --user U --password-file F, --timeout S.
#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

struct Received {
  std::string topic, payload, correlation;
};

struct Client {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Received> messages;
  bool connected = false;
  int connectCode = -1;
  int subscriptions = 0;
};

void OnSubscribe(mosquitto*, void* self, int, int, const int*, const mosquitto_property*) {
  auto* client = static_cast<Client*>(self);
  std::lock_guard<std::mutex> lock(client->mutex);
  ++client->subscriptions;
  client->changed.notify_all();
}

void OnConnect(mosquitto*, void* self, int rc, int, const mosquitto_property*) {
  auto* client = static_cast<Client*>(self);
  std::lock_guard<std::mutex> lock(client->mutex);
  client->connectCode = rc;
  client->connected = rc == 0;
  client->changed.notify_all();
}

void OnMessage(mosquitto*, void* self, const mosquitto_message* message,
               const mosquitto_property* properties) {
  auto* client = static_cast<Client*>(self);
  Received received{message->topic,
                    std::string(static_cast<const char*>(message->payload), message->payloadlen),
                    ""};
  void* data = nullptr;
  uint16_t length = 0;
  if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &data, &length,
                                     false) != nullptr) {
    received.correlation.assign(static_cast<const char*>(data), length);
    std::free(data);
  }
  std::lock_guard<std::mutex> lock(client->mutex);
  client->messages.push_back(std::move(received));
  client->changed.notify_all();
}

[[noreturn]] void Usage() {
  std::fprintf(stderr,
               "usage: kel900_mqtt_client [--port P] [--tls CA] [--user U --password-file F] "
               "[--timeout S] request | wait TOPIC PAYLOAD [TOPIC PAYLOAD] | count FILTER SECONDS "
               "| roundtrip "
               "TOPIC PAYLOAD N\n");
  std::exit(2);
}

double NumberOf(const std::string& text) {
  char* end = nullptr;
  const double value = std::strtod(text.c_str(), &end);
  if (text.empty() || *end != '\0') Usage();
  return value;
}

}  // namespace

int main(int argc, char** argv) {
  int port = 1883;
  std::string ca, user, passwordFile;
  double timeout = 10;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; i += 2) {
    if (i + 1 >= argc) Usage();
    const std::string option = argv[i];
    if (option == "--port")
      port = static_cast<int>(NumberOf(argv[i + 1]));
    else if (option == "--tls")
      ca = argv[i + 1];
    else if (option == "--user")
      user = argv[i + 1];
    else if (option == "--password-file")
      passwordFile = argv[i + 1];
    else if (option == "--timeout")
      timeout = NumberOf(argv[i + 1]);
    else
      Usage();
  }
  if (i >= argc) Usage();
  const std::string mode = argv[i];
  std::vector<std::string> args(argv + i + 1, argv + argc);

  mosquitto_lib_init();
  Client client;
  mosquitto* mosq = mosquitto_new(nullptr, true, &client);
  mosquitto_int_option(mosq, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  mosquitto_int_option(mosq, MOSQ_OPT_TCP_NODELAY, 1);
  if (!user.empty()) {
    std::string password;
    if (!passwordFile.empty()) std::getline(std::ifstream(passwordFile) >> std::ws, password);
    mosquitto_username_pw_set(mosq, user.c_str(), password.c_str());
  }
  if (!ca.empty()) mosquitto_tls_set(mosq, ca.c_str(), nullptr, nullptr, nullptr, nullptr);
  mosquitto_connect_v5_callback_set(mosq, OnConnect);
  mosquitto_message_v5_callback_set(mosq, OnMessage);
  mosquitto_subscribe_v5_callback_set(mosq, OnSubscribe);
  if (mosquitto_connect_bind_v5(mosq, "127.0.0.1", port, 30, nullptr, nullptr) !=
      MOSQ_ERR_SUCCESS) {
    std::fprintf(stderr, "kel900_mqtt_client: cannot connect\n");
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return 3;
  }
  mosquitto_loop_start(mosq);
  const auto deadline = Clock::now() + std::chrono::duration<double>(timeout);
  std::unique_lock<std::mutex> lock(client.mutex);
  if (!client.changed.wait_until(lock, deadline, [&] { return client.connectCode != -1; }) ||
      !client.connected) {
    std::fprintf(
        stderr, "kel900_mqtt_client: not connected (%s)\n",
        client.connectCode == -1 ? "time-out" : mosquitto_reason_string(client.connectCode));
    lock.unlock();
    mosquitto_disconnect_v5(mosq, 0, nullptr);
    mosquitto_loop_stop(mosq, false);
    mosquitto_destroy(mosq);
    mosquitto_lib_cleanup();
    return 3;
  }
  lock.unlock();

  const std::string replyTopic = "test-replies/" + std::to_string(getpid());
  const auto subscribe = [&](const std::string& filter) {
    mosquitto_subscribe_v5(mosq, nullptr, filter.c_str(), 1, 0, nullptr);
    lock.lock();
    client.changed.wait_until(lock, deadline, [&] { return client.subscriptions > 0; });
    lock.unlock();
  };
  const auto request = [&](const std::string& topic, const std::string& payload,
                           const std::string& correlation) {
    mosquitto_property* properties = nullptr;
    mosquitto_property_add_string(&properties, MQTT_PROP_RESPONSE_TOPIC, replyTopic.c_str());
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<uint16_t>(correlation.size()));
    mosquitto_publish_v5(mosq, nullptr, topic.c_str(), static_cast<int>(payload.size()),
                         payload.data(), 1, false, properties);
    mosquitto_property_free_all(&properties);
  };
  const auto answersFor = [&](size_t count, double seconds) {
    lock.lock();
    client.changed.wait_for(lock, std::chrono::duration<double>(seconds),
                            [&] { return client.messages.size() >= count; });
    lock.unlock();
  };

  int status = 0;
  if (mode == "request") {
    subscribe(replyTopic);
    std::vector<std::string> correlations;
    std::string line;
    while (std::getline(std::cin, line)) {
      const size_t tab = line.find('\t');
      const std::string topic = line.substr(0, tab);
      const std::string payload = tab == std::string::npos ? "" : line.substr(tab + 1);
      correlations.push_back("c" + std::to_string(correlations.size()) + "-" + topic);
      request(topic, payload, correlations.back());
      answersFor(correlations.size(), timeout);
    }
    // Late duplicates would show here.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    lock.lock();
    std::map<std::string, std::string> byCorrelation;
    std::map<std::string, int> seen;
    for (const Received& received : client.messages) {
      byCorrelation[received.correlation] = received.payload;
      ++seen[received.correlation];
    }
    lock.unlock();
    for (const std::string& correlation : correlations) {
      const auto found = byCorrelation.find(correlation);
      if (found == byCorrelation.end()) {
        std::printf("TIMEOUT\n");
        status = 1;
      } else {
        std::printf("%s\n", found->second.c_str());
      }
      if (seen[correlation] > 1) {
        std::fprintf(stderr, "kel900_mqtt_client: %d answers for %s\n", seen[correlation],
                     correlation.c_str());
        status = 1;
      }
    }
    if (client.messages.size() != correlations.size()) status = 1;
  } else if (mode == "wait" && (args.size() == 2 || args.size() == 4)) {
    subscribe(args[0]);
    if (args.size() == 4)  // a plain publish (no response topic) once the subscription stands
      mosquitto_publish_v5(mosq, nullptr, args[2].c_str(), static_cast<int>(args[3].size()),
                           args[3].data(), 1, false, nullptr);
    lock.lock();
    const bool found = client.changed.wait_until(lock, deadline, [&] {
      for (const Received& received : client.messages)
        if (received.topic == args[0] && received.payload == args[1]) return true;
      return false;
    });
    std::string last = client.messages.empty() ? "(nothing)" : client.messages.back().payload;
    lock.unlock();
    if (!found) {
      std::fprintf(stderr, "kel900_mqtt_client: %s never said %s (last: %s)\n", args[0].c_str(),
                   args[1].c_str(), last.c_str());
      status = 1;
    }
  } else if (mode == "count" && args.size() == 2) {
    subscribe(args[0]);
    lock.lock();
    client.messages.clear();  // retained ones are not counted
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::duration<double>(NumberOf(args[1])));
    lock.lock();
    std::printf("%zu\n", client.messages.size());
    lock.unlock();
  } else if (mode == "roundtrip" && args.size() == 3) {
    subscribe(replyTopic);
    const int count = static_cast<int>(NumberOf(args[2]));
    const auto start = Clock::now();
    for (int n = 0; n < count; ++n) {
      request(args[0], args[1], std::to_string(n));
      answersFor(n + 1, timeout);
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    lock.lock();
    if (client.messages.size() != static_cast<size_t>(count)) status = 1;
    lock.unlock();
    std::printf("%.3f\n", ms / count);
  } else {
    Usage();
  }
  mosquitto_disconnect_v5(mosq, 0, nullptr);
  mosquitto_loop_stop(mosq, false);
  mosquitto_destroy(mosq);
  mosquitto_lib_cleanup();
  return status;
}
