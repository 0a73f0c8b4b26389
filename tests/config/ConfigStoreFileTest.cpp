#include <gtest/gtest.h>

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "StoreTestSupport.h"
#include "TestSupport.h"
#include "common/WinResources.h"
#include "config/ConfigStoreFile.h"

using namespace QLMConfig;
using namespace storetest;
using wexotest::ScratchDir;

namespace {

constexpr const wchar_t* kPath = L"QLM\\ComCfg";
constexpr ULONG kPoisonCount = 0xDEADBEEF;

std::string HrText(HRESULT hr) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}
#define EXPECT_HR(expected, actual) EXPECT_EQ(HrText(expected), HrText(actual))
#define ASSERT_HR(expected, actual) ASSERT_EQ(HrText(expected), HrText(actual))

class StoreFileTest : public ::testing::Test {
protected:
    std::wstring File(const std::wstring& name = L"8001.dat") const { return dir_.Path() + name; }

    // count: the bytes written, poisoned before the call.
    static HRESULT Write(const std::wstring& file, const wchar_t* key, const std::string& bytes,
                         ULONG* count = nullptr, const wchar_t* path = kPath) {
        ULONG written = kPoisonCount;
        const HRESULT hr = StorageWriteValue(file.c_str(), path, key, bytes.data(),
                                             static_cast<ULONG>(bytes.size()), &written);
        if (count) *count = written;
        return hr;
    }

    struct ReadResult {
        HRESULT hr;
        ULONG count;
        std::string buffer;  // the whole buffer, read or not
    };
    static ReadResult Read(const std::wstring& file, const wchar_t* key, ULONG capacity,
                           const wchar_t* path = kPath) {
        ReadResult result{E_UNEXPECTED, kPoisonCount, std::string(capacity, '\xCC')};
        result.hr = StorageReadValue(file.c_str(), path, key, &result.buffer[0], capacity, &result.count);
        return result;
    }

    ScratchDir dir_;
};

}  // namespace

TEST_F(StoreFileTest, FirstWriteCreatesTheElementTree) {
    ULONG written = 0;
    ASSERT_HR(S_OK, Write(File(), L"Key", "abc", &written));
    EXPECT_EQ(written, 3u);
    EXPECT_EQ(ElementTree(File()), (std::vector<std::string>{"QLM/", "QLM/ComCfg/", "QLM/ComCfg/Key=3"}));
    std::string stored;
    ASSERT_TRUE(ReadRawStream(File(), kPath, L"Key", &stored));
    EXPECT_EQ(stored, "abc");
}

// What a stream holds after a write over it (or beside another key).
TEST_F(StoreFileTest, AWriteIsTheWholeStream) {
    const std::string ten = "0123456789";
    struct Row {
        const char* name;
        bool storedBefore;  // "abcdefghij" is stored under the key first
        const char* bytes;  // null: no bytes given
        ULONG length;
        std::string expected;
    } rows[] = {
        {"shorter over longer", true, "012", 3, "012"},
        {"no bytes over a value", true, nullptr, 5, ""},
        {"length 0 over a value", true, "xyz", 0, ""},
        {"no bytes, new key", false, nullptr, 0, ""},
        {"length 0, new key", false, "xyz", 0, ""},
        {"longer over shorter", false, "0123456789", 10, "0123456789"},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring file = File(std::to_wstring(n++) + L".dat");
        ASSERT_HR(S_OK, Write(file, L"Other", "other"));
        if (row.storedBefore) {
            ASSERT_HR(S_OK, Write(file, L"K", "abcdefghij"));
        }
        ULONG written = kPoisonCount;
        EXPECT_HR(S_OK, StorageWriteValue(file.c_str(), kPath, L"K", row.bytes, row.length, &written));
        EXPECT_EQ(written, row.expected.size()) << "bytes written: always assigned on success";
        std::string stored;
        ASSERT_TRUE(ReadRawStream(file, kPath, L"K", &stored));
        EXPECT_EQ(stored, row.expected);
        ASSERT_TRUE(ReadRawStream(file, kPath, L"Other", &stored));
        EXPECT_EQ(stored, "other") << "the other key is untouched";
    }
}

TEST_F(StoreFileTest, StoragePathForms) {
    ASSERT_HR(S_OK, Write(File(), L"A", "plain", nullptr, L"QLM\\ComCfg"));
    ASSERT_HR(S_OK, Write(File(), L"B", "leading", nullptr, L"\\QLM\\ComCfg"));
    ASSERT_HR(S_OK, Write(File(), L"C", "trailing", nullptr, L"QLM\\ComCfg\\"));
    EXPECT_EQ(ElementTree(File()), (std::vector<std::string>{"QLM/", "QLM/ComCfg/", "QLM/ComCfg/A=5",
                                                             "QLM/ComCfg/B=7", "QLM/ComCfg/C=8"}));
    EXPECT_EQ(Read(File(), L"C", 8, L"\\QLM\\ComCfg\\").buffer, "trailing");

    const std::wstring tooLong(260, L'a');
    EXPECT_HR(E_FAIL, Write(File(), L"A", "x", nullptr, tooLong.c_str()));
}

