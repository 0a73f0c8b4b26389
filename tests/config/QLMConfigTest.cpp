#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "StoreValues.h"
#include "TestSupport.h"
#include "common/WinResources.h"
#include "config/QLMConfig.h"
#include "config/Rc4.h"

using namespace QLMConfig;
using namespace storetest;
using wexotest::ScratchDir;

namespace {

constexpr UINT kPoisonLength = 0xDEADBEEF;

std::string Rc4(const uint8_t* key, int keyLength, const std::string& plain) {
    std::string out(plain.size(), '\0');
    const int result = Rc4Encrypt(key, keyLength, reinterpret_cast<uint8_t*>(&out[0]),
                                  static_cast<int>(out.size()),
                                  reinterpret_cast<const uint8_t*>(plain.data()),
                                  static_cast<int>(plain.size()));
    EXPECT_EQ(result, 0);
    return out;
}

std::string Scrambled(const std::string& plain) { return Rc4(ConfigStoreKey, kConfigStoreKeyLength, plain); }

// A new object held by its first reference.
ConfigPtr NewConfig() {
    ConfigPtr config;
    config.Reset(new CQLMConfig());
    return config;
}

ConfigPtr InitConfig(int id, const std::wstring& dir) {
    ConfigPtr config = NewConfig();
    EXPECT_TRUE(config->Init(id, dir.c_str(), FALSE));
    return config;
}

bool Set(CQLMConfig* config, const wchar_t* key, const std::string& value) {
    return config->Set(key, value.data(), static_cast<int>(value.size()));
}

struct GetResult {
    BOOL ok;
    UINT length;
    std::string buffer;
};

// Get into a buffer of `capacity` poisoned bytes (none when capacity < 0).
GetResult Get(CQLMConfig* config, const wchar_t* key, int capacity, bool withLength = true) {
    GetResult r{2, kPoisonLength, std::string(capacity < 0 ? 0 : capacity, '\xCC')};
    r.ok = config->Get(key, capacity < 0 ? nullptr : &r.buffer[0], capacity < 0 ? 0 : capacity,
                       withLength ? &r.length : nullptr);
    return r;
}

std::wstring Env(const wchar_t* text) {
    wchar_t out[MAX_PATH];
    ExpandEnvironmentStringsW(text, out, MAX_PATH);
    return out;
}

struct SetJob {
    CQLMConfig* config;
    BOOL ok;
};

DWORD WINAPI RunSet(void* p) {
    SetJob* job = static_cast<SetJob*>(p);
    job->ok = Set(job->config, L"K", "v");
    return 0;
}

class ConfigTest : public ::testing::Test {
protected:
    ScratchDir dir_;
};

}  // namespace

TEST(Rc4, KnownAnswers) {
    struct Row {
        const char* key;
        const char* plain;
        std::string cipher;
    } rows[] = {
        {"Key", "Plaintext", Bytes({0xBB, 0xF3, 0x16, 0xE8, 0xD9, 0x40, 0xAF, 0x0A, 0xD3})},
        {"Wiki", "pedia", Bytes({0x10, 0x21, 0xBF, 0x04, 0x20})},
        {"Secret", "Attack at dawn",
         Bytes({0x45, 0xA0, 0x1F, 0x64, 0x5F, 0xC3, 0x5B, 0x38, 0x35, 0x52, 0x54, 0x4B, 0x9B, 0xF5})},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.key);
        const auto* key = reinterpret_cast<const uint8_t*>(row.key);
        const int keyLength = static_cast<int>(std::strlen(row.key));
        EXPECT_EQ(Hex(Rc4(key, keyLength, row.plain)), Hex(row.cipher));
        // In place, and back: decryption is the same transform.
        std::string text = row.cipher;
        auto* bytes = reinterpret_cast<uint8_t*>(&text[0]);
        const int n = static_cast<int>(text.size());
        EXPECT_EQ(Rc4Decrypt(key, keyLength, bytes, n, bytes, n), 0);
        EXPECT_EQ(text, row.plain);
    }
}

