// SPDX-License-Identifier: MIT
#include "gateway.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <random>

#include "discovery.h"
#include "log.h"

namespace mqtt_gateway {
namespace {

// Bridges MQTT request topics to one worker thread per controller. A message arrives on the main
// session's network thread, is routed by the id in its topic, then checked, parsed and queued; the
// controller's own thread runs it and publishes the answer, besides samples, state and
// availability. Broker callbacks reach a worker through queues and flags under its mutex_ and
// never touch its controller_. Extra sessions per controller carry last wills and watch for a
// second gateway with the same id. Start configures every session before connecting one; Stop
// joins the workers before it disconnects.
constexpr size_t kQueueLimit = 1000;
// Port A is read at the analog interval, but not more often than the first value; motors are
// polled at the second value, and only while a move is under way.
constexpr double kPortAPollSeconds = 0.2, kMotorPollSeconds = 0.1;
// Back-to-back samples go out in bursts: libmosquitto's network thread wakes once per burst instead
// of once per sample, which left the controller less of the CPU.
constexpr double kSampleBatchSeconds = 0.02;
// A write that repeats the last one on its topic byte for byte (payload, response topic and
// correlation data) within this time is a QoS 1 redelivery, not a second request.
constexpr double kDuplicateWindowSeconds = 5;
// The retained state is published again at least this often, and expires after the longer time.
constexpr double kStateRefreshSeconds = 20;
// Must stay above kStateRefreshSeconds with room for a late or lost refresh, or an unchanged state
// would vanish from the broker while the gateway still runs.
constexpr uint32_t kStateExpirySeconds = 60;
// Goes on each "online" status with this process's random instance_, which is how OnStatus tells
// its own message from that of another gateway with the same id.
constexpr const char* kInstanceProperty = "kel900-instance";
// Marks the gateway's test messages to its own request topics, so HandleMessage takes them out
// before anything is parsed as a request.
constexpr const char* kProbeProperty = "kel900-probe";
// How long a probe may take to come back before CheckProbes judges it.
constexpr double kProbeSeconds = 5;
// The order is relied on: probes_ is indexed by it, and OnSubscribe turns a reason code's position
// into a worker and a family. HandleMessage compares exactly four characters with the first entry.
constexpr const char* kFamilies[] = {"set/", "get/"};

// Seconds of the steady clock, so a change of the system's date neither expires requests nor
// shifts the poll times. Values have meaning only against each other within this process.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

// A topic as the log shows it: no control characters, no endless lines.
std::string Shown(std::string_view text) {
  std::string shown(text.substr(0, 200));
  // Without the cast, a platform with signed char would see the bytes of UTF-8 text as negative,
  // thus below 0x20, and turn them all into question marks.
  for (char& c : shown)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  return shown;
}

// The value of the user property `wanted`, the first of that name.
std::optional<std::string> UserProperty(const mosquitto_property* properties, const char* wanted) {
  const mosquitto_property* property = properties;
  char* name = nullptr;
  char* value = nullptr;
  std::optional<std::string> found;
  while (!found && (property = mosquitto_property_read_string_pair(
                        property, MQTT_PROP_USER_PROPERTY, &name, &value,
                        property != properties)) != nullptr) {
    // Copied into the string before the next lines free both buffers, which libmosquitto allocates
    // for the caller.
    if (std::string_view(name) == wanted) found = value;
    std::free(name);
    std::free(value);
  }
  return found;
}

}  // namespace

// ---- one controller -----------------------------------------------------------------------------

ControllerWorker::ControllerWorker(Gateway& gateway, Options options, int32_t comNumber,
                                   bool nameInLog)
    : gateway_(gateway),
      options_(std::move(options)),
      base_("kel900/" + options_.id + "/"),
      logPrefix_(nameInLog ? options_.id + ": " : ""),
      controller_(comNumber, options_.baud, logPrefix_),
      portADirection_(options_.portADirection) {
  // The settings are written here before Start creates the thread; from then on controller_
  // belongs to Loop alone and needs no lock.
  controller_.Analog().resolution = options_.resolution;
  controller_.Analog().channels = options_.channels;
  controller_.Analog().intervalMs = options_.intervalMs;
}

// The thread must have been joined by now, as Gateway::Stop does: destroying a std::thread that is
// still joinable ends the process.
ControllerWorker::~ControllerWorker() {
  if (willClient_ != nullptr) mosquitto_destroy(willClient_);
  if (statusClient_ != nullptr) mosquitto_destroy(statusClient_);
}

void ControllerWorker::Log(const std::string& line) const { mqtt_gateway::Log(logPrefix_ + line); }
void ControllerWorker::Log(LogLevel level, const std::string& line) const {
  mqtt_gateway::Log(level, logPrefix_ + line);
}

bool ControllerWorker::SetUpSessions(std::string* error) {
  const std::string clientId = "kel900-mqtt-" + options_.id;
  // An MQTT connection carries a single will. The main session's will covers the first
  // controller's status, so that worker needs one extra session, for availability, and every other
  // worker needs two.
  const bool ownStatusWill = gateway_.workers_.front().get() != this;
  // The random instance in the client id keeps these sessions apart from those of another gateway
  // with the same id; a takeover is noticed through the status message or the main session
  // instead.
  willClient_ = mosquitto_new((clientId + "-will-" + gateway_.instance_).c_str(), true, this);
  if (ownStatusWill)
    statusClient_ = mosquitto_new((clientId + "-status-" + gateway_.instance_).c_str(), true, this);
  if (willClient_ == nullptr || (ownStatusWill && statusClient_ == nullptr)) {
    *error = "cannot create the MQTT client";
    return false;
  }
  for (struct mosquitto* client : {willClient_, statusClient_}) {
    if (client == nullptr) continue;
    // Protocol version, credentials and TLS are the same as for the main session, so the broker
    // treats all sessions as one user.
    if (!gateway_.SetUpClient(client, error)) return false;
    mosquitto_log_callback_set(client, OnWillLog);
    mosquitto_connect_v5_callback_set(client, OnWillConnect);
    const std::string topic = base_ + (client == willClient_ ? "availability" : "status");
    if (mosquitto_will_set_v5(client, topic.c_str(), 7, "offline", 1, true, nullptr) !=
        MOSQ_ERR_SUCCESS) {
      *error = "cannot set the last will";
      return false;
    }
  }
  // Only the will session subscribes to the status topic, so only it needs a message callback.
  mosquitto_message_v5_callback_set(willClient_, OnStatus);
  return true;
}

void ControllerWorker::OnWillLog(struct mosquitto*, void* self, int level, const char* text) {
  static_cast<ControllerWorker*>(self)->gateway_.LogLine(level, text);
}

void ControllerWorker::OnWillConnect(struct mosquitto* client, void* self, int rc, int,
                                     const mosquitto_property*) {
  auto* worker = static_cast<ControllerWorker*>(self);
  if (rc != 0) {
    // OnConnect returns early for a non-zero rc, so this merely logs the refusal and, for bad
    // credentials, ends the gateway; none of the main session's subscribing happens on this
    // client.
    Gateway::OnConnect(client, &worker->gateway_, rc, 0, nullptr);  // the same refusal
    return;
  }
  // Repeated at each connect, because a clean session starts without subscriptions.
  if (client == worker->willClient_)
    mosquitto_subscribe_v5(client, nullptr, (worker->base_ + "status").c_str(), 1, 0, nullptr);
  // The will of a session that was away may have said offline meanwhile.
  worker->Republish();
}

// Notices a second gateway running under the same id. Each gateway publishes "online" with its
// instance when it connects; a live one with a different instance means another process has just
// started serving this controller, and this one gives way. A message without the property is
// ignored.
void ControllerWorker::OnStatus(struct mosquitto*, void* self,
                                const struct mosquitto_message* message,
                                const mosquitto_property* properties) {
  auto* worker = static_cast<ControllerWorker*>(self);
  // Retained: an old status, ours or not. Live: someone connected as this controller just now.
  if (message->retain || message->payloadlen != 6 ||
      std::string_view(static_cast<const char*>(message->payload), 6) != "online")
    return;
  const auto instance = UserProperty(properties, kInstanceProperty);
  if (instance && *instance != worker->gateway_.instance_) worker->gateway_.TakenOver(*worker);
}

// Called from network threads: it only leaves a flag for Loop, which then publishes availability,
// state and discovery again from its own thread, the one that may read controller_. Several calls
// before Loop looks merge into one.
void ControllerWorker::Republish() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    republish_ = true;
  }
  wake_.notify_all();
}

