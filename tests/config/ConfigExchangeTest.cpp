// The exchange with the configuration service, through the stand-in of the
// remote-call library (tests/fixtures/RemoteCallStandIn.cpp) beside this
// program: what a request sends, and the store files that each response
// leaves behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

#include "ConfigMessageText.h"
#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "common/WinResources.h"
#include "config/QLMConfig.h"
#include "config/SelfProtect.h"

using namespace QLMConfig;
using namespace storetest;
using wexotest::ItemList;
using wexotest::Response;
using wexotest::ScratchDir;

namespace {

constexpr const char* kLoadError = "dll load error or GetProcAddress of CreatRpc error!";

// The stand-in "QLMNet.dll", loaded by the test as well, so that the test can
// choose its answers; its call record is emptied before and after.
class RemoteCallStandIn {
public:
    RemoteCallStandIn() { Load(); }
    ~RemoteCallStandIn() {
        if (reset_) Restart();
    }
    RemoteCallStandIn(const RemoteCallStandIn&) = delete;
    RemoteCallStandIn& operator=(const RemoteCallStandIn&) = delete;

    bool Loaded() const { return respond_ && reset_; }
    // Every later Call delivers this answer before it returns.
    void Respond(const std::string& bytes, int context, int status) {
        respond_(bytes.data(), static_cast<int>(bytes.size()), context, status);
    }
    void CreateNothing() { reset_(1); }
    // No answer, objects numbered from 1 again, an empty call record.
    void Restart() {
        reset_(0);
        DeleteFileW(LogPath().c_str());
    }

    // The calls recorded since the start, without load and unload.
    std::vector<std::string> Calls() const {
        std::vector<std::string> calls;
        for (const std::string& line : wexotest::ReadLines(LogPath()))
            if (line != "load" && line != "unload") calls.push_back(line);
        return calls;
    }

    // True when the library stays loaded after the test let go of its own
    // reference (which it then takes again).
    bool LoadedWithoutTheTest() {
        FreeLibrary(module_.Release());
        const bool loaded = GetModuleHandleW(L"QLMNet.dll") != nullptr;
        Load();
        return loaded;
    }

private:
    using RespondFn = void (*)(const void*, int, int, int);
    using ResetFn = void (*)(int);

    static std::wstring LogPath() { return wexotest::TestBinDir() + L"QLMNet.calls.txt"; }

    void Load() {
        module_.Reset(LoadLibraryW((wexotest::TestBinDir() + L"QLMNet.dll").c_str()));
        respond_ = wexo::GetProcAs<RespondFn>(module_.Get(), "RpcStandInRespond");
        reset_ = wexo::GetProcAs<ResetFn>(module_.Get(), "RpcStandInReset");
        if (reset_) Restart();
    }

