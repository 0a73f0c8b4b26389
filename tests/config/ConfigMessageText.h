// Text forms of the configuration service messages for tests: hex of the wire
// bytes and a dump of the content, the same as the host-side peer writes them
// (tests/config/config_wire_peer.py).
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "config/Protocol/config_service.pb.h"

namespace wexotest {

std::string ToHex(const std::string& bytes);    // lower case, no blanks
std::string FromHex(const std::string& hex);    // blanks between digits allowed

// "R/8001/805"; "K<hex key>=<hex value>"; "E<code>/S<cmd>/K..=../S<cmd>",
// with "-" in place of an absent error code or cmd.
std::string Dump(const ConfigRequest& request);
std::string Dump(const ConfigItem& item);
std::string Dump(const ConfigResponse& response);

// A response with this error code and these sets: (cmd, [(key, value)...]).
using ItemList = std::vector<std::pair<std::string, std::string>>;
ConfigResponse Response(uint32_t errorCode, const std::vector<std::pair<uint32_t, ItemList>>& sets);

}  // namespace wexotest
