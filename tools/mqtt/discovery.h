// SPDX-License-Identifier: MIT
// Home Assistant MQTT discovery: one retained config message per entity, all in one device block,
// available while both the gateway (status) and the controller (availability) are online.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace mqtt_gateway {

struct DiscoveryMessage {
  std::string topic;
  std::string payload;  // empty: removes an entity published before
};

// `base` is kel900/<id>/; analog channels not in `channels` get an empty payload (removed).
std::vector<DiscoveryMessage> DiscoveryMessages(const std::string& prefix, const std::string& id,
                                                const std::string& base,
                                                const std::vector<int>& channels);

}  // namespace mqtt_gateway