// Checks that requests can really arrive: a broker may accept a subscription and still deliver
// nothing because of its ACL. One marked message goes to set/probe and one to get/probe;
// NoteProbePublished records whether the broker took them, HandleMessage records their return, and
// CheckProbes draws the conclusion.
void ControllerWorker::SendProbes() {
  std::array<Probe, 2> probes{};
  static_assert(std::size(kFamilies) == probes.size());
  std::lock_guard<std::mutex> lock(mutex_);
  for (size_t i = 0; i < std::size(kFamilies); ++i) {
    const std::string topic = base_ + kFamilies[i] + "probe";
    mosquitto_property* mark = nullptr;
    mosquitto_property_add_string_pair(&mark, MQTT_PROP_USER_PROPERTY, kProbeProperty,
                                       gateway_.instance_.c_str());
    // The PUBACK comes on this same network thread, after the mid is stored below.
    mosquitto_publish_v5(gateway_.client_, &probes[i].mid, topic.c_str(), 0, nullptr, 1, false,
                         mark);
    mosquitto_property_free_all(&mark);
  }
  // Replaces both entries at once, so results of an earlier connection cannot count for this one.
  // The lock is held from before the first publish, so a callback on another thread cannot see
  // half-filled probes.
  probes_ = probes;
  probesDue_ = Now() + kProbeSeconds;
}

// OnPublish passes on every acknowledgement that is not for an answer, so most mids match no probe
// and change nothing. Reason codes from 0x80 up are failures in MQTT 5.
void ControllerWorker::NoteProbePublished(int mid, int reason) {
  std::lock_guard<std::mutex> lock(mutex_);
  for (Probe& probe : probes_) {
    if (probe.mid != mid) continue;
    probe.sent = reason < 0x80;
    probe.refused = reason >= 0x80;
  }
}

// Runs on the worker's thread with each pass of Loop, and judges a pair of probes once, when their
// time is up.
void ControllerWorker::CheckProbes(double now) {
  std::array<Probe, 2> probes;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (probesDue_ == 0 || now < probesDue_) return;
    // Zero means that nothing is waiting to be judged; the next SendProbes sets a new time.
    probesDue_ = 0;
    probes = probes_;
  }
  for (size_t i = 0; i < probes.size(); ++i) {
    const std::string topics = base_ + kFamilies[i] + "#";
    // A refused publish proves nothing about reading, so it is only a warning. A probe neither
    // refused nor acknowledged, as when the connection dropped first, gives no verdict either.
    // Only one that was taken and did not return ends the gateway.
    if (probes[i].refused) {
      Log(LogLevel::kWarning, "cannot check that requests on " + topics +
                                  " reach this gateway: the broker lets its user read there but "
                                  "not publish");
    } else if (probes[i].sent && !probes[i].back) {
      std::string why = "requests on " + topics;
      why += " do not reach this gateway: the broker took the subscription but delivers nothing ";
      why += "(its ACL must let user " + options_.user + " read " + topics + ")";
      gateway_.End(Ending::kNotAccepted, why);
      return;
    }
  }
}

