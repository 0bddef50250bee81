// SPDX-License-Identifier: MIT
// Gateway: libmosquitto's network thread takes messages in and parses them; one worker thread makes
// every library call (requests first, then the polls that are due) and publishes the results.
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include <mosquitto.h>

#include "controller.h"
#include "options.h"

namespace mqtt_gateway {

class Gateway {
 public:
  Gateway(Options options, int32_t comNumber);
  ~Gateway();

  // Connects (in the background, with back-off) and starts the worker. False on a setup error.
  bool Start(std::string* error);
  // Stops moving motors, says offline, disconnects and closes the port.
  void Stop();
  // The broker refused our credentials: no point in retrying.
  bool Refused() const { return refused_.load(); }

 private:
  struct Pending {
    std::string path;  // below kel900/<id>/
    Request request;
    std::string responseTopic;
    std::string correlation;
  };

  static void OnConnect(struct mosquitto*, void* self, int rc, int flags,
                        const mosquitto_property*);
  static void OnDisconnect(struct mosquitto*, void* self, int rc, const mosquitto_property*);
  static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message,
                        const mosquitto_property* properties);
  void HandleMessage(const struct mosquitto_message* message, const mosquitto_property* properties);

  void Loop();
  void Answer(const std::string& path, const std::string& responseTopic,
              const std::string& correlation, const struct Answer& answer);
  void Publish(const std::string& suffix, const std::string& payload, int qos, bool retain);
  void FlushSamples(double now);
  void PublishAvailability(bool force);
  void PublishState(double now, bool force);
  void PublishDiscovery();

  Options options_;
  std::string base_;  // kel900/<id>/
  Controller controller_;
  struct mosquitto* client_ = nullptr;
  std::thread worker_;
  std::atomic<bool> refused_{false};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> queue_;
  bool stopping_ = false;
  bool republish_ = false;  // (re)connected: retained topics and discovery go out again

  // Worker thread only.
  bool portOpen_ = false;
  int publishedAvailability_ = -1;  // -1 none yet, 0 offline, 1 online
  std::string lastState_;
  double lastStateAt_ = -1e9;  // when the state was last looked at
  bool statePending_ = false;  // something happened since: look again in the next slot
  std::vector<int> discoveredChannels_;
  std::vector<AnalogSample> unsentSamples_;
  double samplesSentAt_ = 0;
};

}  // namespace mqtt_gateway
