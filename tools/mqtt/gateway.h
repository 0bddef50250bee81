// SPDX-License-Identifier: MIT
// Gateway: one broker session for any number of controllers. libmosquitto's network thread takes
// messages in, parses them and hands each to its controller's worker by the id in its topic; each
// controller has a worker thread of its own that makes every library call on its handle (requests
// first, then the polls that are due) and publishes the results, so that a slow or silent
// controller delays no other.
#pragma once

#include <array>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <mosquitto.h>

#include "controller.h"
#include "log.h"
#include "options.h"

namespace mqtt_gateway {

// Why the gateway ended on its own; the exit status main() returns for it.
enum class Ending {
  kNone = 0,
  kNotAccepted = 3,  // credentials, a subscription or the broker's certificate refused
  kTakenOver = 4,    // another gateway connected with our client id, or serves one of our ids
};

class Gateway;

// One controller of the gateway: its topics kel900/<id>/, its request lines, its worker thread
// and polls, and the broker session that holds the last will of its availability.
class ControllerWorker {
 public:
  ControllerWorker(Gateway& gateway, Options options, int32_t comNumber, bool nameInLog);
  ~ControllerWorker();
  ControllerWorker(const ControllerWorker&) = delete;
  ControllerWorker& operator=(const ControllerWorker&) = delete;

  const std::string& Base() const { return base_; }
  const std::string& Id() const { return options_.id; }

 private:
  friend class Gateway;
  struct Pending {
    std::string path;  // below kel900/<id>/
    Request request;
    std::string responseTopic;
    std::string correlation;
    double expiresAt = 0;  // 0: no message expiry
    uint32_t expirySeconds = 0;
  };
  // After each subscription a marked message goes to set/probe and get/probe: one the broker
  // takes from us but never hands back means it granted the subscription and will deliver nothing
  // (mosquitto's acl_file does that, where the SUBACK of other brokers says no).
  struct Probe {
    int mid = -1;
    bool sent = false, refused = false, back = false;
  };

  bool SetUpSessions(std::string* error);  // the will sessions, not yet connected
  static void OnWillConnect(struct mosquitto*, void* self, int rc, int flags,
                            const mosquitto_property*);
  static void OnWillLog(struct mosquitto*, void* self, int level, const char* text);
  static void OnStatus(struct mosquitto*, void* self, const struct mosquitto_message* message,
                       const mosquitto_property* properties);
  void HandleMessage(const std::string& topic, const struct mosquitto_message* message,
                     const mosquitto_property* properties);
  bool IsDuplicate(const Pending& pending, std::string_view payload);
  void SendProbes();
  void NoteProbePublished(int mid, int reason);
  void CheckProbes(double now);
  void Republish();
  void Start();
  void AskToStop();
  void Join();
  void Log(const std::string& line) const;
  void Log(LogLevel level, const std::string& line) const;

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

  Gateway& gateway_;
  Options options_;
  std::string base_;       // kel900/<id>/
  std::string logPrefix_;  // "<id>: " when the gateway serves several controllers
  Controller controller_;
  // Sessions under client ids of their own: the first's last will takes availability offline with
  // the process, and it watches status for another gateway's "online", the sign that this id is
  // served twice (mosquitto 2.0 drops a taken-over session without a word). The second holds the
  // will of status for every controller but the first, whose status is the main session's will.
  struct mosquitto* willClient_ = nullptr;
  struct mosquitto* statusClient_ = nullptr;
  std::thread worker_;
  std::atomic<bool> takenOver_{false};  // its topics are another gateway's now

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Pending> stops_;  // run before the queue
  std::deque<Pending> queue_;
  // The last write accepted per topic (its request's bytes) and when: a QoS 1 duplicate repeats it.
  std::map<std::string, std::pair<std::string, double>> lastWrites_;
  std::array<Probe, 2> probes_;
  double probesDue_ = 0;  // 0: none out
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

class Gateway {
 public:
  // One controller per entry of `controllers` (the broker settings are the first's), COM numbers
  // alike.
  Gateway(std::vector<Options> controllers, const std::vector<int32_t>& comNumbers);
  ~Gateway();

  // Connects (in the background, with back-off) and starts the workers. False on a setup error.
  bool Start(std::string* error);
  // Each controller stops its moving motors and says offline (unless another gateway took its
  // place); then the sessions disconnect and the ports close.
  void Stop();
  // Set when the gateway cannot go on: main() stops it and exits with this status.
  Ending Ended() const { return ending_.load(); }

 private:
  friend class ControllerWorker;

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
  void LogLine(int level, const char* text);
  void End(Ending ending, const std::string& why);
  void TakenOver(ControllerWorker& worker);
  bool SetUpClient(struct mosquitto* client, std::string* error);
  bool Connect(struct mosquitto* client, std::string* error);
  void PublishAnswer(const std::string& responseTopic, const std::string& replyTopic,
                     const std::string& payload, const std::string& correlation);
  std::string StatusMark() const { return instance_; }

  Options options_;  // the broker session's settings
  std::vector<std::unique_ptr<ControllerWorker>> workers_;
  std::map<std::string, ControllerWorker*, std::less<>> byId_;  // fixed once constructed
  struct mosquitto* client_ = nullptr;
  std::string instance_;  // this process's mark on its status messages and probes
  std::atomic<Ending> ending_{Ending::kNone};
  std::atomic<int> subscribeMid_{-1};
  std::atomic<bool> stopping_{false};
  std::mutex answersMutex_;
  std::map<int, std::string> answersInFlight_;  // the mid of each answer not yet acknowledged
};

}  // namespace mqtt_gateway
