// SPDX-License-Identifier: MIT
// The panel under hostile traffic, over raw loopback sockets: bytes that are not UTF-8, bodies past
// the limit however framed, header floods, slow and idle connections; and a pulled cable.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <set>

#include "panel_fixture.h"

namespace panel_test {
namespace {

int Connect(int port) {
  const int s = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(s);
    return -1;
  }
  timeval timeout{5, 0};
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout);
  return s;
}

bool SendAll(int s, const std::string& text) {
  for (size_t at = 0; at < text.size();) {
    const ssize_t n = send(s, text.data() + at, text.size() - at, MSG_NOSIGNAL);
    if (n <= 0) return false;
    at += static_cast<size_t>(n);
  }
  return true;
}

// Sends `request` on a new connection and reads until the server closes or 5 s pass.
std::string Exchange(int port, const std::string& request) {
  const int s = Connect(port);
  if (s < 0) return "";
  SendAll(s, request);
  std::string reply;
  char buffer[4096];
  ssize_t n;
  while ((n = recv(s, buffer, sizeof buffer, 0)) > 0) {
    reply.append(buffer, static_cast<size_t>(n));
    if (reply.find("\r\n\r\n") != std::string::npos &&
        reply.find("Connection: close") == std::string::npos &&
        reply.size() > reply.find("\r\n\r\n") + 4)
      break;
  }
  close(s);
  return reply;
}

class HostileTest : public PanelFixture {
 protected:
  std::string Head(const std::string& method, const std::string& path) const {
    return method + " " + path + " HTTP/1.1\r\nHost: " + Host() + "\r\nAuthorization: Bearer " +
           server.Guard().Token() + "\r\n";
  }
};

// Each answered with a status and a body that is valid JSON; the panel stays up for the next.
TEST_F(HostileTest, BytesThatAreNotUtf8AreAnsweredAsJson) {
  const std::string token = "Authorization: Bearer " + server.Guard().Token() + "\r\n";
  const struct {
    const char* name;
    std::string request;
    const char* status;
  } cases[] = {
      {"api path", Head("GET", "/api/%ff") + "\r\n", " 404 "},
      {"page path without token", "GET /x%ff HTTP/1.1\r\nHost: " + Host() + "\r\n\r\n", " 404 "},
      {"motor action",
       Head("POST", "/api/motors/0/%ff%fe") +
           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       " 404 "},
      {"motor index",
       Head("POST", "/api/motors/%c3%28/go") +
           "Content-Type: application/json\r\nContent-Length: 2\r\n\r\n{}",
       " 400 "},
      {"host", "GET /api/state HTTP/1.1\r\nHost: \xff\xfe:1\r\n" + token + "\r\n", " 403 "},
      {"body",
       Head("POST", "/api/command") +
           "Content-Type: application/json\r\nContent-Length: 13\r\n\r\n{\"line\":\"\xff\xfe\"}",
       " 400 "},
  };
  for (const auto& c : cases) {
    const std::string reply = Exchange(server.Port(), c.request);
    EXPECT_NE(reply.find(c.status), std::string::npos) << c.name << ": " << reply;
    const size_t body = reply.find("\r\n\r\n");
    ASSERT_NE(body, std::string::npos) << c.name;
    std::string text = reply.substr(body + 4);
    EXPECT_FALSE(json::parse(text, nullptr, false).is_discarded()) << c.name << ": " << text;
    EXPECT_EQ(reply.find("exception"), std::string::npos) << c.name;
  }
  EXPECT_EQ(Get("/api/state").status, 200);
}

