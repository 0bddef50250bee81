// SPDX-License-Identifier: MIT
#include "discovery.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

#include "kel900_version.h"
#include "requests.h"

namespace mqtt_gateway {
namespace {

// Builds the retained config messages that make the controller show up in Home Assistant.
// DiscoveryMessages prepares the device and availability blocks shared by the entities, then walks
// the analog channels, port A bits and motors, and its add lambda merges the shared fields into
// each entity's own and forms the topic. Nothing is sent or remembered here: the caller publishes
// the list, and the same arguments give the same messages in the same order.
std::string Join(std::initializer_list<std::string_view> parts) {
  std::string text;
  for (const std::string_view part : parts) text.append(part);
  return text;
}

// The mask is 1 << bit, so bit 3 tests 8: a field value of 10 (8 + 2) gives ON and 5 gives OFF.
// int(0) turns a null or missing field into 0, which reads as OFF.
std::string BitTemplate(const char* field, int bit) {
  return Join({"{{ 'ON' if (value_json.", field, " | int(0)) | bitwise_and(",
               std::to_string(1 << bit), ") else 'OFF' }}"});
}

}  // namespace

std::vector<DiscoveryMessage> DiscoveryMessages(const std::string& prefix, const std::string& id,
                                                const std::string& base,
                                                const std::vector<int>& channels) {
  const std::string node = "kel900_" + id;
  const json device = {{"identifiers", json::array({node})},
                       {"name", "KEL900-X " + id},
                       {"model", "KEL900-X"},
                       {"sw_version", KEL900_VERSION_STRING}};
  const json availability =
      json::array({{{"topic", base + "status"}}, {{"topic", base + "availability"}}});
  std::vector<DiscoveryMessage> messages;
  // Takes config by value, so each entity fills its own copy. With prefix homeassistant and id
  // lab, switch porta_output_3 goes to homeassistant/switch/kel900_lab/porta_output_3/config.
  // unique_id is how Home Assistant recognizes an entity, so a changed object name makes a new
  // one.
  const auto add = [&](const std::string& component, const std::string& object, json config) {
    config["unique_id"] = node + "_" + object;
    config["object_id"] = node + "_" + object;
    config["device"] = device;
    config["availability"] = availability;
    config["availability_mode"] = "all";
    messages.push_back(
        {prefix + "/" + component + "/" + node + "/" + object + "/config", Dump(config)});
  };

  for (int channel = 0; channel < kAnalogChannels; ++channel) {
    const std::string object = "analog_" + std::to_string(channel);
    if (std::find(channels.begin(), channels.end(), channel) == channels.end()) {
      // Skips add because the payload must stay empty, yet the topic has to match the one add
      // builds, or the old config stays on the broker.
      messages.push_back({Join({prefix, "/sensor/", node, "/", object, "/config"}), ""});
      continue;
    }
    add("sensor", object,
        {{"name", "Analog " + std::to_string(channel)},
         {"state_topic", base + "analog/" + std::to_string(channel)},
         {"state_class", "measurement"}});
  }
  for (int bit = 0; bit < kPortABits; ++bit) {
    const std::string b = std::to_string(bit);
    add("binary_sensor", "porta_input_" + b,
        {{"name", "Port A input " + b},
         {"state_topic", base + "state"},
         {"value_template", BitTemplate("porta", bit)}});
    add("switch", "porta_output_" + b,
        {{"name", "Port A output " + b},
         {"command_topic", Join({base, "set/porta/bit/", b})},
         {"payload_on", "ON"},
         {"payload_off", "OFF"},
         {"state_topic", base + "state"},
         {"value_template", BitTemplate("porta_outputs", bit)}});
  }
  for (int motor = 0; motor < kMotors; ++motor) {
    const std::string m = std::to_string(motor), motorBase = Join({base, "set/motor/", m, "/"});
    for (const char* action : {"go", "jog", "stop"}) {
      add("button", "motor_" + m + "_" + action,
          {{"name", "Motor " + m + " " + action},
           {"command_topic", motorBase + action},
           {"payload_press", ""}});
    }
    // There is no state topic for steps or speed, so optimistic makes Home Assistant show the
    // value it last sent.
    add("number", "motor_" + m + "_steps",
        {{"name", "Motor " + m + " steps"},
         {"command_topic", motorBase + "steps"},
         {"min", -1000000},
         {"max", 1000000},
         {"mode", "box"},
         {"optimistic", true}});
    add("number", "motor_" + m + "_speed",
        {{"name", "Motor " + m + " speed"},
         {"command_topic", motorBase + "speed"},
         {"min", 1},
         {"max", 10000},
         {"mode", "box"},
         {"optimistic", true}});
    // The motor number is used as an index, so the state document must list motors in number
    // order.
    add("sensor", "motor_" + m + "_position",
        {{"name", "Motor " + m + " position"},
         {"state_topic", base + "state"},
         {"value_template", "{{ value_json.motors[" + m + "].position }}"}});
  }
  add("button", "motor_init",
      {{"name", "Motors init"}, {"command_topic", base + "set/motor/init"}, {"payload_press", ""}});
  add("button", "motor_stop_all",
      {{"name", "Motors stop all"},
       {"command_topic", base + "set/motor/stop-all"},
       {"payload_press", ""}});
  return messages;
}

}  // namespace mqtt_gateway
