// SPDX-License-Identifier: MIT
#include "gateway.h"

#include <mosquitto.h>
#include <mqtt_protocol.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>

#include "discovery.h"

namespace mqtt_gateway {
namespace {

// Connects the broker and the controller through two threads. The network callbacks turn messages
// into Pending entries, answer refused ones at once and hand the rest over in queue_; Loop
// executes them in arrival order, runs the polls that are due and publishes the results. mutex_
// guards queue_, stopping_ and republish_, while the poll and publish bookkeeping belongs to the
// worker and needs no lock. After a successful Start, Stop must run before destruction, because it
// joins the worker.
constexpr size_t kQueueLimit = 1000;
constexpr double kFirstBackOff = 0.5, kLongestBackOff = 10;
constexpr double kPortAPollSeconds = 0.2, kMotorPollSeconds = 0.1;
// Back-to-back samples go out in bursts: libmosquitto's network thread wakes once per burst instead
// of once per sample, which left the controller less of the CPU.
constexpr double kSampleBatchSeconds = 0.02;

// Seconds on the monotonic clock, so setting the system time moves no deadline. Values only make
// sense compared with each other.
double Now() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Log(const std::string& line) { std::fprintf(stderr, "kel900-mqtt: %s\n", line.c_str()); }

}  // namespace

// The parameter is moved from first, so everything after reads options_. That relies on options_
// being declared before base_ and controller_ in the class.
Gateway::Gateway(Options options, int32_t comNumber)
    : options_(std::move(options)),
      base_("kel900/" + options_.id + "/"),
      controller_(comNumber, options_.baud) {
  controller_.Analog().resolution = options_.resolution;
  controller_.Analog().channels = options_.channels;
  controller_.Analog().intervalMs = options_.intervalMs;
}

// Also cleans up after a Start that failed halfway, where client_ exists but no worker was
// started.
Gateway::~Gateway() {
  if (client_ != nullptr) mosquitto_destroy(client_);
}

// The will, credentials and TLS have to be set before connecting, and the callbacks before the
// network thread runs, or the first connection would miss them. The worker starts last, so a false
// return leaves no worker to join.
bool Gateway::Start(std::string* error) {
  client_ = mosquitto_new(("kel900-mqtt-" + options_.id).c_str(), true, this);
  if (client_ == nullptr) {
    *error = "cannot create the MQTT client";
    return false;
  }
  mosquitto_int_option(client_, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V5);
  // Requests and answers are small: without this, Nagle and delayed ACKs add 40 ms each way.
  mosquitto_int_option(client_, MOSQ_OPT_TCP_NODELAY, 1);
  const std::string status = base_ + "status";
  // 7 is the length of "offline". The broker publishes this retained message itself if the
  // connection drops without a normal disconnect.
  if (mosquitto_will_set_v5(client_, status.c_str(), 7, "offline", 1, true, nullptr) !=
      MOSQ_ERR_SUCCESS) {
    *error = "cannot set the last will";
    return false;
  }
  if (!options_.user.empty() &&
      mosquitto_username_pw_set(client_, options_.user.c_str(),
                                options_.hasPassword ? options_.password.c_str() : nullptr) !=
          MOSQ_ERR_SUCCESS) {
    *error = "cannot set the user name";
    return false;
  }
  if (options_.broker.tls) {
    const char* caFile = options_.caFile.empty() ? nullptr : options_.caFile.c_str();
    // Exactly one of the two is non-null: the given CA file, or else the system certificate
    // directory.
    const char* caPath = caFile == nullptr ? "/etc/ssl/certs" : nullptr;
    if (mosquitto_tls_set(client_, caFile, caPath, nullptr, nullptr, nullptr) != MOSQ_ERR_SUCCESS) {
      *error = "cannot use the CA " + (caFile ? options_.caFile : std::string(caPath));
      return false;
    }
  }
  mosquitto_reconnect_delay_set(client_, 1, 30, true);
  mosquitto_connect_v5_callback_set(client_, OnConnect);
  mosquitto_disconnect_v5_callback_set(client_, OnDisconnect);
  mosquitto_message_v5_callback_set(client_, OnMessage);
  // A broker that is not there yet is retried by the network thread, like a lost connection.
  const int rc =
      mosquitto_connect_bind_v5(client_, options_.broker.host.c_str(), options_.broker.port,
                                options_.keepAliveSeconds, nullptr, nullptr);
  if (rc != MOSQ_ERR_SUCCESS)
    Log(std::string("broker not reached yet (") + mosquitto_strerror(rc) + "), retrying");
  if (mosquitto_loop_start(client_) != MOSQ_ERR_SUCCESS) {
    *error = "cannot start the MQTT network thread";
    return false;
  }
  worker_ = std::thread([this] { Loop(); });
  return true;
}

// The order matters: the worker is joined while the network thread still runs, so its last answers
// and offline messages can go out. The disconnect comes before mosquitto_loop_stop, which without
// force waits for the network thread to end by itself.
void Gateway::Stop() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (worker_.joinable()) worker_.join();
  // The worker has said offline; give the broker a moment to take it before the normal disconnect
  // (which sends no will).
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  mosquitto_disconnect_v5(client_, MQTT_RC_NORMAL_DISCONNECTION, nullptr);
  mosquitto_loop_stop(client_, false);
}