// Runs on the main session's network thread and never waits for the controller. The checks go in
// this order: own probe, retained, answer in disguise, response topic, parsing, repeat, room in
// the queue. Probes and the messages dropped as retained, as answers or as repeats get no answer;
// the other refusals do.
void ControllerWorker::HandleMessage(const std::string& topic,
                                     const struct mosquitto_message* message,
                                     const mosquitto_property* properties) {
  if (const auto probe = UserProperty(properties, kProbeProperty)) {
    if (*probe != gateway_.instance_) return;  // another process's: taken over, OnStatus will tell
    std::lock_guard<std::mutex> lock(mutex_);
    probes_[topic.compare(base_.size(), 4, kFamilies[0]) == 0 ? 0 : 1].back = true;
    return;
  }
  // A retained request would run again on every connect, long after whoever sent it meant it to.
  if (message->retain) {
    Log(LogLevel::kWarning, "ignored a retained message on " + Shown(topic) +
                                ": requests run when they are sent, never from the broker's "
                                "store (clear it with an empty retained message)");
    return;
  }
  Pending pending;
  // With base_ "kel900/lab1/", the topic kel900/lab1/set/porta/direction leaves
  // set/porta/direction. The same path later names the reply topic.
  pending.path = topic.substr(base_.size());
  char* responseTopic = nullptr;
  if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false) !=
      nullptr) {
    pending.responseTopic = responseTopic;
    std::free(responseTopic);
  }
  void* correlation = nullptr;
  uint16_t correlationLength = 0;
  if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                     &correlationLength, false) != nullptr) {
    // Correlation data is binary and may hold zero bytes, hence the explicit length.
    pending.correlation.assign(static_cast<const char*>(correlation), correlationLength);
    std::free(correlation);
  }
  uint32_t expiry = 0;
  if (mosquitto_property_read_int32(properties, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, &expiry,
                                    false) != nullptr) {
    pending.expirySeconds = expiry;
    // The deadline is counted from arrival, on this process's clock, and is tested in Run just
    // before execution, so time spent in the queue counts.
    pending.expiresAt = Now() + expiry;
  }
  // Two independent signs of an answer: the property that PublishAnswer attaches, and the look of
  // the payload, which still helps when a forwarder has dropped the properties. Running or
  // answering such a message could start an endless exchange.
  const bool markedAnswer = UserProperty(properties, kAnswerProperty).has_value();
  const std::string_view payload(static_cast<const char*>(message->payload),
                                 message->payload == nullptr ? 0 : message->payloadlen);
  // Answers go nowhere near request topics; one found there was put there to be run as a request.
  if (markedAnswer || LooksLikeAnswer(payload)) {
    Log(LogLevel::kWarning, "refused the message on " + Shown(topic) +
                                ": it is an answer, not a request (not run, not answered)");
    return;
  }
  if (!pending.responseTopic.empty() &&
      !ResponseTopicAllowed(pending.responseTopic, base_, options_.discoveryPrefix)) {
    Log(LogLevel::kWarning, "refused the request on " + Shown(topic) + ": its response topic " +
                                Shown(pending.responseTopic) +
                                " is one the gateway does not publish answers to");
    // The empty response topic sends this refusal to reply/, since the requested topic is the very
    // one that must not be published to.
    Answer(pending.path, "", pending.correlation,
           AnswerFor({"response_topic",
                      "response topic: answers go to " + base_ +
                          "reply/... or to a topic outside kel900/ (and outside the discovery "
                          "prefix), without wildcards"}));
    return;
  }
  Parsed parsed = ParseRequest(pending.path, payload);
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
    Answer(pending.path, pending.responseTopic, pending.correlation, AnswerFor(*refusal));
    return;
  }
  pending.request = std::get<Request>(std::move(parsed));
  const bool stop = IsStop(pending.request.operation);
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Stops are exempt, so a repeated stop runs again; reads under get/ are exempt too. Only
    // writes could do harm by running twice.
    if (!stop && pending.path.rfind("set/", 0) == 0 && IsDuplicate(pending, payload)) {
      Log(LogLevel::kWarning,
          "ignored a repeat of the last write on " + Shown(topic) + " within " +
              std::to_string(static_cast<int>(kDuplicateWindowSeconds)) +
              " s (a QoS 1 redelivery; give each request its own correlation data)");
      return;
    }
    // Stops have a line of their own, so a queue full of other requests never turns one away.
    std::deque<Pending>& line = stop ? stops_ : queue_;
    // Tested under the same lock that AskToStop uses to set stopping_, so nothing can join a queue
    // after Loop has emptied it for the last time.
    if (line.size() < kQueueLimit && !stopping_) {
      line.push_back(std::move(pending));
      wake_.notify_all();
      return;
    }
  }
  // Reached when the line is full or the gateway is stopping. pending is still whole here, because
  // it is moved from only when it is queued, and the lock is released before publishing.
  Answer(
      pending.path, pending.responseTopic, pending.correlation,
      {.ok = false, .code = kCodeBusy, .message = "the gateway is busy: too many requests queued"});
}

// Compares with the last write on the same topic only: 1, 1 within the window drops the second,
// while 1, 0, 1 runs all three. Call it with mutex_ held, since it reads and updates lastWrites_.
bool ControllerWorker::IsDuplicate(const Pending& pending, std::string_view payload) {
  std::string key(payload);
  // The zero bytes keep the fields apart: payload "1" with response topic "2/x" must not equal
  // payload "12" with response topic "/x".
  key.append(1, '\0').append(pending.responseTopic).append(1, '\0').append(pending.correlation);
  const double now = Now();
  // One entry per write topic the parser accepts: a bounded set.
  auto& [lastKey, at] = lastWrites_[pending.path];
  // A repeat does not renew the time: with a write at 0 s, a copy at 4 s is ignored and a copy at
  // 6 s runs.
  if (lastKey == key && now - at < kDuplicateWindowSeconds) return true;
  lastKey = std::move(key);
  at = now;
  return false;
}