    wexo::ScopedModule module_;
    RespondFn respond_ = nullptr;
    ResetFn reset_ = nullptr;
};

// Counts its calls; answers a value of its own.
struct Observer : IConfigObserver {
    long OnConfigResponse(IQLMConfig* config) override {
        ++calls;
        told = config;
        return result;
    }
    int calls = 0;
    IQLMConfig* told = nullptr;
    long result = 0x600D;
};

ConfigPtr NewConfig(int id, const std::wstring& dir, BOOL remote) {
    ConfigPtr config;
    config.Reset(new CQLMConfig());
    EXPECT_TRUE(config->Init(id, dir.empty() ? nullptr : dir.c_str(), remote));
    return config;
}

IRpcHandler* Handler(const ConfigPtr& config) { return config.Get(); }

// The plain value under the key in the store file of `id` in `dir` (""
// for the default directory); none when it cannot be read.
std::optional<std::string> Stored(int id, const std::wstring& dir, const wchar_t* key) {
    ConfigPtr config = NewConfig(id, dir, FALSE);
    std::string buffer(4096, '\0');
    UINT length = 0;
    if (!config->Get(key, &buffer[0], static_cast<UINT>(buffer.size()), &length)) return std::nullopt;
    return buffer.substr(0, length);
}

void Store(int id, const std::wstring& dir, const wchar_t* key, const std::string& value) {
    ConfigPtr config = NewConfig(id, dir, FALSE);
    ASSERT_TRUE(config->Set(key, value.data(), static_cast<int>(value.size())));
}

std::vector<std::string> Sorted(std::vector<std::string> lines) {
    std::sort(lines.begin(), lines.end());
    return lines;
}

// The element tree of a store file that holds these streams.
std::vector<std::string> TreeWith(std::vector<std::string> streams) {
    if (streams.empty()) return {};
    for (std::string& stream : streams) stream = "QLM/ComCfg/" + stream;
    streams.push_back("QLM/");
    streams.push_back("QLM/ComCfg/");
    return Sorted(streams);
}

std::string Wire(const ConfigResponse& response) { return response.SerializeAsString(); }

std::string CallLine(int object, const std::string& requestHex, const ConfigPtr& config) {
    return "rpc " + std::to_string(object) + " Call 3 1 " + requestHex + " handler " +
           std::to_string(reinterpret_cast<uintptr_t>(Handler(config))) + " context 0 timeout 30000";
}

class ExchangeTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_TRUE(standIn_.Loaded()) << "QLMNet.dll beside the test program";
        // No stored "SelfProtect" for 8001: suite modules load unverified.
        ASSERT_FALSE(IsSelfProtectEnabled());
    }

    // A remote object of `id` in `dir` requests and receives this answer
    // through the stand-in; its observer must be told exactly once, and the
    // handler must hand the observer's result back to the caller.
    void Exchange(int id, const std::wstring& dir, const std::string& bytes, int context = 0,
                  int status = 0) {
        standIn_.Respond(bytes, context, status);
        {
            ConfigPtr config = NewConfig(id, dir, TRUE);
            Observer observer;
            EXPECT_TRUE(config->Request(&observer));
            EXPECT_EQ(observer.calls, 1);
            EXPECT_EQ(observer.told, static_cast<IQLMConfig*>(config.Get()));
            const std::vector<std::string> calls = standIn_.Calls();
            ASSERT_FALSE(calls.empty());
            EXPECT_EQ(calls.back().substr(calls.back().find(" answered")),
                      " answered " + std::to_string(observer.result));
        }
        standIn_.Restart();
    }

    ScratchDir dir_;
    RemoteCallStandIn standIn_;
};

}  // namespace

TEST_F(ExchangeTest, ARequestWithoutTheRemoteFlagSendsNothing) {
    ConfigPtr config = NewConfig(8001, dir_.Path(), FALSE);
    Observer observer;
    EXPECT_TRUE(config->Request(&observer));
    EXPECT_TRUE(standIn_.Calls().empty()) << "no CreateRpc, no Call";
    // The observer is kept: a response of any kind tells it.
    EXPECT_EQ(Handler(config)->OnRpcResponse(0, 0, nullptr, 0, 7, 0), observer.result);
    EXPECT_EQ(observer.calls, 1);
    EXPECT_EQ(observer.told, static_cast<IQLMConfig*>(config.Get()));
}

TEST_F(ExchangeTest, ARemoteRequestSendsItsIdOnce) {
    ConfigPtr config = NewConfig(8001, dir_.Path(), TRUE);
    Observer first, second;
    EXPECT_TRUE(config->Request(&first));
    EXPECT_TRUE(config->Request(&second));
    const std::vector<std::string> expected = {
        "CreateRpc", "rpc 1 AddRef 1", CallLine(1, "08c13e", config), CallLine(1, "08c13e", config)};
    EXPECT_EQ(standIn_.Calls(), expected) << "the library is asked once, while the object is held";

    // The second observer replaced the first.
    Handler(config)->OnRpcResponse(0, 0, nullptr, 0, 0, 1);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
}

TEST_F(ExchangeTest, ACreateRpcWithoutAnObjectIsAskedAgain) {
    standIn_.CreateNothing();
    ConfigPtr config = NewConfig(8001, dir_.Path(), TRUE);
    Observer observer;
    EXPECT_TRUE(config->Request(&observer));
    EXPECT_TRUE(config->Request(&observer));
    const std::vector<std::string> expected = {"CreateRpc none", "CreateRpc none"};
    EXPECT_EQ(standIn_.Calls(), expected) << "nothing sent";
    Handler(config)->OnRpcResponse(0, 0, nullptr, 0, 0, 0);
    EXPECT_EQ(observer.calls, 1) << "the observer was kept";
}

TEST_F(ExchangeTest, TheRemoteCallObjectIsClosedBeforeItsLastRelease) {
    {
        ConfigPtr config = NewConfig(8001, dir_.Path(), TRUE);
        Observer observer;
        ASSERT_TRUE(config->Request(&observer));
        const std::vector<std::string> expected = {
            "CreateRpc", "rpc 1 AddRef 1", CallLine(1, "08c13e", config), "rpc 1 Close",
            "rpc 1 Release 0", "rpc 1 destroyed"};
        config = ConfigPtr();
        EXPECT_EQ(standIn_.Calls(), expected) << "the count is back at 0, where CreateRpc left it";
    }
    EXPECT_TRUE(standIn_.LoadedWithoutTheTest()) << "the remote-call library is never freed";
}