// A path as deep as 259 units allow: 130 storages, one inside the other.
TEST_F(StoreFileTest, TheDeepestStoragePathHoldsAValue) {
    std::wstring deepest(L"a");
    while (deepest.size() < 259) deepest += L"\\a";
    ASSERT_HR(S_OK, Write(File(), L"K", "deep", nullptr, deepest.c_str()));
    EXPECT_EQ(Read(File(), L"K", 4, deepest.c_str()).buffer, "deep");
    EXPECT_EQ(ElementTree(File()).size(), 131u) << "130 storages and the stream";
}

// An empty component names no storage: the storages before it are reached,
// the operation fails there, and the file stays a compound file that later
// values go into as usual.
TEST_F(StoreFileTest, AnEmptyComponentEndsTheWalk) {
    const std::wstring separatorsOnly(259, L'\\');                // 258 components, all empty
    const std::wstring nameThenSeparators = L"a" + std::wstring(258, L'\\');
    std::wstring deepThenEmpty;                                     // 129 storages, then an empty one
    while (deepThenEmpty.size() < 258) deepThenEmpty += L"a\\";
    deepThenEmpty += L'\\';
    std::vector<std::string> deepTree;
    for (std::string name = "a/"; deepTree.size() < 129; name += "a/") deepTree.push_back(name);

    struct Row {
        const char* name;
        std::wstring path;
        std::vector<std::string> treeAfterWrite;  // what the failed write leaves
    } rows[] = {
        {"empty path", L"", {}},
        {"a lone separator", L"\\", {}},
        {"two separators after the first name", L"QLM\\\\ComCfg", {"QLM/"}},
        {"two leading separators", L"\\\\QLM", {}},
        {"two trailing separators", L"QLM\\ComCfg\\\\", {"QLM/", "QLM/ComCfg/"}},
        {"259 separators", separatorsOnly, {}},
        {"a name, then 258 separators", nameThenSeparators, {"a/"}},
        {"129 storages, then an empty one", deepThenEmpty, deepTree},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::wstring file = File(std::to_wstring(n++) + L".dat");
        ULONG written = kPoisonCount;
        EXPECT_HR(STG_E_INVALIDNAME, Write(file, L"A", "x", &written, row.path.c_str()));
        EXPECT_EQ(written, kPoisonCount) << "the stream was never reached";
        EXPECT_HR(S_OK, StgIsStorageFile(file.c_str()));
        EXPECT_EQ(ElementTree(file), row.treeAfterWrite);

        const ReadResult read = Read(file, L"A", 8, row.path.c_str());
        EXPECT_HR(STG_E_INVALIDNAME, read.hr);
        EXPECT_EQ(read.count, kPoisonCount);

        ASSERT_HR(S_OK, Write(file, L"A", "after"));
        EXPECT_EQ(Read(file, L"A", 5).buffer, "after");
    }
}

TEST_F(StoreFileTest, APlainFileIsReplaced) {
    wexotest::WriteTextFile(File(), "not a compound file");
    EXPECT_HR(STG_E_FILEALREADYEXISTS, Read(File(), L"Key", 8).hr);
    ASSERT_HR(S_OK, Write(File(), L"Key", "new"));
    EXPECT_EQ(ElementTree(File()), (std::vector<std::string>{"QLM/", "QLM/ComCfg/", "QLM/ComCfg/Key=3"}));
}

