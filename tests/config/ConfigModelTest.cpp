#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "config/ConfigModel.h"
#include "config/QLMConfig.h"
#include "common/WinResources.h"
#include "config/SelfProtect.h"

using namespace QLMConfig;
using namespace storetest;

namespace {

// Stores raw (plain) values under configuration id 8001 in the default
// store directory.
void Store8001(const std::vector<std::pair<const wchar_t*, std::string>>& values) {
    ConfigPtr config;
    config.Reset(new CQLMConfig());
    ASSERT_TRUE(config->Init(8001, nullptr, FALSE));
    for (const auto& [key, value] : values)
        ASSERT_TRUE(config->Set(key, value.data(), static_cast<int>(value.size())));
}

// A model over the records that another model registered, so that Load can
// be run (and counted) once more over the same members.
class Replay : public QLMLogicMisc::CQLMConfigModelBasic {
public:
    explicit Replay(const QLMLogicMisc::CQLMConfigModelBasic& source, BOOL registers = TRUE)
        : CQLMConfigModelBasic(source.configId, source.storeDirectory),
          records_(source.fieldList),
          registers_(registers) {}
    BOOL RegisterFields() override {
        for (const ConfigFieldDesc& record : records_) fieldList.push_back({record.keyName, record.target, record.valueSize, 0});
        return registers_;
    }

private:
    std::vector<ConfigFieldDesc> records_;
    BOOL registers_;
};

class SystemSettingsTest : public ::testing::Test {
protected:
    DefaultStoreFile file_{8001};
};

}  // namespace

TEST_F(SystemSettingsTest, NoStoreFileKeepsEveryDefault) {
    CQLMSystemSettingConfigModel model;
    EXPECT_EQ(model.SettingAutoStart, 1);
    EXPECT_EQ(model.DeffaultSettingAutoStart, 1);
    EXPECT_EQ(model.AutoStartTips, 1);
    EXPECT_EQ(model.AutoStartTipsDefault, 1);
    EXPECT_EQ(model.SelfProtect, 0);
    EXPECT_EQ(model.DefaultSelfProtect, 0);
    EXPECT_EQ(model.FullScreenFreeDistraction, 1);
    EXPECT_EQ(model.DefaultFreeDistraction, 1);
    EXPECT_TRUE(model.opened);
    ASSERT_EQ(model.fieldList.size(), 8u);
    EXPECT_EQ(Replay(model).Load(), 8);
    EXPECT_FALSE(wexotest::PathExists(file_.Path())) << "the model wrote to the store";
}

TEST_F(SystemSettingsTest, RecordsInTableOrder) {
    CQLMSystemSettingConfigModel model;
    const std::vector<std::pair<std::string, UINT>> expected = {
        {"SettingAutoStart", 4}, {"DeffaultSettingAutoStart", 4}, {"AutoStartTips", 4},
        {"AutoStartTipsDefault", 4}, {"SelfProtect", 4}, {"DefaultSelfProtect", 4},
        {"FullScreenFreeDistraction", 1}, {"DefaultFreeDistraction", 1}};
    ASSERT_EQ(model.fieldList.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(wexotest::Narrow(model.fieldList[i].keyName), expected[i].first);
        EXPECT_EQ(model.fieldList[i].valueSize, expected[i].second);
    }
    EXPECT_EQ(model.fieldList[4].target, &model.SelfProtect);
}

// What a stored "SelfProtect" (and its neighbours) leaves in the model.
TEST_F(SystemSettingsTest, StoredForms) {
    struct Row {
        const char* name;
        std::vector<std::pair<const wchar_t*, std::string>> stored;
        int32_t selfProtect;
        int failures;  // of a Load over the same records
    } rows[] = {
        {"01 00 00 00", {{L"SelfProtect", Bytes({1, 0, 0, 0})}}, 1, 7},
        {"00 00 00 00", {{L"SelfProtect", Bytes({0, 0, 0, 0})}}, 0, 7},
        {"00 01 00 00", {{L"SelfProtect", Bytes({0, 1, 0, 0})}}, 0x100, 7},
        {"one byte 01", {{L"SelfProtect", Bytes({1})}}, 1, 7},
        {"five bytes", {{L"SelfProtect", Bytes({1, 0, 0, 0, 0})}}, 0, 8},
        {"empty", {{L"SelfProtect", ""}}, 0, 7},
        {"DefaultSelfProtect alone", {{L"DefaultSelfProtect", Bytes({1, 0, 0, 0})}}, 0, 7},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileW(file_.Path().c_str());
        Store8001(row.stored);
        CQLMSystemSettingConfigModel model;
        EXPECT_EQ(model.SelfProtect, row.selfProtect);
        EXPECT_EQ(Replay(model).Load(), row.failures);
    }
}