// Responses to the object's own request (context 0), for id 8001.
TEST_F(ExchangeTest, ResponsesToTheOwnRequest) {
    const ConfigResponse answer = Response(0, {{8001, {{"a", "xyz"}, {"b", ""}}}, {8001, {{"c", "1"}}}});
    ConfigResponse noErrorCode = answer;
    noErrorCode.clear_error_code();
    // The set's length claims the second item, which the bytes lack.
    const std::string cut = Wire(Response(0, {{8001, {{"a", "xyz"}, {"b", "pq"}}}}));
    const std::string cutShort = cut.substr(0, cut.size() - 9);
    struct Row {
        const char* name;
        std::string bytes;
        int context;
        int status;
        std::vector<std::string> streams;
    } rows[] = {
        {"the first set answers this id; further sets are ignored", Wire(answer), 0, 0, {"a=3", "b=0"}},
        {"the first set answers another id", Wire(Response(0, {{805, {{"a", "1"}}}, {8001, {{"b", "2"}}}})),
         0, 0, {}},
        {"status 1", Wire(answer), 0, 1, {}},
        {"context 2", Wire(answer), 2, 0, {}},
        {"no error_code", Wire(noErrorCode), 0, 0, {"a=3", "b=0"}},
        {"cut short: applied as far as it was read", cutShort, 0, 0, {"a=3"}},
        {"no sets", Wire(Response(0, {})), 0, 0, {}},
        {"empty bytes", "", 0, 0, {}},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDir dir(dir_.Path());
        Exchange(8001, dir.Path(), row.bytes, row.context, row.status);
        const std::wstring file = dir.Path() + L"8001.dat";
        EXPECT_EQ(Sorted(ElementTree(file)), TreeWith(row.streams));
        if (row.streams.size() == 2) {
            EXPECT_EQ(Stored(8001, dir.Path(), L"a"), "xyz");
            EXPECT_EQ(Stored(8001, dir.Path(), L"b"), "");
        }
    }
}

// A response for several ids (context 1) stores each set in the default
// store directory under its own id, whatever the receiver's id and folder;
// "RptCtl" is merged for 805 only.
TEST_F(ExchangeTest, ResponsesForSeveralIdsGoToTheirOwnStoreFiles) {
    const DefaultStoreFile rules(805), settings(8001);
    Store(805, L"", L"RptCtl", "3:-*,;");
    Store(8001, L"", L"RptCtl", "3:-*,;");
    Exchange(42, dir_.Path(),
             Wire(Response(0, {{805, {{"RptCtl", "3:+7,;"}, {"x", "1"}}},
                               {8001, {{"RptCtl", "3:+7,;"}, {"y", "2"}}}})),
             1);
    EXPECT_EQ(Stored(805, L"", L"RptCtl"), "3:-*,;3:+7,;");
    EXPECT_EQ(Stored(805, L"", L"x"), "1");
    EXPECT_EQ(Stored(8001, L"", L"RptCtl"), "3:+7,;");
    EXPECT_EQ(Stored(8001, L"", L"y"), "2");
    EXPECT_EQ(Sorted(ElementTree(rules.Path())), TreeWith({"RptCtl=12", "x=1"}));
    EXPECT_EQ(Sorted(ElementTree(settings.Path())), TreeWith({"RptCtl=6", "y=1"}));
    EXPECT_FALSE(wexotest::PathExists(dir_.Path() + L"42.dat")) << "nothing for the receiver itself";
}