// Runs on each connect, not just the first: the client uses a clean session, so the subscriptions
// must be made again. Retained topics are left to the worker through republish_, since the state
// behind them is the worker's.
void Gateway::OnConnect(struct mosquitto* client, void* self, int rc, int,
                        const mosquitto_property*) {
  auto* gateway = static_cast<Gateway*>(self);
  if (rc != 0) {
    Log(std::string("the broker refused the connection: ") + mosquitto_reason_string(rc));
    // Just these two reasons set refused_, which main polls in order to give up. After other
    // refusals the network thread keeps trying.
    if (rc == MQTT_RC_BAD_USERNAME_OR_PASSWORD || rc == MQTT_RC_NOT_AUTHORIZED) {
      gateway->refused_.store(true);
    }
    return;
  }
  Log("connected to the broker");
  for (const char* family : {"set/#", "get/#"}) {
    mosquitto_subscribe_v5(client, nullptr, (gateway->base_ + family).c_str(), 1, 0, nullptr);
  }
  mosquitto_publish_v5(client, nullptr, (gateway->base_ + "status").c_str(), 6, "online", 1, true,
                       nullptr);
  {
    std::lock_guard<std::mutex> lock(gateway->mutex_);
    gateway->republish_ = true;
  }
  gateway->wake_.notify_all();
}

void Gateway::OnDisconnect(struct mosquitto*, void* self, int rc, const mosquitto_property*) {
  auto* gateway = static_cast<Gateway*>(self);
  std::lock_guard<std::mutex> lock(gateway->mutex_);
  if (!gateway->stopping_)
    Log(std::string("lost the broker (") + mosquitto_reason_string(rc) + "), reconnecting");
}

void Gateway::OnMessage(struct mosquitto*, void* self, const struct mosquitto_message* message,
                        const mosquitto_property* properties) {
  // Runs on libmosquitto's thread: nothing may escape into it.
  try {
    static_cast<Gateway*>(self)->HandleMessage(message, properties);
  } catch (const std::exception& error) {
    Log(std::string("a message could not be handled: ") + error.what());
  }
}

// Cuts the base off the topic: kel900/lab/set/porta/bit/3 becomes path set/porta/bit/3, which is
// parsed here and also names the reply topic. The MQTT 5 response topic and correlation data are
// copied into Pending, as the answer may be sent long after this callback returns.
void Gateway::HandleMessage(const struct mosquitto_message* message,
                            const mosquitto_property* properties) {
  if (message->topic == nullptr) return;
  const std::string topic = message->topic;
  if (topic.rfind(base_, 0) != 0) return;
  Pending pending;
  pending.path = topic.substr(base_.size());
  char* responseTopic = nullptr;
  // The library allocates the string it hands out, so it is freed here once copied; the
  // correlation data below works the same way.
  if (mosquitto_property_read_string(properties, MQTT_PROP_RESPONSE_TOPIC, &responseTopic, false) !=
      nullptr) {
    pending.responseTopic = responseTopic;
    std::free(responseTopic);
  }
  void* correlation = nullptr;
  uint16_t correlationLength = 0;
  if (mosquitto_property_read_binary(properties, MQTT_PROP_CORRELATION_DATA, &correlation,
                                     &correlationLength, false) != nullptr) {
    pending.correlation.assign(static_cast<const char*>(correlation), correlationLength);
    std::free(correlation);
  }
  const std::string_view payload(static_cast<const char*>(message->payload),
                                 message->payload == nullptr ? 0 : message->payloadlen);
  Parsed parsed = ParseRequest(pending.path, payload);
  // A refused request never reaches the queue, so its answer can overtake those of valid requests
  // sent earlier.
  if (const auto* refusal = std::get_if<Refusal>(&parsed)) {
    Answer(pending.path, pending.responseTopic, pending.correlation, AnswerFor(*refusal));
    return;
  }
  pending.request = std::get<Request>(std::move(parsed));
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // With 1000 requests waiting the next one is turned away as busy. Testing stopping_ under the
    // same lock means nothing is queued after the worker has taken the leftovers.
    if (queue_.size() < kQueueLimit && !stopping_) {
      queue_.push_back(std::move(pending));
      wake_.notify_all();
      return;
    }
  }
  Answer(
      pending.path, pending.responseTopic, pending.correlation,
      {.ok = false, .code = kCodeBusy, .message = "the gateway is busy: too many requests queued"});
}

