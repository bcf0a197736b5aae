// SPDX-License-Identifier: MIT
// The Sparkplug B edge node's rows: a word changed in the simulated
// controller, the time until the DDATA carrying it reaches a subscriber,
// against the scan period; and eight edge nodes on one broker.
#pragma once

#include <cstddef>
#include <string>

#include "rig.h"

namespace vidid::bench {

struct MqttPlan {
    std::size_t changes;  // one node: changes timed, one after another
    double loadSeconds;   // eight nodes: how long their tags change
};

void MqttRows(Env &env, const std::string &libraryPath, std::uint32_t baud, const MqttPlan &plan);

}  // namespace vidid::bench