TEST_F(StoreFileTest, ReadCases) {
    ASSERT_HR(S_OK, Write(File(), L"Ten", "0123456789"));
    ASSERT_HR(S_OK, Write(File(), L"Empty", ""));
    const std::string before = ReadFileBytes(File());

    struct Row {
        const char* name;
        std::wstring file;
        const wchar_t* key;
        ULONG capacity;
        HRESULT hr;
        ULONG count;
        std::string buffer;
    } rows[] = {
        {"fits exactly", File(), L"Ten", 10, S_OK, 10, "0123456789"},
        {"fits in a larger buffer", File(), L"Ten", 12, S_OK, 10, "0123456789\xCC\xCC"},
        {"too small", File(), L"Ten", 4, TYPE_E_BUFFERTOOSMALL, 10, "\xCC\xCC\xCC\xCC"},
        {"size query", File(), L"Ten", 0, TYPE_E_BUFFERTOOSMALL, 10, ""},
        {"empty value", File(), L"Empty", 4, S_OK, 0, "\xCC\xCC\xCC\xCC"},
        // Count out: untouched until the stream's size is known.
        {"absent key", File(), L"Absent", 4, STG_E_FILENOTFOUND, kPoisonCount, "\xCC\xCC\xCC\xCC"},
        {"no file", File(L"none.dat"), L"Ten", 4, STG_E_FILENOTFOUND, kPoisonCount, "\xCC\xCC\xCC\xCC"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const ReadResult result = Read(row.file, row.key, row.capacity);
        EXPECT_HR(row.hr, result.hr);
        EXPECT_EQ(result.count, row.count);
        EXPECT_EQ(Hex(result.buffer), Hex(row.buffer));
    }
    EXPECT_EQ(ReadFileBytes(File()), before) << "reading changed the file";
    EXPECT_FALSE(wexotest::PathExists(File(L"none.dat"))) << "reading created a file";

    ULONG count = kPoisonCount;
    EXPECT_HR(STG_E_INVALIDPOINTER, StorageReadValue(File().c_str(), kPath, L"Ten", nullptr, 10, &count));
    EXPECT_EQ(count, 0u);
}

TEST_F(StoreFileTest, MissingArgumentsOpenNothing) {
    const std::wstring file = File();
    ULONG count = kPoisonCount;
    char buffer[4];
    struct Row {
        const wchar_t* file;
        const wchar_t* path;
        const wchar_t* key;
        ULONG* count;
    } rows[] = {
        {nullptr, kPath, L"K", &count},
        {file.c_str(), nullptr, L"K", &count},
        {file.c_str(), kPath, nullptr, &count},
        {file.c_str(), kPath, L"K", nullptr},
    };
    for (const Row& row : rows) {
        EXPECT_HR(E_FAIL, StorageWriteValue(row.file, row.path, row.key, "x", 1, row.count));
        EXPECT_HR(E_FAIL, StorageReadValue(row.file, row.path, row.key, buffer, 4, row.count));
    }
    EXPECT_EQ(count, kPoisonCount);
    EXPECT_FALSE(wexotest::PathExists(file));
}

TEST_F(StoreFileTest, AFileHeldOpenFailsAtOnceAndStays) {
    ASSERT_HR(S_OK, Write(File(), L"Key", "old"));
    const std::string before = ReadFileBytes(File());
    {
        wexo::ComPtr<IStorage> holder;
        ASSERT_HR(S_OK, StgOpenStorage(File().c_str(), nullptr, STGM_READWRITE | STGM_SHARE_EXCLUSIVE,
                                       nullptr, 0, holder.Receive()));
        // The open fails; the creation then finds the file there.
        ULONG written = kPoisonCount;
        EXPECT_HR(STG_E_FILEALREADYEXISTS, Write(File(), L"Key", "new", &written));
        EXPECT_EQ(written, kPoisonCount) << "bytes written: untouched when the file does not open";
        EXPECT_HR(STG_E_SHAREVIOLATION, Read(File(), L"Key", 8).hr);
    }
    EXPECT_EQ(ReadFileBytes(File()), before);
    EXPECT_EQ(Read(File(), L"Key", 3).buffer, "old");
}

TEST_F(StoreFileTest, StreamNames) {
    const std::wstring name31(31, L'n');
    const std::wstring name32(32, L'n');
    EXPECT_HR(S_OK, Write(File(), name31.c_str(), "x"));
    EXPECT_HR(STG_E_INVALIDNAME, Write(File(), name32.c_str(), "x"));
    EXPECT_HR(S_OK, Write(File(), L"MixedCase", "m"));
    EXPECT_HR(STG_E_FILENOTFOUND, Read(File(), L"mixedcase_", 8).hr);

    // Platform difference: Windows rejects these characters in element
    // names (STG_E_INVALIDNAME); Wine 8 accepts them.
    for (const wchar_t* name : {L"a\\b", L"a/b", L"a:b", L"a!b"}) {
        SCOPED_TRACE(wexotest::Narrow(name));
        const HRESULT hr = Write(File(L"chars.dat"), name, "x");
        if (RunningOnWine()) EXPECT_HR(S_OK, hr);
        else EXPECT_HR(STG_E_INVALIDNAME, hr);
    }
}

// Damage that shows only when the value is written: the FAT chain of a
// stream is shorter than its recorded size. The file is deleted, and the
// next write starts a new one.
TEST_F(StoreFileTest, AFileDamagedUnderTheWriteIsDeleted) {
    const std::string big(10000, 'b');
    ASSERT_HR(S_OK, Write(File(), L"Big", big));
    ASSERT_HR(S_OK, Write(File(), L"Small", "s"));
    ASSERT_TRUE(CutStreamChain(File(), L"Big"));
    ASSERT_FALSE(ElementTree(File()).empty()) << "the damaged file still opens";

    EXPECT_HR(STG_E_DOCFILECORRUPT, Write(File(), L"Big", big));
    EXPECT_FALSE(wexotest::PathExists(File()));

    ASSERT_HR(S_OK, Write(File(), L"Small", "t"));
    EXPECT_EQ(ElementTree(File()), (std::vector<std::string>{"QLM/", "QLM/ComCfg/", "QLM/ComCfg/Small=1"}));
}