// Called from both threads, so it must not touch worker-only fields. The parameter says struct
// Answer because the method's own name hides the type.
void Gateway::Answer(const std::string& path, const std::string& responseTopic,
                     const std::string& correlation, const struct Answer& answer) {
  const std::string payload = Dump(ToJson(answer));
  if (options_.verbose) Log(path + " -> " + payload);
  if (!responseTopic.empty()) {
    mosquitto_property* properties = nullptr;
    if (!correlation.empty())
      mosquitto_property_add_binary(&properties, MQTT_PROP_CORRELATION_DATA, correlation.data(),
                                    static_cast<uint16_t>(correlation.size()));
    const int rc = mosquitto_publish_v5(client_, nullptr, responseTopic.c_str(),
                                        static_cast<int>(payload.size()), payload.data(), 1, false,
                                        properties);
    // Publishing does not take over the property list, so it is freed whatever the result.
    mosquitto_property_free_all(&properties);
    // A response topic we cannot publish to (a wildcard in it) gets the answer on reply/ instead.
    if (rc != MOSQ_ERR_INVAL && rc != MOSQ_ERR_MALFORMED_UTF8) return;
  }
  Publish("reply/" + path, payload, 1, false);
}

void Gateway::Publish(const std::string& suffix, const std::string& payload, int qos, bool retain) {
  mosquitto_publish_v5(client_, nullptr, (base_ + suffix).c_str(), static_cast<int>(payload.size()),
                       payload.data(), qos, retain, nullptr);
}

// Samples go out in the order taken, at QoS 0 and not retained.
void Gateway::FlushSamples(double now) {
  for (const AnalogSample& sample : unsentSamples_)
    Publish("analog/" + std::to_string(sample.channel), std::to_string(sample.value), 0, false);
  unsentSamples_.clear();
  samplesSentAt_ = now;
}

// publishedAvailability_ starts at -1, so the first call always publishes. Force repeats the value
// after a reconnect without logging a change.
void Gateway::PublishAvailability(bool force) {
  const int available = portOpen_ && controller_.Answering() ? 1 : 0;
  if (!force && available == publishedAvailability_) return;
  if (available != publishedAvailability_)
    Log(available ? "the controller answers" : "the controller does not answer");
  publishedAvailability_ = available;
  Publish("availability", available ? "online" : "offline", 1, true);
}

void Gateway::PublishState(double now, bool force) {
  // Looked at once per slot, not after every sample: building the document costs more than one.
  if (!force && now - lastStateAt_ < 1.0 / options_.stateRate) {
    statePending_ = true;
    return;
  }
  statePending_ = false;
  lastStateAt_ = now;
  std::string state = Dump(controller_.State());
  if (!force && state == lastState_) return;
  lastState_ = std::move(state);
  Publish("state", lastState_, 1, true);
}

// Remembers the announced channels so that Loop can tell when a request changed them. Publishing
// an empty payload as retained makes the broker drop the config it held.
void Gateway::PublishDiscovery() {
  if (options_.discoveryPrefix.empty()) return;
  discoveredChannels_ = controller_.Analog().channels;
  for (const DiscoveryMessage& message :
       DiscoveryMessages(options_.discoveryPrefix, options_.id, base_, discoveredChannels_)) {
    mosquitto_publish_v5(client_, nullptr, message.topic.c_str(),
                         static_cast<int>(message.payload.size()), message.payload.data(), 1, true,
                         nullptr);
  }
}