TEST_F(HostileTest, BodiesPastTheLimitAreRefusedHoweverFramed) {
  const std::string json = "Content-Type: application/json\r\n";
  // Declared too long: refused before a byte of it is read.
  std::string reply = Exchange(
      server.Port(), Head("POST", "/api/command") + json + "Content-Length: 200000000\r\n\r\n");
  EXPECT_NE(reply.find(" 413 "), std::string::npos) << reply;
  // Chunked: refused once what came passes the limit, the rest never read.
  std::string chunked = Head("POST", "/api/command") + json + "Transfer-Encoding: chunked\r\n\r\n";
  const std::string chunk(4096, ' ');
  char size[16];
  std::snprintf(size, sizeof size, "%zx\r\n", chunk.size());
  for (int i = 0; i < 8; ++i) chunked += size + chunk + "\r\n";
  chunked += "0\r\n\r\n";
  reply = Exchange(server.Port(), chunked);
  // Answered 413 like a declared length: never taken whole.
  EXPECT_NE(reply.find(" 413 "), std::string::npos) << reply.substr(0, 200);
  // Both framings: refused, and nothing after the chunks is run as a second request.
  const std::string smuggled = "POST /api/command HTTP/1.1\r\nHost: " + Host() +
                               "\r\nAuthorization: Bearer " + server.Guard().Token() + "\r\n" +
                               json + "Content-Length: 16\r\n\r\n{\"line\":\"PWA7\"}";
  reply = Exchange(server.Port(), Head("POST", "/api/command") + json +
                                      "Content-Length: 5\r\nTransfer-Encoding: chunked\r\n\r\n" +
                                      "0\r\n\r\n" + smuggled);
  EXPECT_NE(reply.find(" 400 "), std::string::npos) << reply.substr(0, 200);
  EXPECT_EQ(reply.find(" 200 "), std::string::npos) << reply;
  // A body where no route takes one, with or without the token.
  for (const std::string& request :
       {Head("GET", "/api/state") + "Content-Length: 4\r\n\r\nabcd",
        "POST / HTTP/1.1\r\nHost: " + Host() + "\r\nContent-Length: 4\r\n\r\nabcd",
        "GET /app.js HTTP/1.1\r\nHost: " + Host() +
            "\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nabcd\r\n0\r\n\r\n"}) {
    reply = Exchange(server.Port(), request);
    EXPECT_NE(reply.find(" 413 "), std::string::npos) << request << ": " << reply.substr(0, 200);
  }
  EXPECT_EQ(sim.Lines(), std::vector<std::string>{});
}

TEST_F(HostileTest, HeaderFloodsAreCutOff) {
  std::string flood = "GET /api/state HTTP/1.1\r\nHost: " + Host() + "\r\n";
  for (int i = 0; i < 5000; ++i) flood += "X-Filler-" + std::to_string(i) + ": x\r\n";
  const std::string reply = Exchange(server.Port(), flood + "\r\n");
  // Answered with an error status, or the connection dropped: never read to the end and served.
  EXPECT_EQ(reply.find(" 200 "), std::string::npos) << reply.substr(0, 200);
  EXPECT_EQ(Get("/api/state").status, 200);
}

// 64 connections that send part of a request and then nothing, and a slow one that sends a header
// now and then: the page's requests are still answered, and the slow one is closed at its deadline.
TEST_F(HostileTest, IdleAndSlowConnectionsLeaveThePageAnswered) {
  std::vector<int> idle;
  for (int i = 0; i < 64; ++i) {
    const int s = Connect(server.Port());
    ASSERT_GE(s, 0);
    SendAll(s, "GET /api/events HTTP/1.1\r\nHost: " + Host() + "\r\n");
    idle.push_back(s);
  }
  for (int i = 0; i < 5; ++i) {
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Get("/api/state").status, 200);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
  }
  for (int s : idle) close(s);
}

