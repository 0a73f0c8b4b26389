// The configuration service messages: their schema as registered, their wire
// form and the parse behaviour the service exchange relies on.
#include <gtest/gtest.h>

#include <google/protobuf/descriptor.h>
#include <google/protobuf/descriptor.pb.h>
#include <google/protobuf/generated_message_reflection.h>
#include <google/protobuf/message.h>
#include <google/protobuf/stubs/logging.h>

#include <string>
#include <vector>

#include "ConfigMessageText.h"
#include "config/Protocol/config_service.pb.h"

using namespace wexotest;
namespace pb = google::protobuf;

namespace {

const pb::internal::DescriptorTable& SchemaTable() { return descriptor_table_config_5fservice_2eproto; }

// What the generated registration had done by the time this file's own
// static initialisers ran, before main: the generated ones run first.
struct StateAtLoad {
    bool added = SchemaTable().is_initialized;
    bool assigned = SchemaTable().file_level_metadata[3].descriptor != nullptr;
} g_stateAtLoad;

// Lines the protobuf runtime logs while it lives.
class ProtobufLogCapture {
public:
    ProtobufLogCapture() { previous_ = pb::SetLogHandler(&Collect); Lines().clear(); }
    ~ProtobufLogCapture() { pb::SetLogHandler(previous_); }
    static std::vector<std::string>& Lines() {
        static std::vector<std::string> lines;
        return lines;
    }

private:
    static void Collect(pb::LogLevel, const char*, int, const std::string& message) {
        Lines().push_back(message);
    }
    pb::LogHandler* previous_;
};

std::string Poisoned() { return "poison"; }

}  // namespace

TEST(ConfigSchema, IsRegisteredBeforeMainAndAssignedOnFirstNeed) {
    EXPECT_TRUE(g_stateAtLoad.added);
    EXPECT_FALSE(g_stateAtLoad.assigned) << "descriptors are built on first need only";

    const pb::Descriptor* response =
        pb::DescriptorPool::generated_pool()->FindMessageTypeByName("ConfigResponse");
    ASSERT_NE(nullptr, response);
    EXPECT_EQ(ConfigResponse::descriptor(), response);
    EXPECT_EQ(&ConfigResponse::default_instance(),
              pb::MessageFactory::generated_factory()->GetPrototype(response));
}

TEST(ConfigSchema, FileDescriptorIs225BytesWithFourTopLevelMessages) {
    EXPECT_EQ(225, SchemaTable().size);
    EXPECT_STREQ("config_service.proto", SchemaTable().filename);

    const pb::FileDescriptor* file =
        pb::DescriptorPool::generated_pool()->FindFileByName("config_service.proto");
    ASSERT_NE(nullptr, file);
    pb::FileDescriptorProto proto;
    file->CopyTo(&proto);
    EXPECT_EQ(std::string(SchemaTable().descriptor, SchemaTable().size), proto.SerializeAsString());
    EXPECT_EQ("", file->package());
    EXPECT_EQ(pb::FileDescriptor::SYNTAX_PROTO2, file->syntax());
    EXPECT_EQ(0, file->dependency_count() + file->enum_type_count() + file->service_count() +
                     file->extension_count());
    EXPECT_EQ(0u, file->options().ByteSizeLong());
    const char* const names[] = {"ConfigItem", "ConfigRequest", "ResultSet", "ConfigResponse"};
    ASSERT_EQ(4, file->message_type_count());
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(names[i], file->message_type(i)->full_name());
        EXPECT_EQ(0, file->message_type(i)->nested_type_count());
    }
}

