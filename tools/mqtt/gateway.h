// SPDX-License-Identifier: MIT
// Gateway: libmosquitto's network thread takes messages in and parses them; one worker thread makes
// every library call (requests first, then the polls that are due) and publishes the results.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include <mosquitto.h>

#include "controller.h"
#include "options.h"

namespace mqtt_gateway {

// Why the gateway ended on its own; the exit status main() returns for it.
enum class Ending {
  kNone = 0,
  kNotAccepted = 3,  // credentials, a subscription or the broker's certificate refused
  kTakenOver = 4,    // another gateway connected with our client id
};

class Gateway {
 public:
  Gateway(Options options, int32_t comNumber);
  ~Gateway();

  // Connects (in the background, with back-off) and starts the worker. False on a setup error.
  bool Start(std::string* error);
  // Stops moving motors, says offline (unless another gateway took our place), disconnects and
  // closes the port.
  void Stop();
  // Set when the gateway cannot go on: main() stops it and exits with this status.
  Ending Ended() const { return ending_.load(); }

 private:
  struct Pending {
    std::string path;  // below kel900/<id>/
    Request request;
    std::string responseTopic;
    std::string correlation;
    double expiresAt = 0;  // 0: no message expiry
    uint32_t expirySeconds = 0;
  };

  static void OnConnect(struct mosquitto*, void* self, int rc, int flags,
                        const mosquitto_property*);
  static void OnDisconnect(struct mosquitto*, void* self, int rc, const mosquitto_property*);
  static void OnSubscribe(struct mosquitto*, void* self, int mid, int count, const int* codes,
                          const mosquitto_property*);
  static void OnPublish(struct mosquitto*, void* self, int mid, int reason,
                        const mosquitto_property*);
  static void OnLog(struct mosquitto*, void* self, int level, const char* text);
  static void OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message,
                        const mosquitto_property* properties);
  static void OnStatus(struct mosquitto*, void* self, const struct mosquitto_message* message,
                       const mosquitto_property* properties);
  void HandleMessage(const struct mosquitto_message* message, const mosquitto_property* properties);
  bool IsDuplicate(const Pending& pending, std::string_view payload);
  void End(Ending ending, const std::string& why);
  void SendProbes();
  void CheckProbes(double now);
  void TakenOver();
  bool SetUpClient(struct mosquitto* client, std::string* error);

  void Loop();
  void Run(const Pending& pending);
  void ControllerOpened();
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
  // A second session, under a client id of its own: its last will takes availability offline with
  // the process (as the first's does status), and it watches status for another gateway's
  // "online", the sign that ours was taken over (mosquitto 2.0 drops it without a word).
  struct mosquitto* willClient_ = nullptr;
  std::string instance_;  // this process's mark on its status messages
  std::thread worker_;
  std::atomic<Ending> ending_{Ending::kNone};
  std::atomic<int> subscribeMid_{-1};

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> stops_;  // run before the queue
  std::deque<Pending> queue_;
  // The last write accepted per topic (its request's bytes) and when: a QoS 1 duplicate repeats it.
  std::map<std::string, std::pair<std::string, double>> lastWrites_;
  // After each subscription a marked message goes to set/probe and get/probe: one the broker
  // takes from us but never hands back means it granted the subscription and will deliver nothing
  // (mosquitto's acl_file does that, where the SUBACK of other brokers says no).
  struct Probe {
    int mid = -1;
    bool sent = false, refused = false, back = false;
  };
  std::array<Probe, 2> probes_;
  double probesDue_ = 0;  // 0: none out
  std::mutex answersMutex_;
  std::map<int, std::string> answersInFlight_;  // the mid of each answer not yet acknowledged
  bool stopping_ = false;
  bool republish_ = false;  // (re)connected: retained topics and discovery go out again

  // Worker thread only.
  bool portOpen_ = false;
  std::optional<int> portADirection_;  // known: from --porta-direction or a set/porta/direction
  int publishedAvailability_ = -1;     // -1 none yet, 0 offline, 1 online
  std::string lastState_;
  double lastStateAt_ = -1e9;  // when the state was last looked at
  double statePublishedAt_ = -1e9;
  bool statePending_ = false;  // something happened since: look again in the next slot
  std::vector<int> discoveredChannels_;
  std::vector<AnalogSample> unsentSamples_;
  double samplesSentAt_ = 0;
};

}  // namespace mqtt_gateway