TEST(Rc4, ArgumentChecksInOrder) {
    const uint8_t key[] = {1, 2, 3};
    uint8_t in[4] = {1, 2, 3, 4};
    uint8_t out[4] = {9, 9, 9, 9};
    struct Row {
        const uint8_t* key;
        int keyLength;
        uint8_t* out;
        int capacity;
        const uint8_t* in;
        int length;
        int expected;
    } rows[] = {
        {nullptr, 0, nullptr, 0, nullptr, 0, -1},
        {key, 0, nullptr, 0, nullptr, 0, -2},
        {key, -3, out, 4, in, 4, -2},
        {key, 3, nullptr, 0, nullptr, 0, -3},
        {key, 3, out, 0, nullptr, 0, -4},
        {key, 3, out, -1, in, 4, -4},
        {key, 3, out, 4, nullptr, 0, -5},
        {key, 3, out, 4, in, 0, -6},
        {key, 3, out, 4, in, -2, -6},
        {key, 3, out, 3, in, 4, -7},
    };
    for (size_t i = 0; i < sizeof rows / sizeof *rows; ++i) {
        const Row& r = rows[i];
        SCOPED_TRACE("row " + std::to_string(i));
        EXPECT_EQ(Rc4Encrypt(r.key, r.keyLength, r.out, r.capacity, r.in, r.length), r.expected);
        EXPECT_EQ(Rc4Decrypt(r.key, r.keyLength, r.out, r.capacity, r.in, r.length), r.expected);
        EXPECT_EQ(Hex(std::string(out, out + 4)), "09090909") << "output touched on failure";
    }
}

TEST(Config, StoreKeyIsAGuidOf38Characters) {
    const std::string key(reinterpret_cast<const char*>(ConfigStoreKey), kConfigStoreKeyLength);
    EXPECT_EQ(key.front(), '{');
    EXPECT_EQ(key.back(), '}');
    EXPECT_EQ(key.find('-'), 9u);
}