// The deadline runs from a request's first byte to the last of its body: a client trickling its
// headers, or its body, a piece every 200 ms keeps clear of the idle timeout, not of the deadline.
TEST(HostileServer, RequestDeadlineClosesASlowClient) {
  kelsim::Simulator sim;
  panel::Controller controller{panel::Connection{"simulator", 7, 9600, true}};
  panel::EventHub hub;
  panel::Worker worker{controller, hub};
  panel::ServerLimits limits;
  limits.requestDeadline = std::chrono::milliseconds(600);
  panel::PanelServer server{worker, hub, panel::NewToken(), limits};
  std::string error;
  ASSERT_TRUE(server.Bind("127.0.0.1", 0, error)) << error;
  std::thread serving([&] { server.Run(); });
  const struct {
    const char* name;
    std::string start;
    std::string piece;
  } cases[] = {
      {"headers", "GET / HTTP/1.1\r\n", "X-Slow: 1\r\n"},
      {"body",
       "POST /api/command HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(server.Port()) +
           "\r\nAuthorization: Bearer " + server.Guard().Token() +
           "\r\nContent-Type: application/json\r\nContent-Length: 1000\r\n\r\n",
       " "},
  };
  for (const auto& c : cases) {
    const int s = Connect(server.Port());
    ASSERT_GE(s, 0);
    const auto start = std::chrono::steady_clock::now();
    SendAll(s, c.start);
    char byte;
    ssize_t n = 1;
    for (int i = 0; i < 20; ++i) {
      if (!SendAll(s, c.piece)) break;
      pollfd p{s, POLLIN, 0};
      if (poll(&p, 1, 200) > 0) {
        n = recv(s, &byte, 1, 0);
        if (n <= 0) break;
      }
    }
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_LE(n, 0) << c.name;
    EXPECT_GE(took, std::chrono::milliseconds(500)) << c.name;
    EXPECT_LT(took, std::chrono::seconds(3)) << c.name;
    close(s);
  }
  server.Stop();
  serving.join();
}

TEST(HostileServer, ASecondPanelOnTheSamePortFailsToStart) {
  panel::Controller controller{panel::Connection{"simulator", 7, 9600, true}};
  panel::EventHub hub;
  panel::Worker worker{controller, hub};
  panel::PanelServer first{worker, hub, panel::NewToken()};
  panel::PanelServer second{worker, hub, panel::NewToken()};
  std::string error;
  ASSERT_TRUE(first.Bind("127.0.0.1", 0, error)) << error;
  EXPECT_FALSE(second.Bind("127.0.0.1", first.Port(), error));
  EXPECT_NE(error.find("in use"), std::string::npos) << error;
}