TEST_F(SystemSettingsTest, OneByteMembers) {
    Store8001({{L"FullScreenFreeDistraction", Bytes({0, 0})}, {L"DefaultFreeDistraction", Bytes({0})},
               {L"AutoStartTips", Bytes({0, 0, 0, 0})}});
    CQLMSystemSettingConfigModel model;
    EXPECT_EQ(model.FullScreenFreeDistraction, 1) << "two bytes do not fit a one-byte member";
    EXPECT_EQ(model.DefaultFreeDistraction, 0);
    EXPECT_EQ(model.AutoStartTips, 0);
    EXPECT_EQ(model.fieldList[6].lengthRead, 2u);
}

// A model of two values in a directory of its own.
class TwoValues : public QLMLogicMisc::CQLMConfigModelBasic {
public:
    TwoValues(const wchar_t* dir, BOOL registers) : CQLMConfigModelBasic(42, dir), registers_(registers) {}
    BOOL RegisterFields() override {
        AddField(L"Word", &word, sizeof word);
        AddField(L"Byte", &byte, sizeof byte);
        return registers_;
    }
    int32_t word = -1;
    uint8_t byte = 0xEE;

private:
    BOOL registers_;
};

TEST(ConfigModel, LoadResults) {
    wexotest::ScratchDir dir;
    {
        ConfigPtr config;
        config.Reset(new CQLMConfig());
        ASSERT_TRUE(config->Init(42, dir.Path().c_str(), FALSE));
        const int32_t word = 0x01020304;
        ASSERT_TRUE(config->Set(L"Word", &word, sizeof word));
    }
    TwoValues read(dir.Path().c_str(), TRUE);
    EXPECT_EQ(read.Load(), 1) << "Byte is absent";
    EXPECT_EQ(read.word, 0x01020304);
    EXPECT_EQ(read.byte, 0xEE);
    EXPECT_EQ(read.fieldList[0].lengthRead, 4u);
    EXPECT_EQ(read.fieldList[1].lengthRead, 0u);

    TwoValues refusing(dir.Path().c_str(), FALSE);
    EXPECT_EQ(refusing.Load(), -1);
    EXPECT_EQ(refusing.word, -1) << "nothing is read when RegisterFields fails";
    refusing.configObject = ConfigPtr();  // its store mutex handle goes

    // Another kind of object holds the store mutex's name: Init fails.
    read.configObject = ConfigPtr();
    wexo::ScopedHandle squatter(CreateEventW(nullptr, FALSE, FALSE, kStoreMutexName));
    ASSERT_TRUE(squatter) << "a store mutex handle is still open";
    TwoValues unopened(dir.Path().c_str(), TRUE);
    EXPECT_EQ(unopened.Load(), -2);
    EXPECT_FALSE(unopened.opened);
    EXPECT_TRUE(unopened.configObject) << "the object is kept";
    EXPECT_EQ(unopened.word, -1);
}

// Each row runs in a process of its own: the flag is read once per process.
TEST_F(SystemSettingsTest, SelfProtectFlagOncePerProcess) {
    struct Row {
        const char* name;
        std::vector<std::pair<const wchar_t*, std::string>> stored;
        const wchar_t* mode;
        int expected;  // bit 0: first answer, bit 1: second answer
    } rows[] = {
        {"no store file", {}, L"", 0},
        {"on", {{L"SelfProtect", Bytes({1, 0, 0, 0})}}, L"", 3},
        {"off, then stored on", {{L"SelfProtect", Bytes({0, 0, 0, 0})}}, L"flip", 0},
        {"on, then stored off", {{L"SelfProtect", Bytes({1, 0, 0, 0})}}, L"flip", 3},
        {"two threads ask first", {{L"SelfProtect", Bytes({0, 1, 0, 0})}}, L"race", 3},
        {"DefaultSelfProtect only", {{L"DefaultSelfProtect", Bytes({1, 0, 0, 0})}}, L"", 0},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        DeleteFileW(file_.Path().c_str());
        Store8001(row.stored);
        EXPECT_EQ(ProbeProcess(std::wstring(L"selfprotect ") + row.mode).Wait(), row.expected);
    }
}