void Gateway::Loop() {
  double backOff = kFirstBackOff, reopenAt = 0;
  double analogDue = 0, portADue = 0, motorsDue = 0;
  // Successive failures wait 0.5, 1, 2, 4, 8 and then 10 s; a successful open resets the wait to
  // 0.5.
  const auto lostController = [&](double now) {
    controller_.Close();
    portOpen_ = false;
    reopenAt = now + backOff;
    backOff = std::min(backOff * 2, kLongestBackOff);
  };
  // The lock is held whenever the loop condition and the queue are tested, and released around
  // controller calls and publishing, so a slow call does not block the network thread.
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stopping_) {
    if (!queue_.empty()) {
      Pending pending = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      const struct Answer answer = controller_.Execute(pending.request);
      Answer(pending.path, pending.responseTopic, pending.correlation, answer);
      if (pending.request.operation == Operation::kAnalogChannels &&
          discoveredChannels_ != controller_.Analog().channels)
        PublishDiscovery();
      if (portOpen_ && !controller_.Answering()) lostController(Now());
      lock.lock();
      continue;
    }
    const bool republish = std::exchange(republish_, false);
    lock.unlock();

    double now = Now();
    if (republish) {
      PublishAvailability(true);
      PublishState(now, true);
      PublishDiscovery();
    }
    if (!portOpen_ && now >= reopenAt) {
      portOpen_ = controller_.Open();
      now = Now();
      if (portOpen_) {
        backOff = kFirstBackOff;
        // Deadlines from before the outage are dropped, so polling starts afresh instead of
        // catching up on missed rounds.
        analogDue = portADue = now;
      } else {
        lostController(now);
      }
    }
    const AnalogSettings& analog = controller_.Analog();
    if (portOpen_ && !analog.channels.empty() && now >= analogDue) {
      const std::vector<AnalogSample> samples = controller_.SampleAnalog();
      unsentSamples_.insert(unsentSamples_.end(), samples.begin(), samples.end());
      // Counting from the old deadline keeps the rate steady: at 1000 ms, a round due at 100.0 but
      // run at 100.3 is followed by one due at 101.0. The now - 1 limit keeps a long stall from
      // causing more than a second's worth of catch-up rounds.
      analogDue = std::max(analogDue + analog.intervalMs / 1000.0, now - 1);
      now = Now();
      if (now - samplesSentAt_ >= kSampleBatchSeconds) FlushSamples(now);
    }
    // Answering is asked again before each poll because the one before may have just failed; the
    // rest are then skipped and the port is closed below.
    if (portOpen_ && controller_.Answering() && now >= portADue) {
      controller_.PollPortA();
      portADue = now + std::max(analog.intervalMs / 1000.0, kPortAPollSeconds);
    }
    if (portOpen_ && controller_.Answering() && controller_.AnyMotorMoving() && now >= motorsDue) {
      controller_.PollMovingMotors();
      motorsDue = now + kMotorPollSeconds;
    }
    if (portOpen_ && !controller_.Answering()) lostController(now);
    PublishAvailability(false);
    PublishState(now, false);
    // While another round is already due, samples wait for the 20 ms batch; otherwise they go now,
    // before the worker sleeps.
    if (!unsentSamples_.empty() && !(portOpen_ && analogDue <= Now())) FlushSamples(Now());

    // Sleep until the next poll, the state's next slot, a request, or the stop.
    now = Now();
    double wakeAt = now + 1;
    if (!portOpen_) wakeAt = std::min(wakeAt, reopenAt);
    if (portOpen_ && !analog.channels.empty()) wakeAt = std::min(wakeAt, analogDue);
    if (portOpen_) wakeAt = std::min(wakeAt, portADue);
    if (portOpen_ && controller_.AnyMotorMoving()) wakeAt = std::min(wakeAt, motorsDue);
    if (statePending_) wakeAt = std::min(wakeAt, lastStateAt_ + 1.0 / options_.stateRate);
    lock.lock();
    if (wakeAt > now) {
      // The predicate is tested under the lock before sleeping, so a request or stop that came in
      // while it was released is not missed.
      wake_.wait_for(lock, std::chrono::duration<double>(wakeAt - now),
                     [&] { return stopping_ || !queue_.empty() || republish_; });
    }
  }
  // Requests still queued are answered, not dropped.
  std::deque<Pending> left;
  // Swapped out under the lock and answered without it. stopping_ is already set, so the queue
  // stays empty from here on.
  left.swap(queue_);
  lock.unlock();
  for (const Pending& pending : left) {
    Answer(pending.path, pending.responseTopic, pending.correlation,
           {.ok = false, .code = kCodeBusy, .message = "the gateway is stopping"});
  }
  // Motors are stopped while the port is still open; after Close the command could not be sent.
  controller_.StopMovingMotors();
  Publish("availability", "offline", 1, true);
  Publish("status", "offline", 1, true);
  controller_.Close();
  Log("stopped: port closed");
}

}  // namespace mqtt_gateway