// Called from the network thread for refusals and from the worker's thread for results. The type
// is written as struct Answer because this method hides its name inside the class.
void ControllerWorker::Answer(const std::string& path, const std::string& responseTopic,
                              const std::string& correlation, const struct Answer& answer) {
  const std::string payload = Dump(ToJson(answer));
  if (options_.verbose) Log(path + " -> " + payload);
  gateway_.PublishAnswer(responseTopic, base_ + "reply/" + path, payload, correlation);
}

void ControllerWorker::Publish(const std::string& suffix, const std::string& payload, int qos,
                               bool retain) {
  mosquitto_publish_v5(gateway_.client_, nullptr, (base_ + suffix).c_str(),
                       static_cast<int>(payload.size()), payload.data(), qos, retain, nullptr);
}

// Samples go out in the order taken, at QoS 0 and not retained: a lost one is soon followed by the
// next, and the broker stores none.
void ControllerWorker::FlushSamples(double now) {
  for (const AnalogSample& sample : unsentSamples_)
    Publish("analog/" + std::to_string(sample.channel), std::to_string(sample.value), 0, false);
  unsentSamples_.clear();
  samplesSentAt_ = now;
}

void ControllerWorker::PublishAvailability(bool force) {
  // Both are needed: an open port alone does not mean that the controller replied to the last
  // call.
  const int available = portOpen_ && controller_.Answering() ? 1 : 0;
  if (!force && available == publishedAvailability_) return;
  if (available != publishedAvailability_)
    Log(available ? "the controller answers" : "the controller does not answer");
  publishedAvailability_ = available;
  Publish("availability", available ? "online" : "offline", 1, true);
}

// Limits the state to options_.stateRate looks per second. At a rate of 5, a call less than 0.2 s
// after the last look only sets statePending_, and Loop then wakes when the slot comes. With
// force, after a connect, both the rate limit and the comparison below are skipped.
void ControllerWorker::PublishState(double now, bool force) {
  // Looked at once per slot, not after every sample: building the document costs more than one.
  if (!force && now - lastStateAt_ < 1.0 / options_.stateRate) {
    statePending_ = true;
    return;
  }
  statePending_ = false;
  // The slot is used up even when the document turns out unchanged, because building it is the
  // costly part.
  lastStateAt_ = now;
  std::string state = Dump(controller_.State());
  if (!force && state == lastState_ && now - statePublishedAt_ < kStateRefreshSeconds) return;
  lastState_ = std::move(state);
  statePublishedAt_ = now;
  // The broker drops a state nobody refreshes: a killed gateway's "available":true goes with it.
  mosquitto_property* expiry = nullptr;
  mosquitto_property_add_int32(&expiry, MQTT_PROP_MESSAGE_EXPIRY_INTERVAL, kStateExpirySeconds);
  mosquitto_publish_v5(gateway_.client_, nullptr, (base_ + "state").c_str(),
                       static_cast<int>(lastState_.size()), lastState_.data(), 1, true, expiry);
  mosquitto_property_free_all(&expiry);
}

void ControllerWorker::PublishDiscovery() {
  if (options_.discoveryPrefix.empty()) return;
  // Remembers which channels were announced, so that Run can tell when a request has changed them.
  discoveredChannels_ = controller_.Analog().channels;
  for (const DiscoveryMessage& message :
       DiscoveryMessages(options_.discoveryPrefix, options_.id, base_, discoveredChannels_)) {
    mosquitto_publish_v5(gateway_.client_, nullptr, message.topic.c_str(),
                         static_cast<int>(message.payload.size()), message.payload.data(), 1, true,
                         nullptr);
  }
}

// Runs one request on the worker's thread, without mutex_ held, and answers it in every case:
// expired, refused for the unknown direction, or executed.
void ControllerWorker::Run(const Pending& pending) {
  const Request& request = pending.request;
  // Zero stands for a request without an expiry.
  if (pending.expiresAt != 0 && Now() > pending.expiresAt) {
    Answer(pending.path, pending.responseTopic, pending.correlation,
           {.ok = false,
            .code = kCodeExpired,
            .message = "expired: not run, it waited longer than its message expiry (" +
                       std::to_string(pending.expirySeconds) + " s)"});
    return;
  }
  // One bit is written as the whole port: with the direction unknown the other outputs would be
  // taken as off and cleared.
  if (request.operation == Operation::kPortABitWrite && !portADirection_) {
    Answer(pending.path, pending.responseTopic, pending.correlation,
           AnswerFor({"direction",
                      "direction: port A's direction is not known to this gateway yet: send "
                      "set/porta/direction first, or start it with --porta-direction"}));
    return;
  }
  const struct Answer answer = controller_.Execute(request);
  // Kept only once the controller has accepted it. It permits later single-bit writes and is what
  // ControllerOpened writes back after a reconnect.
  if (request.operation == Operation::kPortADirection && answer.ok)
    portADirection_ = static_cast<int>(request.number);
  Answer(pending.path, pending.responseTopic, pending.correlation, answer);
  // The channel list decides which discovery entities exist, so they are published again, but not
  // when the request left the list as it was.
  if (request.operation == Operation::kAnalogChannels &&
      discoveredChannels_ != controller_.Analog().channels)
    PublishDiscovery();
}

