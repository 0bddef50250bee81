// SPDX-License-Identifier: MIT
// kel900-panel: a local web server on the library and a page that shows the controller live.
//
//   kel900-panel --sim [--trace]
//   kel900-panel --port N|PATH [--baud B] [--listen ADDR] [--http-port P]
//
// It prints the address to open (with its random token) once it is ready; kel900-panel --help
// explains the access rules.
#include <cmath>
#include <cstdio>
#include <memory>
#include <thread>

#include "controller.h"
#include "event_hub.h"
#include "kel900.h"
#include "kelsim/simulator.h"
#include "options.h"
#include "http_exchange.h"
#include "panel_server.h"
#include "panel_system.h"
#include "simulator_start.h"
#include "worker.h"

namespace {

using nlohmann::json;

// `text` for the terminal: bytes that are not UTF-8 become U+FFFD (a port path may hold any).
std::string Printable(const std::string& text) {
  const std::string quoted = panel::JsonText(text);
  return quoted.substr(1, quoted.size() - 2);
}

// Something to look at: the simulated converter's first channels move; the others hold a level.
void LivenSimulator(kelsim::Simulator& sim) {
  constexpr double kTwoPi = 6.283185307179586;
  sim.SetAdcWaveform(0, [=](double t) { return int(2047.5 + 2000 * std::sin(kTwoPi * 0.5 * t)); });
  sim.SetAdcWaveform(1, [](double t) { return int(4095 * std::fabs(std::fmod(t / 4, 2.0) - 1)); });
  sim.SetAdcWaveform(2, [=](double t) {
    return int(2047.5 + 1200 * std::sin(kTwoPi * 0.1 * t) + 300 * std::sin(kTwoPi * 3 * t));
  });
  for (int channel = 3; channel < 16; ++channel) sim.SetAdcChannel(channel, channel * 256);
  sim.SetPortInputs('A', 0x90);
}

int Run(int argc, char** argv) {
  panel::Options options;
  std::string error;
  if (!panel::ParseOptions(argc, argv, options, error)) {
    std::fprintf(stderr, "kel900-panel: %s\n%s", error.c_str(), panel::Usage());
    return 2;
  }
  if (options.help) {
    std::fputs(panel::Usage(), stdout);
    return 0;
  }

  // Ctrl-C and the like reach one waiting thread, which shuts the server down.
  panel::sys::CatchStopRequests();

  panel::Connection connection;
  std::unique_ptr<kelsim::Simulator> simulator;
  std::string port;  // what the worker connects to
  if (options.simulator) {
    simulator = toolcore::StartSimulator(&error);
    if (!simulator) {
      std::fprintf(stderr, "kel900-panel: %s\n", error.c_str());
      return 1;
    }
    LivenSimulator(*simulator);
    if (options.trace) {
      simulator->SetLineObserver([](const kelsim::LoggedLine& line) {
        std::fprintf(stderr, "  sim <- \"%s\"\n", line.text.c_str());
      });
    }
    connection = {"simulator", toolcore::kSimulatorCom, 9600, true};
    port = "simulator";
  } else if (!options.device.empty()) {
    port = options.device;
  } else {
    port = std::to_string(options.com);
  }
  const int baud = options.baud != 0 ? options.baud : 9600;

  // The page may connect to the machine's serial ports, to what --allow names, and back to this.
  std::vector<std::string> allowed = options.allowed;
  if (!options.simulator) allowed.push_back(port);
  panel::Controller controller(connection, allowed);
  panel::EventHub hub;
  panel::Worker worker(controller, hub);
  worker.Start();

  const json opened =
      worker.Submit([=](panel::Controller& c) { return c.Connect(port, baud, false); })->get();
  if (!opened.value("opened", false)) {
    std::fprintf(stderr, "kel900-panel: %s cannot be opened: error %d: %s\n",
                 Printable(port).c_str(), opened.value("code", 0),
                 Printable(opened.value("message", std::string())).c_str());
    return 1;
  }
  if (!opened.value("ok", false)) {
    // The port is open: the panel keeps asking, and the page shows when the controller answers.
    std::fprintf(stderr, "kel900-panel: %s\n",
                 Printable(opened.value("message", std::string())).c_str());
  }

  panel::PanelServer server(worker, hub, panel::NewToken());
  if (!server.Bind(options.listen, options.httpPort, error)) {
    std::fprintf(stderr, "kel900-panel: %s\n", error.c_str());
    worker.Submit([](panel::Controller& c) { return c.Shutdown(); })->get();
    return 1;
  }
  const bool loopback = options.listen.rfind("127.", 0) == 0 || options.listen == "::1";
  if (!loopback) {
    std::fprintf(stderr,
                 "kel900-panel: listening on %s: whoever reaches this address and has the token "
                 "can drive the "
                 "controller. An SSH tunnel to a panel on 127.0.0.1 is safer (see --help).\n",
                 options.listen.c_str());
  }
  std::printf("kel900-panel: %s at %d baud\n", Printable(port).c_str(), baud);
  std::printf("kel900-panel: open %s\n", server.Guard().Url().c_str());
  // The address works once: the page trades it for the token. Scripts (and a second tab) use this.
  std::printf("kel900-panel: scripts send the token %s\n", server.Guard().Token().c_str());
  std::fflush(stdout);

  std::future<json> closed;
  std::thread stopper([&] {
    panel::sys::WaitForStopRequest();
    // Nothing more goes to the port: queued and later requests are answered at once, unrun.
    // Every motor the panel may have set going is stopped before the port closes.
    closed = worker.Shutdown([](panel::Controller& c) { return c.Shutdown(); });
    hub.Close();  // the streams end, so that the server's threads can
    server.Stop();
  });
  server.Run();
  // Run also returns when listening fails; the stopper then still waits for its request.
  if (stopper.joinable()) {
    panel::sys::RequestStop();
    stopper.join();
  }
  const json ended = closed.get();
  worker.Stop();
  if (ended.contains("stopped") && ended["stopped"].is_string())
    std::printf("kel900-panel: %s\n", ended["stopped"].get<std::string>().c_str());
  std::printf("kel900-panel: stopped, port closed\n");
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  try {
    return Run(argc, argv);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "kel900-panel: %s\n", e.what());
    return 1;
  }
}
