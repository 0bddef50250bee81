// SPDX-License-Identifier: MIT
// A running panel in this process: the simulator on a pty as COM7, the library opened by the
// panel's worker, and the HTTP server on a free loopback port. Each test talks to it over HTTP.
#pragma once

#include <stdlib.h>

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "controller.h"
#include "event_hub.h"
#include "kel900.h"
#include "kelsim/simulator.h"
#include "panel_server.h"
#include "worker.h"

namespace panel_test {

using nlohmann::json;

struct Reply {
  int status = 0;
  json body;
};

class PanelFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sim.Start());
    setenv("KEL900_COM7", sim.DevicePath().c_str(), 1);
    worker.Start();
    const json opened =
        worker.Submit([](panel::Controller& c) { return c.Connect("simulator", 9600, false); })
            ->get();
    ASSERT_EQ(opened["ok"], true) << opened;
    std::string error;
    ASSERT_TRUE(server.Bind("127.0.0.1", 0, error)) << error;
    serverThread = std::thread([this] { server.Run(); });
    client = NewClient();
    sim.ClearLog();
  }

  void TearDown() override {
    hub.Close();
    server.Stop();
    if (serverThread.joinable()) serverThread.join();
    worker.Submit([](panel::Controller&) { return json{{"closed", PortClose()}}; })->get();
    worker.Stop();
  }

  std::string Host() const { return "127.0.0.1:" + std::to_string(server.Port()); }

  // A client that sends the token as a bearer header.
  std::unique_ptr<httplib::Client> NewClient() const {
    auto c = std::make_unique<httplib::Client>("127.0.0.1", server.Port());
    c->set_default_headers({{"Authorization", "Bearer " + server.Guard().Token()}});
    c->set_read_timeout(std::chrono::seconds(40));
    return c;
  }

  Reply Post(const std::string& path, const std::string& body) {
    auto r = client->Post(path, body, "application/json");
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }
  Reply Post(const std::string& path, const json& body = json::object()) {
    return Post(path, body.dump());
  }

  Reply Get(const std::string& path) {
    auto r = client->Get(path);
    if (!r) return {};
    return {r->status, json::parse(r->body, nullptr, false)};
  }

  // Polls GET /api/state until `done` holds (or 10 s pass); the last state.
  json StateWhen(const std::function<bool(const json&)>& done) {
    json state;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    do {
      state = Get("/api/state").body;
      if (done(state)) return state;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < deadline);
    return state;
  }

  kelsim::Simulator sim;
  panel::Controller controller{panel::Connection{"simulator", 7, 9600, true}};
  panel::EventHub hub;
  panel::Worker worker{controller, hub};
  panel::PanelServer server{worker, hub, panel::NewToken()};
  std::thread serverThread;
  std::unique_ptr<httplib::Client> client;
};

// Reads the event stream on its own connection until `enough` says so (or the timeout passes).
class StreamReader {
 public:
  StreamReader(std::unique_ptr<httplib::Client> client,
               std::function<bool(const std::string&)> enough)
      : client_(std::move(client)), enough_(std::move(enough)) {
    thread_ = std::thread([this] {
      client_->Get("/api/events", [this](const char* data, size_t size) {
        std::lock_guard<std::mutex> lock(mutex_);
        text_.append(data, size);
        done_ = enough_(text_);
        changed_.notify_all();
        return !done_;
      });
      std::lock_guard<std::mutex> lock(mutex_);
      ended_ = true;
      changed_.notify_all();
    });
  }
  ~StreamReader() {
    client_->stop();
    thread_.join();
  }
  // The stream's text once `enough` held; what came so far if it never did.
  std::string Wait(std::chrono::seconds timeout = std::chrono::seconds(10)) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, timeout, [this] { return done_ || ended_; });
    return text_;
  }

 private:
  std::unique_ptr<httplib::Client> client_;
  std::function<bool(const std::string&)> enough_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
  bool done_ = false, ended_ = false;
  std::thread thread_;
};

// The data lines of every `event` in a stream's text.
inline std::vector<json> EventsNamed(const std::string& text, const std::string& event) {
  std::vector<json> found;
  const std::string head = "event: " + event + "\ndata: ";
  for (size_t at = text.find(head); at != std::string::npos; at = text.find(head, at + 1)) {
    const size_t begin = at + head.size();
    const size_t end = text.find("\n\n", begin);
    if (end == std::string::npos) break;
    found.push_back(json::parse(text.substr(begin, end - begin), nullptr, false));
  }
  return found;
}

}  // namespace panel_test