void ControllerWorker::ControllerOpened() {
  // A controller powered up again has lost its direction register: the mask known goes back.
  if (!portADirection_) return;
  const struct Answer answer = controller_.Execute(
      Request{.operation = Operation::kPortADirection, .number = *portADirection_});
  if (!answer.ok)
    Log(LogLevel::kWarning,
        "port A's direction " + std::to_string(*portADirection_) + " not set: " + answer.message);
}

// The worker's thread. Each pass either runs one queued request or does the housekeeping: reopen,
// sample, poll, publish, sleep. mutex_ guards the queues and flags and is released around
// everything that talks to the controller or the broker, so callbacks can go on queuing.
void ControllerWorker::Loop() {
  toolcore::BackOff backOff;  // the tools' one reopen policy
  double reopenAt = 0;
  double analogDue = 0, portADue = 0, motorsDue = 0;
  // Closes the port and sets the time of the next try. Each call without a successful open in
  // between makes backOff wait longer.
  const auto lostController = [&](double now) {
    controller_.Close();
    portOpen_ = false;
    reopenAt = now + backOff.Next();
  };
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    // Requests go before polls, and stops before everything else: the choice is made anew for each
    // request, so a stop that arrives while a hundred others wait is the next to run.
    if (!stops_.empty() || !queue_.empty()) {
      std::deque<Pending>& line = stops_.empty() ? queue_ : stops_;
      Pending pending = std::move(line.front());
      line.pop_front();
      lock.unlock();
      Run(pending);
      if (portOpen_ && !controller_.Answering()) lostController(Now());
      lock.lock();
      continue;
    }
    // Read and cleared under the lock, so a Republish that comes during this pass sets it again
    // and is served in the next one.
    const bool republish = std::exchange(republish_, false);
    lock.unlock();

    double now = Now();
    if (republish) {
      PublishAvailability(true);
      PublishState(now, true);
      PublishDiscovery();
    }
    // reopenAt starts at 0, so the first pass opens the port at once. After an open, the direction
    // goes back before any poll, and the polls fall due immediately.
    if (!portOpen_ && now >= reopenAt) {
      portOpen_ = controller_.Open();
      if (portOpen_) ControllerOpened();
      // Opening may take a while; the times computed below need the present, not the start of the
      // pass.
      now = Now();
      if (portOpen_) {
        backOff.Reset();
        analogDue = portADue = now;
      } else {
        lostController(now);
      }
    }
    const AnalogSettings& analog = controller_.Analog();
    if (portOpen_ && !analog.channels.empty() && now >= analogDue) {
      const std::vector<AnalogSample> samples = controller_.SampleAnalog();
      unsentSamples_.insert(unsentSamples_.end(), samples.begin(), samples.end());
      // Steps from the due time, not from now, so small delays do not add up. The second term
      // limits the backlog to one second: due at 50.0 with a 1000 ms interval and now at 57.0, the
      // next is max(51.0, 56.0) = 56.0.
      analogDue = std::max(analogDue + analog.intervalMs / 1000.0, now - 1);
      now = Now();
      // While samples follow each other without a pause, this sends a burst every 20 ms; the flush
      // further down sends the rest as soon as there is time to spare.
      if (now - samplesSentAt_ >= kSampleBatchSeconds) FlushSamples(now);
    }
    // Answering() is asked again here because the sampling just above may have lost the
    // controller; a lost one is then closed once, after the polls.
    if (portOpen_ && controller_.Answering() && now >= portADue) {
      controller_.PollPortA();
      // An analog interval of 1000 ms gives one read per second; one of 50 ms gives a read every
      // 0.2 s.
      portADue = now + std::max(analog.intervalMs / 1000.0, kPortAPollSeconds);
    }
    if (portOpen_ && controller_.Answering() && controller_.AnyMotorMoving() && now >= motorsDue) {
      controller_.PollMovingMotors();
      motorsDue = now + kMotorPollSeconds;
    }
    if (portOpen_ && !controller_.Answering()) lostController(now);
    CheckProbes(now);
    PublishAvailability(false);
    PublishState(now, false);
    // Nothing more to sample right now, or the port is closed: waiting samples leave before the
    // thread sleeps, rather than after it.
    if (!unsentSamples_.empty() && !(portOpen_ && analogDue <= Now())) FlushSamples(Now());

    // Sleep until the next poll, the state's next slot, a request, or the stop.
    now = Now();
    // At most a second, so that the checks without a wake-up time of their own, such as the probes
    // and the state's refresh, run soon after they fall due.
    double wakeAt = now + 1;
    if (!portOpen_) wakeAt = std::min(wakeAt, reopenAt);
    if (portOpen_ && !analog.channels.empty()) wakeAt = std::min(wakeAt, analogDue);
    if (portOpen_) wakeAt = std::min(wakeAt, portADue);
    if (portOpen_ && controller_.AnyMotorMoving()) wakeAt = std::min(wakeAt, motorsDue);
    if (statePending_) wakeAt = std::min(wakeAt, lastStateAt_ + 1.0 / options_.stateRate);
    lock.lock();
    if (wakeAt > now) {
      // The condition is tested under the lock before sleeping, so a request queued during the
      // pass is seen at once and its notify is not missed.
      wake_.wait_for(lock, std::chrono::duration<double>(wakeAt - now),
                     [&] { return stopping_ || !stops_.empty() || !queue_.empty() || republish_; });
    }
  }
  // Requests still queued are answered, not dropped.
  std::deque<Pending> left = std::move(stops_);
  // Stops first, then the rest in order of arrival. stopping_ is already set, so HandleMessage
  // answers later requests itself and adds none here.
  left.insert(left.end(), std::make_move_iterator(queue_.begin()),
              std::make_move_iterator(queue_.end()));
  queue_.clear();
  lock.unlock();
  for (const Pending& pending : left) {
    Answer(pending.path, pending.responseTopic, pending.correlation,
           {.ok = false, .code = kCodeBusy, .message = "the gateway is stopping"});
  }
  // Comes before Close, while the port can still carry the stop commands, and before "offline" is
  // published.
  controller_.StopMovingMotors();
  // Taken over: the topics are the other gateway's now.
  if (!takenOver_.load()) {
    Publish("availability", "offline", 1, true);
    Publish("status", "offline", 1, true);
  }
  controller_.Close();
  Log("stopped: port closed");
}