TEST(ConfigSchema, FieldsHaveTheirNumbersLabelsAndTypes) {
    using F = pb::FieldDescriptor;
    struct Row {
        const char* field;
        int number;
        F::Label label;
        F::Type type;
        const char* messageType;
    };
    const Row rows[] = {
        {"ConfigItem.key", 1, F::LABEL_REQUIRED, F::TYPE_STRING, ""},
        {"ConfigItem.value", 2, F::LABEL_REQUIRED, F::TYPE_STRING, ""},
        {"ConfigRequest.cmd_list", 1, F::LABEL_REPEATED, F::TYPE_UINT32, ""},
        {"ResultSet.cmd", 1, F::LABEL_REQUIRED, F::TYPE_UINT32, ""},
        {"ResultSet.config_item", 2, F::LABEL_REPEATED, F::TYPE_MESSAGE, "ConfigItem"},
        {"ConfigResponse.error_code", 1, F::LABEL_REQUIRED, F::TYPE_UINT32, ""},
        {"ConfigResponse.result", 2, F::LABEL_REPEATED, F::TYPE_MESSAGE, "ResultSet"},
    };
    int fields = 0;
    for (const Row& row : rows) {
        const F* field = pb::DescriptorPool::generated_pool()->FindFieldByName(row.field);
        ASSERT_NE(nullptr, field) << row.field;
        EXPECT_EQ(row.number, field->number()) << row.field;
        EXPECT_EQ(row.label, field->label()) << row.field;
        EXPECT_EQ(row.type, field->type()) << row.field;
        EXPECT_FALSE(field->is_packed()) << row.field;
        EXPECT_FALSE(field->has_default_value()) << row.field;
        EXPECT_EQ(0u, field->options().ByteSizeLong()) << row.field;
        if (field->message_type()) {
            EXPECT_EQ(row.messageType, field->message_type()->full_name()) << row.field;
        }
    }
    for (const char* name : {"ConfigItem", "ConfigRequest", "ResultSet", "ConfigResponse"})
        fields += pb::DescriptorPool::generated_pool()->FindMessageTypeByName(name)->field_count();
    EXPECT_EQ(7, fields);
}

TEST(ConfigRequestWire, WritesOneTagPerIdInListOrder) {
    struct Row {
        std::vector<uint32_t> ids;
        const char* wire;
    };
    const Row rows[] = {
        {{8001}, "08 C1 3E"},
        {{805}, "08 A5 06"},
        {{8001, 805}, "08 C1 3E 08 A5 06"},
        {{}, ""},
        {{4294967295u, 0}, "08 FF FF FF FF 0F 08 00"},
    };
    for (const Row& row : rows) {
        ConfigRequest request;
        for (uint32_t id : row.ids) request.add_cmd_list(id);
        std::string wire = Poisoned();
        EXPECT_TRUE(request.SerializeToString(&wire)) << row.wire;
        EXPECT_EQ(ToHex(FromHex(row.wire)), ToHex(wire));
        EXPECT_EQ(wire.size(), request.ByteSizeLong()) << row.wire;
    }
}

TEST(ConfigRequestWire, ReadsPackedAndUnpackedIds) {
    struct Row {
        const char* wire;
        const char* dump;
    };
    const Row rows[] = {
        {"0A 04 C1 3E A5 06", "R/8001/805"},
        {"08 C1 3E 0A 02 A5 06 08 00", "R/8001/805/0"},
        {"08 FF FF FF FF 0F", "R/4294967295"},
    };
    for (const Row& row : rows) {
        ConfigRequest request;
        EXPECT_TRUE(request.ParseFromString(FromHex(row.wire))) << row.wire;
        EXPECT_EQ(row.dump, Dump(request)) << row.wire;
    }
}