TEST_F(ConfigTest, StorePaths) {
    SetEnvironmentVariableW(L"WEXO_TEST_CFG", dir_.Path().c_str());
    const std::wstring fits = L"C:\\" + std::wstring(250, L'f');        // 253 + "\7.dat": 259
    const std::wstring overflows = L"C:\\" + std::wstring(248, L'o');   // + "\-2147483648.dat"
    const std::wstring tooLongDir = L"C:\\" + std::wstring(256, L'x');  // 259 characters
    struct Row {
        int id;
        std::wstring directory;
        std::wstring expected;
    } rows[] = {
        {-5, L"D:\\cfg", L"D:\\cfg\\-5.dat"},
        {-5, L"D:\\cfg\\", L"D:\\cfg\\-5.dat"},
        {-2147483647 - 1, L"D:\\cfg", L"D:\\cfg\\-2147483648.dat"},
        {7, L"%WEXO_TEST_CFG%sub", dir_.Path() + L"sub\\7.dat"},
        {7, L"relative", L"relative\\7.dat"},
        {7, L"", L"\\7.dat"},
        {7, fits, fits + L"\\7.dat"},
        // Too long: no store path at all, never a shortened one.
        {-2147483647 - 1, overflows, L""},
        {7, tooLongDir, L""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(wexotest::Narrow(row.directory));
        ConfigPtr config = InitConfig(row.id, row.directory);
        EXPECT_EQ(wexotest::Narrow(config->StorePath()), wexotest::Narrow(row.expected));
    }
    EXPECT_TRUE(IsDirectory((dir_.Path() + L"sub").c_str())) << "the expanded directory is created";
    wchar_t current[MAX_PATH];
    GetCurrentDirectoryW(MAX_PATH, current);
    const std::wstring relative = std::wstring(current) + L"\\relative";
    EXPECT_TRUE(IsDirectory(relative.c_str()));
    EXPECT_FALSE(IsDirectory(tooLongDir.substr(0, 200).c_str())) << "a shortened directory was made";
    for (const std::wstring& made : {relative, fits, overflows}) RemoveDirectoryW(made.c_str());
    SetEnvironmentVariableW(L"WEXO_TEST_CFG", nullptr);
}

TEST_F(ConfigTest, DefaultStoreDirectory) {
    ConfigPtr config = NewConfig();
    ASSERT_TRUE(config->Init(8001, nullptr, FALSE));
    const std::wstring expected =
        Env(L"%ALLUSERSPROFILE%") + L"\\Application Data\\Talvo\\Orvane\\Config\\8001.dat";
    EXPECT_EQ(wexotest::Narrow(config->StorePath()), wexotest::Narrow(expected));
    if (Env(L"%ALLUSERSPROFILE%") == L"C:\\ProgramData") {
        EXPECT_EQ(wexotest::Narrow(config->StorePath()),
                  "C:\\ProgramData\\Application Data\\Talvo\\Orvane\\Config\\8001.dat");
    }
    EXPECT_TRUE(IsDirectory(DefaultStoreDir().c_str()));
}

TEST_F(ConfigTest, PathsThatDoNotFitFailEverySetAndGet) {
    ConfigPtr config = InitConfig(7, L"C:\\" + std::wstring(256, L'x'));
    ASSERT_STREQ(config->StorePath(), L"");
    EXPECT_FALSE(Set(config.Get(), L"K", "v"));
    const GetResult r = Get(config.Get(), L"K", 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.length, 0u);
}

TEST_F(ConfigTest, ValuesAreStoredScrambled) {
    ConfigPtr config = InitConfig(8001, dir_.Path());
    const std::string value = Bytes({0x01, 0x00, 0x00, 0x00});
    ASSERT_TRUE(Set(config.Get(), L"SelfProtect", value));
    ASSERT_TRUE(Set(config.Get(), L"Other", value));

    std::string stored;
    ASSERT_TRUE(ReadRawStream(config->StorePath(), L"QLM\\ComCfg", L"SelfProtect", &stored));
    EXPECT_EQ(Hex(stored), Hex(Scrambled(value)));
    std::string other;
    ASSERT_TRUE(ReadRawStream(config->StorePath(), L"QLM\\ComCfg", L"Other", &other));
    EXPECT_EQ(Hex(other), Hex(stored)) << "the keystream restarts for every value";

    const GetResult r = Get(config.Get(), L"SelfProtect", 4);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.length, 4u);
    EXPECT_EQ(Hex(r.buffer), Hex(value));
}

TEST_F(ConfigTest, SetNeverChangesTheCallersBytes) {
    ConfigPtr config = InitConfig(1, dir_.Path());
    const char value[] = "secret";
    char copy[sizeof value];
    std::memcpy(copy, value, sizeof value);
    ASSERT_TRUE(config->Set(L"K", copy, 6));
    EXPECT_STREQ(copy, value);
}

TEST_F(ConfigTest, EmptyValues) {
    ConfigPtr config = InitConfig(1, dir_.Path());
    ASSERT_TRUE(config->Set(L"Zero", "abc", 0));
    ASSERT_TRUE(config->Set(L"NoValue", nullptr, 5));
    ASSERT_TRUE(config->Set(L"NoValueNegative", nullptr, -5));
    EXPECT_FALSE(config->Set(L"Negative", "abc", -1));
    for (const wchar_t* key : {L"Zero", L"NoValue", L"NoValueNegative"}) {
        SCOPED_TRACE(wexotest::Narrow(key));
        std::string stored = "x";
        ASSERT_TRUE(ReadRawStream(config->StorePath(), L"QLM\\ComCfg", key, &stored));
        EXPECT_EQ(stored, "");
        const GetResult r = Get(config.Get(), key, 4);
        EXPECT_TRUE(r.ok);
        EXPECT_EQ(r.length, 0u);
        EXPECT_EQ(Hex(r.buffer), "cccccccc");
    }
    std::string stored;
    EXPECT_FALSE(ReadRawStream(config->StorePath(), L"QLM\\ComCfg", L"Negative", &stored));
}