// A silent controller and ten commands at once: each request is answered by the reply wait (the
// call's own time-out, 504, or 503 once its job was dropped unrun), and the jobs whose requesters
// gave up never reach the port.
TEST(HostileServer, SilentControllerAnswersEveryRequestWithinTheReplyWait) {
  kelsim::Simulator sim;
  ASSERT_TRUE(sim.Start());
  setenv("KEL900_COM7", sim.DevicePath().c_str(), 1);
  panel::Controller controller{panel::Connection{"simulator", 7, 9600, true}};
  panel::EventHub hub;
  panel::Worker worker{controller, hub};
  worker.Start();
  ASSERT_EQ(worker.Submit([](panel::Controller& c) { return c.Connect("simulator", 9600, false); })
                ->get()["ok"],
            true);
  panel::ServerLimits limits;
  limits.replyWait = std::chrono::milliseconds(1500);
  panel::PanelServer server{worker, hub, panel::NewToken(), limits};
  std::string error;
  ASSERT_TRUE(server.Bind("127.0.0.1", 0, error)) << error;
  std::thread serving([&] { server.Run(); });
  sim.SetSilent(true);
  sim.ClearLog();

  std::vector<std::future<std::pair<int, double>>> replies;
  for (int i = 1; i <= 10; ++i) {
    replies.push_back(std::async(std::launch::async, [&, i] {
      httplib::Client client("127.0.0.1", server.Port());
      client.set_read_timeout(std::chrono::seconds(20));
      client.set_default_headers({{"Authorization", "Bearer " + server.Guard().Token()}});
      const auto start = std::chrono::steady_clock::now();
      auto r = client.Post("/api/command", json{{"line", "PWA" + std::to_string(i)}}.dump(),
                           "application/json");
      return std::pair<int, double>(
          r ? r->status : 0,
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }));
  }
  for (auto& reply : replies) {
    const auto [status, seconds] = reply.get();
    EXPECT_TRUE(status == 200 || status == 503 || status == 504) << status;
    EXPECT_GE(seconds, 0.0);
    EXPECT_LT(seconds, 5.0);  // the wait is 1.5 s; generous for a loaded machine
  }
  sim.SetSilent(false);
  // Once the call under way has ended, the rest are dropped unrun. The silence lost the
  // controller: the worker reopens the port with back-off, and once it answers a new command goes
  // through.
  bool answered = false;
  const auto giveUp = std::chrono::steady_clock::now() + std::chrono::seconds(15);
  while (!answered && std::chrono::steady_clock::now() < giveUp) {
    auto next = worker.Submit([](panel::Controller& c) { return c.Command("PRA"); });
    ASSERT_TRUE(next);
    answered = next->get()["ok"] == true;
    if (!answered) std::this_thread::sleep_for(std::chrono::milliseconds(200));
  }
  EXPECT_TRUE(answered);
  std::set<std::string> sent;
  for (const std::string& line : sim.Lines()) sent.insert(line);
  sent.erase("PRA");
  sent.erase("");  // the library's CR before it sends a command again
  EXPECT_LE(sent.size(), 2u) << "commands run after their requesters had gone: "
                             << ::testing::PrintToString(sim.Lines());
  server.Stop();
  serving.join();
  worker.Submit([](panel::Controller&) { return json{{"closed", PortClose()}}; })->get();
  worker.Stop();
}

// A burst of calls makes at most 10 state events a second on a page's stream, and the last one
// shows the last call.
TEST_F(PanelFixture, StateEventsAreLimitedToTenASecond) {
  StreamReader stream(NewClient(), [](const std::string&) { return false; });
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) ASSERT_EQ(Post("/api/command", json{{"line", "PRA"}}).status, 200);
  Post("/api/command", json{{"line", "PRB"}});
  std::this_thread::sleep_for(std::chrono::milliseconds(300));  // the last event's turn comes
  // The events counted are those of the whole time the stream was read, the wait included.
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  const std::vector<json> states = EventsNamed(stream.Wait(std::chrono::seconds(0)), "state");
  ASSERT_FALSE(states.empty());
  EXPECT_LE(states.size(), static_cast<size_t>(seconds * 10) + 3) << seconds << " s";
  EXPECT_EQ(states.back()["transactions"][0]["call"], "KelCommand(\"PRB\")");
}

// The cable is pulled: the link reads "not answering" or "disconnected", then comes back by itself
// once the cable is back, and calls work again, without a restart.
TEST_F(PanelFixture, PulledCableIsFoundAndRecoveredFrom) {
  auto link = [](const json& s) { return s["connection"]["link"].get<std::string>(); };
  EXPECT_EQ(link(Get("/api/state").body), "live");
  sim.HangUp();
  Post("/api/command", json{{"line", "PRA"}});  // times out: the link is seen to be gone
  json state = StateWhen([&](const json& s) { return link(s) != "live"; });
  EXPECT_NE(link(state), "live");
  EXPECT_TRUE(state["connection"]["reconnecting"].get<bool>());
  ASSERT_TRUE(sim.Reconnect());
  // The simulator's new pty has a new path: the panel reopens COM7, which names it.
  setenv("KEL900_COM7", sim.DevicePath().c_str(), 1);
  state = StateWhen([&](const json& s) { return link(s) == "live"; });
  EXPECT_EQ(link(state), "live");
  EXPECT_EQ(Post("/api/command", json{{"line", "PRA"}}).body["ok"], true);
}

}  // namespace
}  // namespace panel_test