TEST_F(ExchangeTest, ReportRulesAreMergedForId805Only) {
    const std::string exactly1024 = std::string(1019, ';') + "9:-12";  // its last digit counts
    struct Row {
        const char* name;
        int id;
        const wchar_t* key;
        std::optional<std::string> stored;
        std::string received;
        std::string expected;
    } rows[] = {
        {"rules added", 805, L"RptCtl", "3:-*,;", "3:+7,;", "3:-*,;3:+7,;"},
        {"the worked merge", 805, L"RptCtl", "3:-*,-5,;3:+7,;9:-2,;", "3:+8,-7,;9:+*,;12:-*,+4,;",
         "3:-*,-5,-7,;12:-*,;3:+8,;12:+4,;"},
        {"received empty text clears", 805, L"RptCtl", "3:-*,;", "", ""},
        {"nothing stored: as it came", 805, L"RptCtl", std::nullopt, "3:+7,-5,;", "3:+7,-5,;"},
        {"stored empty: merged", 805, L"RptCtl", "", "3:+7,-5,;", "3:-5,;"},
        {"stored over 1024 bytes: replaced", 805, L"RptCtl", std::string(1025, ';'), "3:+7,-5,;",
         "3:+7,-5,;"},
        {"stored exactly 1024 bytes: all of them", 805, L"RptCtl", exactly1024, "3:-*,;", "3:-*,;9:-12,;"},
        {"stored text read up to its NUL", 805, L"RptCtl", std::string("3:-*,;\0" "9:-1,;", 13), "4:-2,;",
         "3:-*,;4:-2,;"},
        {"id 8001: as it came", 8001, L"RptCtl", "3:-*,;", "3:+7,;", "3:+7,;"},
        {"other letter case: as it came", 805, L"rptctl", "3:-*,;", "3:+7,-5,;", "3:+7,-5,;"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDir dir(dir_.Path());
        if (row.stored) Store(row.id, dir.Path(), L"RptCtl", *row.stored);
        Exchange(row.id, dir.Path(),
                 Wire(Response(0, {{static_cast<uint32_t>(row.id), {{wexotest::Narrow(row.key), row.received}}}})));
        EXPECT_EQ(Stored(row.id, dir.Path(), row.key), row.expected);
    }
}

// Keys are ANSI text up to their first NUL; a key that is no valid stream
// name is skipped and the next item is stored.
TEST_F(ExchangeTest, KeysBecomeValueNames) {
    const std::string ansiKey = "k\xFC";
    wchar_t wide[8] = {};
    ASSERT_GT(MultiByteToWideChar(CP_ACP, 0, ansiKey.c_str(), -1, wide, 8), 0);
    Exchange(7, dir_.Path(),
             Wire(Response(0, {{7,
                                {{ansiKey, "1"},
                                 {std::string("ab\0cd", 5), "22"},
                                 {std::string(32, 'n'), "333"},  // 31 characters at most
                                 {"next", "4444"}}}})));
    EXPECT_EQ(Sorted(ElementTree(dir_.Path() + L"7.dat")),
              TreeWith({wexotest::Narrow(wide) + "=1", "ab=2", "next=4"}));
    EXPECT_EQ(Stored(7, dir_.Path(), wide), "1");
    EXPECT_EQ(Stored(7, dir_.Path(), L"next"), "4444");
}

TEST_F(ExchangeTest, WithoutAnObserverTheValuesAreStoredAllTheSame) {
    ConfigPtr config = NewConfig(8001, dir_.Path(), FALSE);
    const std::string bytes = Wire(Response(0, {{8001, {{"a", "xyz"}}}}));
    EXPECT_EQ(Handler(config)->OnRpcResponse(0, 0, bytes.data(), static_cast<int>(bytes.size()), 0, 0), 0);
    EXPECT_EQ(Stored(8001, dir_.Path(), L"a"), "xyz");
}

// Without the library beside the executable, or without its export, in a
// copy of the probe program elsewhere: every Request fails with one line on
// standard output and keeps no observer; a library that was found stays
// loaded.
TEST(ExchangeWithoutTheLibrary, EveryRequestFailsWithOneLine) {
    struct Row {
        const char* name;
        const wchar_t* library;  // copied as QLMNet.dll, or none
        int exitCode;
    } rows[] = {
        {"no library", nullptr, 0},
        {"no CreateRpc", L"QLMNetNoExport.dll", 8},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ScratchDir dir;
        const std::wstring probe = dir.Path() + L"probe.exe";
        ASSERT_TRUE(CopyFileW((wexotest::TestBinDir() + L"wexo_config_probe.exe").c_str(), probe.c_str(), FALSE));
        if (row.library) {
            ASSERT_TRUE(CopyFileW((wexotest::TestBinDir() + row.library).c_str(),
                                  (dir.Path() + L"QLMNet.dll").c_str(), FALSE));
        }
        const std::wstring output = dir.Path() + L"stdout.txt";
        {
            const ProbeProcess process(L"request", probe, output);
            EXPECT_EQ(process.Wait(), row.exitCode) << "both Requests FALSE, no observer told";
        }
        const std::string line = std::string(kLoadError) + "\r\n";
        EXPECT_EQ(ReadFileBytes(output), line + line) << "one line per call";
    }
}