// Each row: the bytes, what ParseFromString answers, the content it leaves
// (read until the failure when it fails) and the bytes it writes again.
TEST(ConfigResponseWire, ParsesTheTable) {
    const std::string selfProtect = "08 00 12 18 08 C1 3E 12 13 0A 0B 53 65 6C 66 50 72 6F 74 65 63 74"
                                    " 12 04 01 00 00 00";
    const std::string selfProtectDump = "E0/S8001/K53656c6650726f74656374=01000000";
    struct Row {
        const char* name;
        std::string wire;
        bool parsed;
        std::string dump;
        std::string rewritten;  // "=" for the input itself
    };
    const Row rows[] = {
        {"self-protect set", selfProtect, true, selfProtectDump, "="},
        {"no error_code", selfProtect.substr(6), false, "E-/S8001/K53656c6650726f74656374=01000000", "="},
        {"field 3 kept", "08 00 18 07", true, "E0", "="},
        {"field 1 of another type kept after", "0A 01 07 08 05", true, "E5", "08 05 0A 01 07"},
        {"cmd twice", "08 00 12 04 08 01 08 02", true, "E0/S2", "08 00 12 02 08 02"},
        {"error_code twice", "08 01 08 02", true, "E2", "08 02"},
        {"largest uint32", "08 FF FF FF FF 0F", true, "E4294967295", "="},
        {"empty input", "", false, "E-", "="},
        {"set without cmd", "08 00 12 00", false, "E0/S-", "="},
        {"item without key", "08 00 12 06 08 01 12 02 12 00", false, "E0/S1/K=", "="},
        {"set cut inside", "08 00 12 18 08 C1 3E 12", false, "E0/S8001/K=", ""},
        {"truncated tag", "08 07 80", false, "E7", ""},
        {"truncated length", "08 07 12", false, "E7/S-", ""},
        {"length past the end", "08 07 1A 05 01", false, "E7", ""},
        {"wire type 6", "08 07 0E", false, "E7", ""},
        {"wire type 7", "08 07 0F", false, "E7", ""},
        {"zero tag", "08 07 00", false, "E7", ""},
        {"stray end-group", "08 07 0C", false, "E7", ""},
    };
    ProtobufLogCapture quiet;  // the missing-field reports
    for (const Row& row : rows) {
        ConfigResponse response;
        EXPECT_EQ(row.parsed, response.ParseFromString(FromHex(row.wire))) << row.name;
        EXPECT_EQ(row.dump, Dump(response)) << row.name;
        if (row.rewritten.empty()) continue;
        const std::string expected = row.rewritten == "=" ? row.wire : row.rewritten;
        EXPECT_EQ(ToHex(FromHex(expected)), ToHex(response.SerializePartialAsString())) << row.name;
    }
}

TEST(ConfigResponseWire, ParseClearsWhatTheResponseHeld) {
    ConfigResponse response;
    ASSERT_TRUE(response.ParseFromString(FromHex("08 05 12 02 08 01 12 02 08 02 18 07")));
    ASSERT_EQ(2, response.result_size());

    EXPECT_TRUE(response.ParseFromString(FromHex("08 00 12 02 08 03")));
    EXPECT_EQ("E0/S3", Dump(response));
    EXPECT_EQ(ToHex(FromHex("08 00 12 02 08 03")), ToHex(response.SerializeAsString()));

    EXPECT_FALSE(response.ParseFromString(""));
    EXPECT_EQ(0, response.result_size());
    EXPECT_FALSE(response.has_error_code());
}

TEST(ConfigItemWire, CarriesAnyBytesWithTheirLength) {
    const std::string wire = FromHex("0A 01 6B 12 03 FF 00 80");
    ConfigItem item;
    ASSERT_TRUE(item.ParseFromString(wire));
    EXPECT_EQ(std::string("k"), item.key());
    EXPECT_EQ(std::string("\xFF\x00\x80", 3), item.value());
    EXPECT_EQ(ToHex(wire), ToHex(item.SerializeAsString()));

    ConfigItem missingValue;
    EXPECT_FALSE(missingValue.ParseFromString(FromHex("0A 01 6B")));
    EXPECT_EQ("k", missingValue.key());
}

TEST(ConfigMessageDiagnostics, NoneForNonUtf8TextMissingFieldsNamed) {
    ProtobufLogCapture log;
    ConfigResponse response;
    ResultSet* result = response.add_result();
    result->set_cmd(805);
    ConfigItem* item = result->add_config_item();
    item->set_key(std::string("\xC0\x00\xFE", 3));
    item->set_value(std::string("\xFF\x00\x80", 3));
    response.set_error_code(0);
    const std::string wire = response.SerializeAsString();
    ConfigResponse read;
    EXPECT_TRUE(read.ParseFromString(wire));
    EXPECT_EQ(Dump(response), Dump(read));
    EXPECT_TRUE(ProtobufLogCapture::Lines().empty()) << ProtobufLogCapture::Lines().front();

    EXPECT_FALSE(read.ParseFromString(wire.substr(2)));
    ASSERT_EQ(1u, ProtobufLogCapture::Lines().size());
    EXPECT_NE(std::string::npos, ProtobufLogCapture::Lines()[0].find("error_code"))
        << ProtobufLogCapture::Lines()[0];
}