TEST_F(ConfigTest, GetResults) {
    ConfigPtr config = InitConfig(1, dir_.Path());
    const std::string eight = "12345678";
    ASSERT_TRUE(Set(config.Get(), L"Eight", eight));
    ASSERT_TRUE(Set(config.Get(), L"Empty", ""));
    ConfigPtr noFile = InitConfig(2, dir_.Path());
    ConfigPtr notInitialised = NewConfig();

    struct Row {
        const char* name;
        CQLMConfig* config;
        const wchar_t* key;
        int capacity;  // -1: no buffer
        bool withLength;
        BOOL ok;
        UINT length;
        std::string buffer;
    } rows[] = {
        {"fits", config.Get(), L"Eight", 8, true, TRUE, 8, eight},
        {"fits, larger buffer", config.Get(), L"Eight", 10, true, TRUE, 8, eight + "\xCC\xCC"},
        {"too small", config.Get(), L"Eight", 4, true, FALSE, 8, "\xCC\xCC\xCC\xCC"},
        {"size query, no buffer", config.Get(), L"Eight", -1, true, TRUE, 8, ""},
        {"size query, capacity 0", config.Get(), L"Eight", 0, true, TRUE, 8, ""},
        {"size query, absent key", config.Get(), L"Absent", -1, true, FALSE, 0, ""},
        {"size query, empty value", config.Get(), L"Empty", -1, true, FALSE, 0, ""},
        {"absent key", config.Get(), L"Absent", 4, true, FALSE, 0, "\xCC\xCC\xCC\xCC"},
        {"no store file", noFile.Get(), L"Eight", 4, true, FALSE, 0, "\xCC\xCC\xCC\xCC"},
        {"before Init", notInitialised.Get(), L"Eight", 8, true, FALSE, 0, std::string(8, '\xCC')},
        {"no length out, read", config.Get(), L"Eight", 8, false, TRUE, kPoisonLength, eight},
        {"no length out, too small", config.Get(), L"Eight", 4, false, FALSE, kPoisonLength, "\xCC\xCC\xCC\xCC"},
        {"no length out, no buffer", config.Get(), L"Eight", -1, false, FALSE, kPoisonLength, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const GetResult r = Get(row.config, row.key, row.capacity, row.withLength);
        EXPECT_EQ(r.ok, row.ok);
        EXPECT_EQ(r.length, row.length);
        EXPECT_EQ(Hex(r.buffer), Hex(row.buffer));
    }
    EXPECT_FALSE(wexotest::PathExists(noFile->StorePath())) << "Get created a store file";
}

TEST_F(ConfigTest, NothingBeforeASuccessfulInit) {
    ConfigPtr config = NewConfig();
    EXPECT_FALSE(Set(config.Get(), L"K", "v"));
    // Another kind of object holds the mutex's name: Init fails.
    wexo::ScopedHandle squatter(CreateEventW(nullptr, FALSE, FALSE, kStoreMutexName));
    ASSERT_TRUE(squatter);
    EXPECT_FALSE(config->Init(1, dir_.Path().c_str(), FALSE));
    EXPECT_FALSE(Set(config.Get(), L"K", "v"));
    const GetResult r = Get(config.Get(), L"K", 4);
    EXPECT_FALSE(r.ok);
    EXPECT_EQ(r.length, 0u);
    EXPECT_EQ(ElementTree(dir_.Path() + L"1.dat").size(), 0u);
}

// The store mutex exists with a DACL that gives this account less than all
// access: Init opens it with the two rights a waiter needs, or goes on
// unlocked when even those are refused.
TEST_F(ConfigTest, AStoreMutexWithoutAllAccess) {
    struct Row {
        const char* name;
        const wchar_t* sddl;  // the squatting mutex's DACL
    } rows[] = {
        {"synchronize and modify state only", L"D:(A;;0x100001;;;WD)"},
        {"no access at all", L"D:"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        SECURITY_DESCRIPTOR descriptor;
        BYTE aclBuffer[128];
        ACL* acl = reinterpret_cast<ACL*>(aclBuffer);
        ASSERT_TRUE(InitializeAcl(acl, sizeof aclBuffer, ACL_REVISION));
        if (std::wstring(row.sddl) != L"D:") {
            SID_IDENTIFIER_AUTHORITY world = SECURITY_WORLD_SID_AUTHORITY;
            PSID everyone = nullptr;
            ASSERT_TRUE(AllocateAndInitializeSid(&world, 1, SECURITY_WORLD_RID, 0, 0, 0, 0, 0, 0, 0, &everyone));
            ASSERT_TRUE(AddAccessAllowedAce(acl, ACL_REVISION, SYNCHRONIZE | MUTEX_MODIFY_STATE, everyone));
            FreeSid(everyone);
        }
        ASSERT_TRUE(InitializeSecurityDescriptor(&descriptor, SECURITY_DESCRIPTOR_REVISION));
        ASSERT_TRUE(SetSecurityDescriptorDacl(&descriptor, TRUE, acl, FALSE));
        SECURITY_ATTRIBUTES attributes = {sizeof attributes, &descriptor, FALSE};
        wexo::ScopedHandle squatter(CreateMutexW(&attributes, FALSE, kStoreMutexName));
        ASSERT_TRUE(squatter);
        SetLastError(0);
        HANDLE probe = CreateMutexW(nullptr, FALSE, kStoreMutexName);
        const DWORD error = GetLastError();
        if (probe) CloseHandle(probe);
        if (!probe && error == ERROR_ACCESS_DENIED) {
            ConfigPtr config = NewConfig();
            EXPECT_TRUE(config->Init(1, dir_.Path().c_str(), FALSE));
            EXPECT_TRUE(Set(config.Get(), L"K", "v"));
            EXPECT_TRUE(Get(config.Get(), L"K", 1).ok);
        } else {
            // Platform difference: Wine 8 gives this process all access to
            // the mutex although its DACL grants only these two rights (an
            // empty DACL it does refuse), so the open road cannot be had.
            ASSERT_TRUE(RunningOnWine()) << "the DACL was not applied, error " << error;
            std::printf("[ note ] Wine grants the mutex despite its DACL (%s)\n", row.name);
        }
    }
}

TEST_F(ConfigTest, SetWaitsForTheStoreMutex) {
    ConfigPtr config = InitConfig(1, dir_.Path());
    wexo::ScopedHandle mutex(OpenMutexW(SYNCHRONIZE | MUTEX_MODIFY_STATE, FALSE, kStoreMutexName));
    ASSERT_TRUE(mutex);
    ASSERT_EQ(WaitForSingleObject(mutex.Get(), 0), WAIT_OBJECT_0);
    SetJob job = {config.Get(), FALSE};
    wexo::ScopedHandle thread(CreateThread(nullptr, 0, RunSet, &job, 0, nullptr));
    ASSERT_TRUE(thread);
    EXPECT_EQ(WaitForSingleObject(thread.Get(), 300), static_cast<DWORD>(WAIT_TIMEOUT))
        << "Set went on while another thread held the store mutex";
    ReleaseMutex(mutex.Get());
    ASSERT_EQ(WaitForSingleObject(thread.Get(), 30000), WAIT_OBJECT_0);
    EXPECT_TRUE(job.ok);
}

TEST_F(ConfigTest, AnAbandonedStoreMutexIsTakenOver) {
    ConfigPtr config = InitConfig(1, dir_.Path());
    ASSERT_EQ(ProbeProcess(L"abandon").Wait(), 0);
    EXPECT_TRUE(Set(config.Get(), L"K", "after"));
    EXPECT_EQ(Get(config.Get(), L"K", 5).buffer, "after");
}

TEST(Config, ReferenceCount) {
    struct Tracked : CQLMConfig {
        explicit Tracked(bool* gone) : gone_(gone) {}
        ~Tracked() override { *gone_ = true; }
        bool* gone_;
    };
    bool gone = false;
    Tracked* object = new Tracked(&gone);
    IRpcHandler* handler = object;
    {
        ConfigPtr holder;
        holder.Reset(object);
        EXPECT_EQ(object->refCount, 1);
        EXPECT_EQ(handler->AddRef(), 2);
        ConfigPtr copy = holder;
        EXPECT_EQ(object->refCount, 3);
    }
    EXPECT_FALSE(gone);
    EXPECT_EQ(object->refCount, 1);
    EXPECT_EQ(handler->Release(), 0);
    EXPECT_TRUE(gone);
}

TEST(Config, TheHandlersInitAndUninitDoNothing) {
    ConfigPtr config = NewConfig();
    IRpcHandler* handler = config.Get();
    EXPECT_EQ(handler->Init(nullptr), 0);
    EXPECT_EQ(handler->Uninit(nullptr), 0);
}

// At least eight processes write and read the same two store files at once
// through the store mutex: nothing is lost, torn or damaged.
TEST_F(ConfigTest, ContentionAcrossProcesses) {
    constexpr int kWorkers = 8;
    std::vector<std::unique_ptr<ProbeProcess>> workers;
    for (int w = 0; w < kWorkers; ++w) {
        // No trailing "\\" inside the quotes: it would escape the quote.
        const std::wstring dir = dir_.Path().substr(0, dir_.Path().size() - 1);
        workers.push_back(std::make_unique<ProbeProcess>(L"run \"" + dir + L"\" " +
                                                         std::to_wstring(w) + L" 3000"));
    }
    for (int w = 0; w < kWorkers; ++w) EXPECT_EQ(workers[w]->Wait(), 0) << "worker " << w;

    for (int id = 1; id <= 2; ++id) {
        ConfigPtr config = InitConfig(id, dir_.Path());
        EXPECT_EQ(ElementTree(config->StorePath()).size(), 6u) << "QLM, ComCfg and four keys";
        const wchar_t* keys[] = {L"K0", L"K1", L"K2", L"K3"};
        for (int k = 0; k < 4; ++k) {
            const GetResult r = Get(config.Get(), keys[k], 64);
            ASSERT_TRUE(r.ok);
            EXPECT_TRUE(storevalues::IsWrittenValue(r.buffer.substr(0, r.length), id - 1, k))
                << "id " << id << " key " << k;
        }
    }
}

// Store files for the independent reader on the host (store_reader.py, the
// CTest entry config_store_reader_check that runs after this program).
TEST(Config, FilesForTheIndependentReader) {
    const std::wstring folder = wexotest::TestBinDir() + L"store_reader\\";
    wexotest::RemoveTree(folder);
    wexotest::MakeDirs(folder);
    struct Row {
        int id;
        const wchar_t* key;
        std::string value;
    } rows[] = {
        {8001, L"SelfProtect", Bytes({1, 0, 0, 0})},
        {8001, L"FullScreenFreeDistraction", Bytes({0})},
        {8001, L"Empty", ""},
        {8001, L"Big", std::string(5000, 'z')},
        {8001, L"Schl\x00FCssel", "unicode key"},
        {805, L"RptCtl", "rule text"},
    };
    std::string manifest;
    for (const Row& row : rows) {
        ConfigPtr config = InitConfig(row.id, folder);
        ASSERT_TRUE(Set(config.Get(), row.key, row.value));
        manifest += std::to_string(row.id) + ".dat " + Hex(wexotest::Narrow(row.key)) + " " +
                    (row.value.empty() ? "-" : Hex(row.value)) + "\n";
    }
    wexotest::WriteTextFile(folder + L"manifest.txt", manifest);
}
