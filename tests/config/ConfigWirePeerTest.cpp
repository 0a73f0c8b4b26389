// Agreement with an independent protobuf implementation on the host: the
// build has the peer (config_wire_peer.py) write messages of its own making,
// which are read here; the messages written here are decoded by the peer in
// the CTest entry config_wire_peer_check, which runs after this program.
#include <gtest/gtest.h>

#include <google/protobuf/generated_message_reflection.h>

#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "ConfigMessageText.h"
#include "TestSupport.h"
#include "config/Protocol/config_service.pb.h"

using namespace wexotest;

namespace {

struct WireLine {
    std::string kind, name, wire, dump, rewritten;
};

std::vector<WireLine> ReadPeerLines() {
    std::istringstream text(ReadTextFile(TestBinDir() + L"wire\\peer_written.txt"));
    std::vector<WireLine> lines;
    WireLine line;
    while (text >> line.kind >> line.name >> line.wire >> line.dump >> line.rewritten) {
        for (std::string* hex : {&line.wire, &line.rewritten})
            if (*hex == "-") hex->clear();
        lines.push_back(line);
    }
    return lines;
}

std::unique_ptr<google::protobuf::Message> NewMessage(const std::string& kind) {
    if (kind == "request") return std::make_unique<ConfigRequest>();
    if (kind == "item") return std::make_unique<ConfigItem>();
    return std::make_unique<ConfigResponse>();
}

std::string DumpOf(const std::string& kind, const google::protobuf::Message& message) {
    if (kind == "request") return Dump(static_cast<const ConfigRequest&>(message));
    if (kind == "item") return Dump(static_cast<const ConfigItem&>(message));
    return Dump(static_cast<const ConfigResponse&>(message));
}

}  // namespace

TEST(ConfigWirePeer, ReadsWhatThePeerWrote) {
    const std::vector<WireLine> lines = ReadPeerLines();
    ASSERT_GT(lines.size(), 5u) << "wire\\peer_written.txt is made by the build (config_wire_peer)";
    for (const WireLine& line : lines) {
        if (line.kind == "descriptor") {
            const auto& table = descriptor_table_config_5fservice_2eproto;
            EXPECT_EQ(line.wire, ToHex(std::string(table.descriptor, table.size))) << "same schema";
            continue;
        }
        std::unique_ptr<google::protobuf::Message> message = NewMessage(line.kind);
        EXPECT_TRUE(message->ParseFromString(FromHex(line.wire))) << line.name;
        EXPECT_EQ(line.dump, DumpOf(line.kind, *message)) << line.name;
        EXPECT_EQ(line.rewritten, ToHex(message->SerializeAsString())) << line.name;
    }
}

TEST(ConfigWirePeer, WritesForThePeer) {
    std::string text;
    auto add = [&text](const char* kind, const char* name, const google::protobuf::Message& message) {
        const std::string hex = ToHex(message.SerializeAsString());
        text += std::string(kind) + " " + name + " " + (hex.empty() ? "-" : hex) + " " +
                DumpOf(kind, message) + "\n";
    };
    const std::vector<std::pair<const char*, std::vector<uint32_t>>> requests = {
        {"id_8001", {8001}}, {"id_805", {805}}, {"both", {8001, 805}}, {"empty", {}},
        {"limits", {4294967295u, 0}}};
    for (const auto& [name, ids] : requests) {
        ConfigRequest request;
        for (uint32_t id : ids) request.add_cmd_list(id);
        add("request", name, request);
    }
    ConfigItem item;
    ASSERT_TRUE(item.ParseFromString(FromHex("0A 01 6B 12 03 FF 00 80")));
    add("item", "not_utf8", item);

    std::string allBytes;
    for (int i = 0; i < 256; ++i) allBytes += static_cast<char>(i);
    add("response", "self_protect", Response(0, {{8001, {{"SelfProtect", std::string("\1\0\0\0", 4)}}}}));
    add("response", "many_sets",
        Response(4294967295u, {{805, {{"RptCtl", "3:-*,-5,;"}}}, {0, {}},
                               {8001, {{"", ""}, {allBytes, std::string(300, '\x80')}}}}));
    ConfigResponse unknown;
    ASSERT_TRUE(unknown.ParseFromString(FromHex("08 00 18 07")));
    add("response", "unknown_field", unknown);

    WriteTextFile(TestBinDir() + L"wire\\ours_written.txt", text);
    EXPECT_EQ(text, ReadTextFile(TestBinDir() + L"wire\\ours_written.txt"));
}
