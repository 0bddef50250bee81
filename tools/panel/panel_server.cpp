// SPDX-License-Identifier: MIT
#include "panel_server.h"

#include <array>
#include <cstring>

#include "request_body.h"
#include "web_assets.h"

namespace panel {

namespace {

constexpr size_t kStreamThreads = 4;    // EventHub places: one per open page
constexpr size_t kRequestThreads = 8;   // besides the streams
constexpr size_t kLongestCommand = 62;  // what KelCommand sends
constexpr int kBaudRates[] = {300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200};

void SendJson(httplib::Response& response, int status, const json& body) {
  response.status = status;
  response.set_content(body.dump(), "application/json");
}

void SendError(httplib::Response& response, int status, const std::string& message,
               const std::string& field = "") {
  json body = {{"error", message}};
  if (!field.empty()) body["field"] = field;
  SendJson(response, status, body);
}

const char kNoTokenPage[] =
    "<!doctype html><meta charset=utf-8><title>kel900-panel</title>"
    "<p>This panel needs its token. Open the address that <code>kel900-panel</code> printed when "
    "it "
    "started (it ends in <code>?token=...</code>).</p>";

}  // namespace

PanelServer::PanelServer(Worker& worker, EventHub& hub, std::string token)
    : worker_(worker), hub_(hub), token_(std::move(token)) {
  server_.new_task_queue = [] { return new httplib::ThreadPool(kStreamThreads + kRequestThreads); };
  server_.set_payload_max_length(size_t{16} * 1024);
  server_.set_keep_alive_max_count(100);
  Routes();
}

bool PanelServer::Bind(const std::string& address, int port, std::string& error) {
  if (port == 0) {
    port_ = server_.bind_to_any_port(address);
    if (port_ <= 0) port_ = 0;
  } else if (server_.bind_to_port(address, port)) {
    port_ = port;
  }
  if (port_ == 0) {
    error =
        "cannot listen on " + address + ":" + std::to_string(port) + ": " + std::strerror(errno);
    return false;
  }
  guard_ = std::make_unique<AccessGuard>(token_, address, port_);
  return true;
}

void PanelServer::Run() { server_.listen_after_bind(); }

void PanelServer::Stop() { server_.stop(); }

httplib::Server::HandlerResponse PanelServer::Screen(const httplib::Request& request,
                                                     httplib::Response& response) {
  using Handled = httplib::Server::HandlerResponse;
  const std::string host = request.get_header_value("Host");
  if (!guard_->HostAllowed(host)) {
    SendError(response, 403, "Host \"" + host + "\" is not this panel's address");
    return Handled::Handled;
  }
  if (!guard_->OriginAllowed(request.get_header_value("Origin"), host)) {
    SendError(response, 403, "requests from another origin are refused");
    return Handled::Handled;
  }
  if (request.method == "GET" && request.path == "/" && request.has_param("token")) {
    return Handled::Unhandled;  // the entry checks the token itself
  }
  if (!guard_->Authorised(request.get_header_value("Cookie"),
                          request.get_header_value("Authorization"),
                          request.get_header_value("X-Kel900-Token"))) {
    if (request.path.rfind("/api/", 0) == 0) {
      SendError(response, 401, "the panel's token is missing or wrong");
    } else {
      response.status = 401;
      response.set_content(kNoTokenPage, "text/html; charset=utf-8");
    }
    return Handled::Handled;
  }
  // A JSON content type cannot be sent by a plain form: one more wall against cross-site posts.
  if (request.method == "POST" &&
      request.get_header_value("Content-Type").rfind("application/json", 0) != 0) {
    SendError(response, 415, "requests must be sent as application/json");
    return Handled::Handled;
  }
  return Handled::Unhandled;
}

void PanelServer::Entry(const httplib::Request& request, httplib::Response& response) {
  if (!guard_->TokenMatches(request.get_param_value("token"))) {
    response.status = 401;
    response.set_content(kNoTokenPage, "text/html; charset=utf-8");
    return;
  }
  // The cookie carries the token from here on; the redirect drops it from the address bar.
  response.set_header("Set-Cookie", guard_->SetCookieHeader());
  response.set_redirect("/", 303);
}

void PanelServer::Dispatch(httplib::Response& response, Worker::Job job) {
  std::optional<std::future<json>> reply = worker_.Submit(std::move(job));
  if (!reply)
    return SendError(response, 503, "the controller is busy: too many requests are waiting");
  if (reply->wait_for(kReplyWait) != std::future_status::ready) {
    return SendError(
        response, 504,
        "the controller has not answered yet; the call stays queued and shows in the transactions");
  }
  json body = reply->get();
  if (body.contains("error")) return SendJson(response, 503, body);
  SendJson(response, 200, body);
}

template <typename Handler>
void PanelServer::Post(const std::string& pattern, Handler handler) {
  server_.Post(pattern,
               [this, handler](const httplib::Request& request, httplib::Response& response) {
                 try {
                   const RequestBody body(request.body);
                   std::optional<Worker::Job> job = handler(request, body, response);
                   if (job) Dispatch(response, std::move(*job));
                 } catch (const InputError& e) {
                   SendError(response, 400, e.what(), e.field);
                 }
               });
}

void PanelServer::Events(const httplib::Request&, httplib::Response& response) {
  auto cursor = std::make_shared<uint64_t>(0);
  if (!hub_.Subscribe(*cursor))
    return SendError(response, 503, "too many open pages: close one and reload");
  worker_.Wake();  // the polls that need a watcher may start
  auto greeting = std::make_shared<std::string>(
      "retry: 2000\nevent: state\ndata: " + worker_.StateJson() + "\n\n");
  response.set_header("Cache-Control", "no-store");
  response.set_chunked_content_provider(
      "text/event-stream",
      [this, cursor, greeting](size_t, httplib::DataSink& sink) {
        if (!greeting->empty()) {
          const bool written = sink.write(greeting->data(), greeting->size());
          greeting->clear();
          return written;
        }
        // A comment every few seconds keeps the stream open and finds a page that has gone.
        std::optional<std::string> text = hub_.WaitAfter(*cursor, std::chrono::seconds(5));
        if (!text) return false;
        if (text->empty()) *text = ": still here\n\n";
        return sink.write(text->data(), text->size());
      },
      [this](bool) {
        hub_.Unsubscribe();
        worker_.Wake();
      });
}

void PanelServer::Routes() {
  server_.set_pre_routing_handler(
      [this](const httplib::Request& q, httplib::Response& r) { return Screen(q, r); });
  server_.set_post_routing_handler([](const httplib::Request&, httplib::Response& r) {
    r.set_header("X-Content-Type-Options", "nosniff");
    r.set_header("X-Frame-Options", "DENY");
    r.set_header("Referrer-Policy", "no-referrer");
    r.set_header("Content-Security-Policy",
                 "default-src 'self'; style-src 'self' 'unsafe-inline'; img-src 'self' data:; "
                 "frame-ancestors 'none'");
    if (!r.has_header("Cache-Control")) r.set_header("Cache-Control", "no-store");
  });

  server_.Get("/", [this](const httplib::Request& q, httplib::Response& r) {
    if (q.has_param("token")) return Entry(q, r);
    const WebAsset& page = kWebAssets[0];
    r.set_content(reinterpret_cast<const char*>(page.data), page.size, page.contentType);
  });
  for (size_t i = 1; i < kWebAssetCount; ++i) {
    const WebAsset& asset = kWebAssets[i];
    server_.Get(asset.path, [&asset](const httplib::Request&, httplib::Response& r) {
      r.set_content(reinterpret_cast<const char*>(asset.data), asset.size, asset.contentType);
    });
  }

  server_.Get("/api/state", [this](const httplib::Request&, httplib::Response& r) {
    r.set_content(worker_.StateJson(), "application/json");
  });
  server_.Get("/api/status", [this](const httplib::Request&, httplib::Response& r) {
    Dispatch(r, [](Controller& c) { return c.Status(); });
  });
  server_.Get("/api/events",
              [this](const httplib::Request& q, httplib::Response& r) { Events(q, r); });

  using Job = std::optional<Worker::Job>;
  using Request = const httplib::Request&;
  using Body = const RequestBody&;
  using Response = httplib::Response&;

  Post("/api/command", [](Request, Body body, Response) -> Job {
    const std::string line = body.Text("line", kLongestCommand);
    return [line](Controller& c) { return c.Command(line); };
  });
  Post("/api/baud", [](Request, Body body, Response) -> Job {
    const int baud = static_cast<int>(body.Integer("baud", 300, 115200));
    if (std::find(std::begin(kBaudRates), std::end(kBaudRates), baud) == std::end(kBaudRates)) {
      throw InputError(
          "baud", "baud must be one of 300, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200");
    }
    return [baud](Controller& c) { return c.ChangeBaudRate(baud); };
  });

  Post("/api/analog/settings", [this](Request, Body body, Response) -> Job {
    AnalogSettings s;
    s.resolution = static_cast<int>(body.Integer("resolution", 8, 12));
    if (s.resolution != 8 && s.resolution != 10 && s.resolution != 12) {
      throw InputError("resolution", "resolution must be 8, 10 or 12");
    }
    s.channels = body.IntegerSet("channels", 0, 15, 16);
    s.intervalMs = static_cast<int>(body.Integer("intervalMs", 0, 60000));
    s.running = body.Boolean("running");
    worker_.SetAnalog(s);
    // Not a library call; queued all the same so that the state the worker publishes next shows it.
    return [s](Controller&) { return ToJson(s); };
  });
  Post("/api/analog/read", [](Request, Body body, Response) -> Job {
    const int resolution = static_cast<int>(body.Integer("resolution", 8, 12));
    if (resolution != 8 && resolution != 10 && resolution != 12) {
      throw InputError("resolution", "resolution must be 8, 10 or 12");
    }
    const int channel = static_cast<int>(body.Integer("channel", 0, 15));
    return [=](Controller& c) { return c.AnalogRead(resolution, channel); };
  });
  Post("/api/analog/reset",
       [](Request, Body, Response) -> Job { return [](Controller& c) { return c.ResetAdc(); }; });

  Post("/api/porta/direction", [](Request, Body body, Response) -> Job {
    const int mask = static_cast<int>(body.Integer("mask", 0, 255));
    return [mask](Controller& c) { return c.PortADirection(mask); };
  });
  Post("/api/porta/write", [](Request, Body body, Response) -> Job {
    const int value = static_cast<int>(body.Integer("value", 0, 255));
    return [value](Controller& c) { return c.PortAWrite(value); };
  });
  Post("/api/porta/read",
       [](Request, Body, Response) -> Job { return [](Controller& c) { return c.PortARead(); }; });

  Post("/api/kelnet/init", [](Request, Body, Response) -> Job {
    return [](Controller& c) { return c.KelnetInitialize(); };
  });
  Post("/api/kelnet/address", [](Request, Body body, Response) -> Job {
    const int address = static_cast<int>(body.Integer("address", 0, 31));
    const int ic = static_cast<int>(body.Integer("ic", 1, 3));
    const bool broadcast = body.Boolean("broadcast");
    return [=](Controller& c) { return c.KelnetAddress(address, ic, broadcast); };
  });

  Post("/api/motors/init", [](Request, Body, Response) -> Job {
    return [](Controller& c) { return c.MotorsInitialize(); };
  });
  Post("/api/motors/trigger", [](Request, Body body, Response) -> Job {
    std::array<bool, Controller::kMotors> enables{};
    const std::vector<int> enabled =
        body.IntegerSet("enables", 0, Controller::kMotors - 1, Controller::kMotors);
    for (int m : enabled) enables[m] = true;
    return [enables](Controller& c) { return c.MotorsTrigger(enables); };
  });
  Post(R"(/api/motors/([^/]+)/([a-z]+))", [](Request q, Body body, Response r) -> Job {
    const int m = PathInteger(q.matches[1], "motor", 0, Controller::kMotors - 1);
    const std::string action = q.matches[2];
    if (action == "speed") {
      const double speed = body.Number("speed", 0, 1e6);
      const int divisor = static_cast<int>(body.Integer("divisor", 0, 255));
      const double factor = body.Number("factor", 0, 1e6);
      return [=](Controller& c) { return c.MotorSpeed(m, speed, divisor, factor); };
    }
    if (action == "steps") {
      const int32_t steps = static_cast<int32_t>(body.Integer("steps", INT32_MIN, INT32_MAX));
      return [=](Controller& c) { return c.MotorSteps(m, steps); };
    }
    if (action == "direction") {
      const std::string direction = body.Text("direction", 1);
      if (direction != "+" && direction != "-")
        throw InputError("direction", "direction must be \"+\" or \"-\"");
      return [=](Controller& c) { return c.MotorDirection(m, direction == "+"); };
    }
    if (action == "power") {
      const bool on = body.Boolean("on");
      return [=](Controller& c) { return c.MotorPower(m, on); };
    }
    using Action = json (Controller::*)(int);
    static const std::pair<const char*, Action> simple[] = {
        {"go", &Controller::MotorGo},       {"jog", &Controller::MotorJog},
        {"stop", &Controller::MotorStop},   {"abort", &Controller::MotorAbort},
        {"reset", &Controller::MotorReset}, {"flags", &Controller::MotorReadFlags}};
    for (const auto& [name, method] : simple) {
      const Action call = method;  // a variable, for the lambda to capture
      if (action == name) return [m, call](Controller& c) { return (c.*call)(m); };
    }
    SendError(r, 404, "no motor action \"" + action + "\"");
    return std::nullopt;
  });

  server_.set_error_handler([](const httplib::Request& q, httplib::Response& r) {
    if (r.status == 404 && r.body.empty())
      SendError(r, 404, "no such page or call: " + q.method + " " + q.path);
  });
}

}  // namespace panel