void ControllerWorker::Start() {
  worker_ = std::thread([this] { Loop(); });
}

// Only asks: the worker finishes the request or poll in progress first. Join waits for it.
void ControllerWorker::AskToStop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
}

// Does nothing when the thread was not started or has been joined already.
void ControllerWorker::Join() {
  if (worker_.joinable()) worker_.join();
}

// ---- the broker session -------------------------------------------------------------------------

Gateway::Gateway(std::vector<Options> controllers, const std::vector<int32_t>& comNumbers)
    : options_(controllers.front()) {
  // With a single controller the log lines need no id in front. controllers must not be empty,
  // comNumbers needs an entry for each of them, and ids must differ, since byId_ holds one worker
  // per id.
  const bool several = controllers.size() > 1;
  for (size_t i = 0; i < controllers.size(); ++i) {
    workers_.push_back(std::make_unique<ControllerWorker>(*this, std::move(controllers[i]),
                                                          comNumbers[i], several));
    byId_[workers_.back()->Id()] = workers_.back().get();
  }
}

Gateway::~Gateway() {
  workers_.clear();  // their sessions first
  if (client_ != nullptr) mosquitto_destroy(client_);
}

// The settings shared by the main session and each worker's extra ones. It must run before
// Connect, because they take effect when the connection is made.
bool Gateway::SetUpClient(struct mosquitto* client, std::string* error) {
  mosquitto_int_option(client, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Requests and answers are small: without this, Nagle and delayed ACKs add 40 ms each way.
  mosquitto_int_option(client, MOSQ_OPT_TCP_NODELAY, 1);
  if (!options_.user.empty() &&
      mosquitto_username_pw_set(client, options_.user.c_str(),
                                options_.hasPassword ? options_.password.c_str() : nullptr) !=
          MOSQ_ERR_SUCCESS) {
    *error = "cannot set the user name";
    return false;
  }
  if (options_.broker.tls) {
    const char* caFile = options_.caFile.empty() ? nullptr : options_.caFile.c_str();
    // Without a CA file the system's certificate directory is used; exactly one of the two is
    // given.
    const char* caPath = caFile == nullptr ? "/etc/ssl/certs" : nullptr;
    if (mosquitto_tls_set(client, caFile, caPath, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      *error = "cannot use the CA " + (caFile ? options_.caFile : std::string(caPath));
      return false;
    }
  }
  // Waits between reconnects grow from 1 s up to 30 s.
  mosquitto_reconnect_delay_set(client, 1, 30, true);
  return true;
}

// Returns false only when the network thread cannot start. A broker that cannot be reached is
// logged and tried again, so the gateway may be started before its broker.
bool Gateway::Connect(struct mosquitto* client, std::string* error) {
  // A broker that is not there yet is retried by the network thread, like a lost connection.
  const int rc =
      mosquitto_connect_bind_v5(client, options_.broker.host.c_str(), options_.broker.port,
                                options_.keepAliveSeconds, nullptr, nullptr);
  if (rc == MOSQ_ERR_TLS) {
    Log(LogLevel::kError,
        "no TLS connection to the broker (" + std::string(mosquitto_strerror(rc)) + "), retrying");
  } else if (rc != MOSQ_ERR_SUCCESS) {
    Log(std::string("broker not reached yet (") + mosquitto_strerror(rc) + "), retrying");
  }
  if (mosquitto_loop_start(client) != MOSQ_ERR_SUCCESS) {
    *error = "cannot start the MQTT network thread";
    return false;
  }
  return true;
}

bool Gateway::Start(std::string* error) {
  char instance[17];
  std::random_device random;
  // Two 32-bit numbers of eight hex digits each, plus the terminating zero: the 17 bytes of the
  // buffer.
  std::snprintf(instance, sizeof instance, "%08x%08x", random(), random());
  instance_ = instance;
  // The main session is named after the first controller: a second gateway started for it takes
  // the session over, and this one ends.
  ControllerWorker& first = *workers_.front();
  client_ = mosquitto_new(("kel900-mqtt-" + first.Id()).c_str(), true, this);
  if (client_ == nullptr) {
    *error = "cannot create the MQTT client";
    return false;
  }
  if (!SetUpClient(client_, error)) return false;
  mosquitto_log_callback_set(client_, OnLog);
  mosquitto_connect_v5_callback_set(client_, OnConnect);
  mosquitto_disconnect_v5_callback_set(client_, OnDisconnect);
  if (mosquitto_will_set_v5(client_, (first.Base() + "status").c_str(), 7, "offline", 1, true,
                            nullptr) != MOSQ_ERR_SUCCESS) {
    *error = "cannot set the last will";
    return false;
  }
  mosquitto_subscribe_v5_callback_set(client_, OnSubscribe);
  mosquitto_publish_v5_callback_set(client_, OnPublish);
  mosquitto_message_v5_callback_set(client_, OnMessage);
  // All sessions are set up before the first connects: a network thread may use the callbacks as
  // soon as it runs.
  for (const auto& worker : workers_)
    if (!worker->SetUpSessions(error)) return false;
  for (const auto& worker : workers_) {
    for (struct mosquitto* client : {worker->willClient_, worker->statusClient_})
      if (client != nullptr && !Connect(client, error)) return false;
  }
  if (!Connect(client_, error)) return false;
  // Last, because Loop publishes through client_. Requests and republish flags that callbacks have
  // left by now are waiting in the queues and are taken up in the first pass.
  for (const auto& worker : workers_) worker->Start();
  return true;
}

void Gateway::Stop() {
  stopping_.store(true);
  // Every controller at once: each stops its own motors, however slow the others are.
  for (const auto& worker : workers_) worker->AskToStop();
  for (const auto& worker : workers_) worker->Join();
  // The workers have said offline; give the broker a moment to take it before the normal
  // disconnect (which sends no will).
  if (ending_.load() != Ending::kTakenOver)
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  // Disconnected only after the workers have joined, since their last answers and "offline"
  // messages go through client_.
  std::vector<struct mosquitto*> clients{client_};
  for (const auto& worker : workers_)
    clients.push_back(worker->willClient_), clients.push_back(worker->statusClient_);
  for (struct mosquitto* client : clients) {
    if (client == nullptr) continue;
    mosquitto_disconnect_v5(client, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
    // Without force this waits for the network thread to finish, which it does because the
    // disconnect was asked for just above.
    mosquitto_loop_stop(client, false);
  }
}

// Only the first reason is kept and logged; later calls from any thread change nothing. It does
// not stop anything itself, it records in ending_ that the gateway is to end.
void Gateway::End(Ending ending, const std::string& why) {
  Ending none = Ending::kNone;
  if (!ending_.compare_exchange_strong(none, ending)) return;
  Log(LogLevel::kError, why);
}

// Reached from OnStatus for any controller, or from OnDisconnect when the broker reports the main
// session as taken over. The flag keeps this worker from publishing "offline" over the new
// gateway's "online" when it stops.
void Gateway::TakenOver(ControllerWorker& worker) {
  worker.takenOver_.store(true);
  End(Ending::kTakenOver, "another gateway connected with this one's id (" + worker.Id() +
                              ", client id kel900-mqtt-" + worker.Id() +
                              "): ending, so that the two do not take the connection from each "
                              "other; give each gateway its own --id");
  // No reconnect meanwhile: it would take the session back from the other gateway.
  if (&worker == workers_.front().get())
    mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
}

void Gateway::OnConnect(struct mosquitto* client, void* self, int rc, int,
                        const mosquitto_property*) {
  auto* gateway = static_cast<Gateway*>(self);
  if (rc != 0) {
    Log(LogLevel::kError,
        std::string("the broker refused the connection: ") + mosquitto_reason_string(rc));
    // Other refusals, such as a busy server, may pass, so libmosquitto goes on trying; wrong
    // credentials would be refused again.
    if (rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED)
      gateway->End(Ending::kNotAccepted, "giving up: the broker does not accept our credentials");
    return;
  }
  Log("connected to the broker");
  {
    std::lock_guard<std::mutex> lock(gateway->answersMutex_);
    gateway->answersInFlight_.clear();  // a new session: the old mids will not be acknowledged
  }
  // Every controller's set/# and get/# in one SUBSCRIBE; retain-as-published shows a retained
  // request as retained even when it arrives live.
  std::vector<std::string> topics;
  // The order, worker by worker and set/ before get/, is the order of the reason codes that
  // OnSubscribe receives.
  for (const auto& worker : gateway->workers_) {
    for (const char* family : kFamilies) topics.push_back(worker->Base() + family + "#");
  }
  // libmosquitto wants an array of char pointers. They point into topics, so topics must not
  // change until the call returns.
  std::vector<char*> names;
  names.reserve(topics.size());
  for (std::string& topic : topics) names.push_back(topic.data());
  int mid = 0;
  if (mosquitto_subscribe_multiple(client, &mid, static_cast<int>(names.size()), names.data(), 1,
                                   MQTT_SUB_OPT_RETAIN_AS_PUBLISHED, nullptr) == MOSQ_ERR_SUCCESS)
    gateway->subscribeMid_.store(mid);
  // The instance goes with every "online", so that another gateway with the same id learns of this
  // one and ends.
  mosquitto_property* mark = nullptr;
  mosquitto_property_add_string_pair(&mark, MQTT_PROP_USER_PROPERTY, kInstanceProperty,
                                     gateway->instance_.c_str());
  for (const auto& worker : gateway->workers_) {
    mosquitto_publish_v5(client, nullptr, (worker->Base() + "status").c_str(), 6, "online", 1, true,
                         mark);
    worker->Republish();
  }
  mosquitto_property_free_all(&mark);
}

// Every drop is only logged, since the network thread reconnects by itself, except a takeover:
// reconnecting then would throw the other gateway out, which would come back in turn.
void Gateway::OnDisconnect(struct mosquitto*, void* self, int rc, const mosquitto_property*) {
  auto* gateway = static_cast<Gateway*>(self);
  if (rc == MQTT_RC_SESSION_TAKEN_OVER) {
    gateway->TakenOver(*gateway->workers_.front());
    return;
  }
  // rc is the reason code of the broker's DISCONNECT, or libmosquitto's own error code.
  if (!gateway->stopping_.load())
    Log(LogLevel::kWarning,
        std::string("lost the broker (") +
            (rc >= 0x80 ? mosquitto_reason_string(rc) : mosquitto_strerror(rc)) + ", " +
            std::to_string(rc) + "), reconnecting");
}

// Goes through one reason code per topic filter. A single refusal ends the gateway; when all are
// granted, the probes test whether messages really arrive. SUBACKs for other subscriptions are
// ignored by their mid.
void Gateway::OnSubscribe(struct mosquitto*, void* self, int mid, int count, const int* codes,
                          const mosquitto_property*) {
  auto* gateway = static_cast<Gateway*>(self);
  if (mid != gateway->subscribeMid_.load()) return;
  const size_t families = std::size(kFamilies);
  for (int i = 0; i < count && static_cast<size_t>(i) < gateway->workers_.size() * families; ++i) {
    if (codes[i] < 0x80) continue;
    // With two families, code 3 belongs to the second worker (3 / 2 = 1) and its get/# (3 % 2 =
    // 1).
    const std::string& base = gateway->workers_[i / families]->Base();
    std::string why = "the broker refused the subscription to " + base;
    why += kFamilies[i % families];
    why += "# (";
    why += mosquitto_reason_string(codes[i]);
    why += "): no request could reach this gateway; its user needs read access to " + base;
    why += "set/# and get/#";
    gateway->End(Ending::kNotAccepted, why);
    return;
  }
  for (const auto& worker : gateway->workers_) worker->SendProbes();
}

// Sorts the acknowledgements of the main session: an answer's mid is found in answersInFlight_ and
// removed, anything else is offered to the workers as a possible probe.
void Gateway::OnPublish(struct mosquitto*, void* self, int mid, int reason,
                        const mosquitto_property*) {
  auto* gateway = static_cast<Gateway*>(self);
  {
    // An answer the broker will not take is lost to its requester: say so, and why.
    std::lock_guard<std::mutex> lock(gateway->answersMutex_);
    const auto answer = gateway->answersInFlight_.find(mid);
    if (answer != gateway->answersInFlight_.end()) {
      if (reason >= 0x80)
        Log(LogLevel::kWarning, "the broker refused the answer on " + Shown(answer->second) + " (" +
                                    mosquitto_reason_string(reason) +
                                    "): the gateway's user may not publish there");
      gateway->answersInFlight_.erase(answer);
      return;
    }
  }
  for (const auto& worker : gateway->workers_) worker->NoteProbePublished(mid, reason);
}

void Gateway::OnLog(struct mosquitto*, void* self, int level, const char* text) {
  static_cast<Gateway*>(self)->LogLine(level, text);
}

// Shared by the log callbacks of all sessions. Only errors and warnings pass; libmosquitto's
// chatter about packets is dropped.
void Gateway::LogLine(int level, const char* text) {
  if ((level & (MOSQ_LOG_ERR | MOSQ_LOG_WARNING)) == 0 || text == nullptr) return;
  const std::string line = text;
  Log(level & MOSQ_LOG_ERR ? LogLevel::kError : LogLevel::kWarning, "MQTT: " + Shown(line));
  // A certificate that does not check out will not on the next try either.
  if (line.find("certificate") != std::string::npos)
    End(Ending::kNotAccepted,
        "giving up: the broker's TLS certificate is not accepted (check --ca and the host name in "
        "--broker)");
}

void Gateway::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message,
                        const mosquitto_property* properties) {
  // Runs on libmosquitto's thread: nothing may escape into it.
  try {
    auto* gateway = static_cast<Gateway*>(self);
    if (message->topic == nullptr) return;
    const std::string topic = message->topic;
    // kel900/<id>/...: the id picks the controller.
    constexpr std::string_view kRoot = "kel900/";
    // For kel900/lab1/set/x the root is 7 characters long and the next slash is at 11, so the id
    // is the 4 characters from 7 on: lab1.
    if (topic.rfind(kRoot, 0) != 0) return;
    const size_t slash = topic.find('/', kRoot.size());
    if (slash == std::string::npos) return;
    const auto worker =
        gateway->byId_.find(std::string_view(topic).substr(kRoot.size(), slash - kRoot.size()));
    // An id this gateway does not serve is dropped without an answer.
    if (worker == gateway->byId_.end()) return;
    worker->second->HandleMessage(topic, message, properties);
  } catch (const std::exception& error) {
    Log(LogLevel::kError, std::string("a message could not be handled: ") + error.what());
  }
}

// Sends an answer to the requester's topic or, failing that, to reply/. Both the network thread
// and the workers call it, so answersMutex_ guards the table of answers not yet acknowledged.
void Gateway::PublishAnswer(const std::string& responseTopic, const std::string& replyTopic,
                            const std::string& payload, const std::string& correlation) {
  mosquitto_property* properties = nullptr;
  // The mark by which HandleMessage recognises an answer that is sent back to a request topic.
  mosquitto_property_add_string_pair(&properties, MQTT_PROP_USER_PROPERTY, kAnswerProperty, "1");
  if (!correlation.empty())
    mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                  static_cast<uint16_t>(correlation.size()));
  // Held until the answer's mid is noted: its PUBACK may come on the network thread at once.
  std::lock_guard<std::mutex> lock(answersMutex_);
  const auto publish = [&](const std::string& topic) {
    int mid = 0;
    const int rc =
        mosquitto_publish_v5(client_, &mid, topic.c_str(), static_cast<int>(payload.size()),
                             payload.data(), 1, false, properties);
    // Beyond the limit the answer is still sent, but a refusal by the broker would not be logged.
    // This bounds the table while acknowledgements stay away.
    if (rc == MOSQ_ERR_SUCCESS && answersInFlight_.size() < kQueueLimit)
      answersInFlight_[mid] = topic;
    return rc;
  };
  // MOSQ_ERR_INVAL stands in for a missing response topic, so that both cases take the same way to
  // reply/. Other errors are not tried again there.
  const int rc = responseTopic.empty() ? MOSQ_ERR_INVAL : publish(responseTopic);
  // Without a response topic, or one libmosquitto cannot publish to, the answer goes to reply/.
  if (rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8) publish(replyTopic);
  mosquitto_property_free_all(&properties);
}

}  // namespace mqtt_gateway
