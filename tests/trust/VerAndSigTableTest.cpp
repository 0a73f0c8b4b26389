// The signature verifier with parts of its function table replaced: what it
// passes to the trust services and how it reads answers that Wine cannot be
// made to give (a catalog that holds the file, chosen verdicts, a function
// missing at Init).
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VerifierSamples.h"
#include "trust/ModuleLoader.h"
#include "trust/TrustSeam.h"
#include "trust/VerAndSig.h"

using namespace QLMVerSign;
using namespace verifiertest;
using namespace wexotest;

namespace {

constexpr BOOL kPoison = 0x5A5A5A5A;
const GUID kGenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0,
                               {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};
const BYTE kHash[20] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0x6F, 0x70, 0x81, 0x92,
                        0xA3, 0xB4, 0xC5, 0xD6, 0xE7, 0xF8, 0x09, 0xFF, 0xAB, 0xCD};
const wchar_t kMemberTag[] = L"001A2B3C4D5E6F708192A3B4C5D6E7F809FFABCD";
const wchar_t kCatalogPath[] = L"C:\\windows\\system32\\catroot\\wexo.cat";
HCATINFO const kCatalog = reinterpret_cast<HCATINFO>(0x5150);

std::string Hex(long hr) {
    char text[16];
    wsprintfA(text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// One trust call as the stand-in saw it; strings copied while they lived.
struct TrustCall {
    HWND window = nullptr;
    GUID action = {};
    WINTRUST_DATA data = {};
    WINTRUST_FILE_INFO file = {};
    std::wstring filePath;
    WINTRUST_CATALOG_INFO catalog = {};
    std::wstring catalogPath, memberTag, memberPath;
};

// What the stand-ins saw, and what they answer.
struct StandInLog {
    TrustFunctions real = {};
    LONG verdict = 0;
    std::vector<TrustCall> trustCalls;
    int queries = 0;
    std::wstring queryPath;
    BOOL queryAnswer = TRUE;  // FALSE: the query fails without the real call
    BOOL hashAnswer = TRUE;
    int hashes = 0;
    DWORD hashLengthIn = 0;
    HANDLE hashFile = nullptr;
    int enums = 0;
    HCATADMIN enumAdmin = nullptr;
    std::vector<BYTE> enumHash;
    DWORD enumFlags = 0xFF;
    HCATINFO enumPrevious = reinterpret_cast<HCATINFO>(1);
    HCATINFO catalogAnswer = kCatalog;
    int infos = 0;
    DWORD infoSizeIn = 0;
    bool infoPathEmptyIn = false;
    BOOL infoAnswer = TRUE;
    int catalogReleases = 0;
    HCATADMIN releasedAdmin = nullptr;
    HCATINFO releasedCatalog = nullptr;
    DWORD releasedFlags = 0xFF;
    int contextReleases = 0;
    HCATADMIN contextReleased = nullptr;
    DWORD contextFlags = 0xFF;
};
StandInLog g_log;

LONG WINAPI RecordTrust(HWND window, GUID* action, LPVOID data) {
    TrustCall call;
    call.window = window;
    call.action = *action;
    call.data = *static_cast<WINTRUST_DATA*>(data);
    if (call.data.dwUnionChoice == WTD_CHOICE_FILE) {
        call.file = *call.data.pFile;
        call.filePath = call.file.pcwszFilePath;
    } else if (call.data.dwUnionChoice == WTD_CHOICE_CATALOG) {
        call.catalog = *call.data.pCatalog;
        call.catalogPath = call.catalog.pcwszCatalogFilePath;
        call.memberTag = call.catalog.pcwszMemberTag;
        call.memberPath = call.catalog.pcwszMemberFilePath;
    }
    g_log.trustCalls.push_back(call);
    return g_log.verdict;
}

BOOL WINAPI CountQuery(DWORD type, const void* object, DWORD contents, DWORD formats, DWORD flags,
                       DWORD* encoding, DWORD* content, DWORD* format, HCERTSTORE* store,
                       HCRYPTMSG* message, const void** context) {
    ++g_log.queries;
    g_log.queryPath = static_cast<const wchar_t*>(object);
    if (!g_log.queryAnswer) return FALSE;
    return g_log.real.cryptQueryObject(type, object, contents, formats, flags, encoding, content,
                                       format, store, message, context);
}

BOOL WINAPI GiveHash(HANDLE file, DWORD* length, BYTE* hash, DWORD flags) {
    ++g_log.hashes;
    g_log.hashLengthIn = *length;
    g_log.hashFile = file;
    if (!g_log.hashAnswer) return FALSE;
    std::memcpy(hash, kHash, sizeof(kHash));
    *length = sizeof(kHash);
    return TRUE;
}

HCATINFO WINAPI GiveCatalog(HCATADMIN admin, BYTE* hash, DWORD length, DWORD flags,
                            HCATINFO* previous) {
    ++g_log.enums;
    g_log.enumAdmin = admin;
    g_log.enumHash.assign(hash, hash + length);
    g_log.enumFlags = flags;
    g_log.enumPrevious = previous ? *previous : nullptr;
    return g_log.catalogAnswer;
}

BOOL WINAPI GiveCatalogInfo(HCATINFO catalog, CATALOG_INFO* info, DWORD flags) {
    ++g_log.infos;
    g_log.infoSizeIn = info->cbStruct;
    g_log.infoPathEmptyIn = info->wszCatalogFile[0] == L'\0';
    if (!g_log.infoAnswer) return FALSE;
    lstrcpyW(info->wszCatalogFile, kCatalogPath);
    return TRUE;
}

BOOL WINAPI RecordCatalogRelease(HCATADMIN admin, HCATINFO catalog, DWORD flags) {
    ++g_log.catalogReleases;
    g_log.releasedAdmin = admin;
    g_log.releasedCatalog = catalog;
    g_log.releasedFlags = flags;
    return TRUE;
}

BOOL WINAPI CountContextRelease(HCATADMIN admin, DWORD flags) {
    ++g_log.contextReleases;
    g_log.contextReleased = admin;
    g_log.contextFlags = flags;
    return g_log.real.cryptCATAdminReleaseContext(admin, flags);
}

// A verifier initialised for real whose trust call, catalog functions and
// signer query are stand-ins; the rest of its table stays real.
class VerAndSigTable : public ::testing::Test {
protected:
    void SetUp() override {
        g_log = StandInLog();
        verifier_ = MakeInitialisedVerifier();
        ASSERT_TRUE(verifier_);
        TrustFunctions& f = verifier_->Functions();
        g_log.real = f;
        f.winVerifyTrust = &RecordTrust;
        f.cryptQueryObject = &CountQuery;
        f.cryptCATAdminCalcHashFromFileHandle = &GiveHash;
        f.cryptCATAdminEnumCatalogFromHash = &GiveCatalog;
        f.cryptCATCatalogInfoFromContext = &GiveCatalogInfo;
        f.cryptCATAdminReleaseCatalogContext = &RecordCatalogRelease;
        f.cryptCATAdminReleaseContext = &CountContextRelease;
        CopyFileW(SignedSample().c_str(), sample_.c_str(), FALSE);
    }

    BOOL Verify(const std::wstring& path, DWORD flags = 0, const SignerInfo* expected = nullptr,
                BOOL preCheck = FALSE, HRESULT expectedHr = S_OK) {
        BOOL trusted = kPoison;
        const HRESULT hr = verifier_->VerifyFile(path.c_str(), &trusted, flags, expected, preCheck);
        EXPECT_EQ(expectedHr, hr) << Hex(hr);
        return trusted;
    }
    BOOL VerifyTrust(const std::wstring& path) {
        BOOL trusted = kPoison;
        const HRESULT hr = verifier_->VerifyFileTrust(path.c_str(), &trusted);
        EXPECT_EQ(S_OK, hr) << Hex(hr);
        return trusted;
    }
    const TrustCall& OnlyTrustCall() {
        EXPECT_EQ(1u, g_log.trustCalls.size());
        if (g_log.trustCalls.empty()) g_log.trustCalls.emplace_back();
        return g_log.trustCalls.back();
    }

    VerifierPtr verifier_;
    ScratchDir dir_;
    const std::wstring sample_ = dir_.Path() + L"sample.exe";
};

// The parts of WINTRUST_DATA that every trust call leaves zero or NULL.
void ExpectCommonColumns(const TrustCall& call) {
    EXPECT_EQ(nullptr, call.window);
    EXPECT_TRUE(IsEqualGUID(kGenericVerifyV2, call.action));
    EXPECT_EQ(48u, call.data.cbStruct);
    EXPECT_EQ(nullptr, call.data.pPolicyCallbackData);
    EXPECT_EQ(nullptr, call.data.pSIPClientData);
    EXPECT_EQ(DWORD(WTD_UI_NONE), call.data.dwUIChoice);
    EXPECT_EQ(0u, call.data.dwStateAction);
    EXPECT_EQ(nullptr, call.data.hWVTStateData);
    EXPECT_EQ(nullptr, call.data.pwszURLReference);
    EXPECT_EQ(0u, call.data.dwUIContext);
}

void ExpectFileSubject(const TrustCall& call, const std::wstring& path) {
    EXPECT_EQ(DWORD(WTD_CHOICE_FILE), call.data.dwUnionChoice);
    EXPECT_EQ(16u, call.file.cbStruct);
    EXPECT_EQ(path, call.filePath);
    EXPECT_EQ(nullptr, call.file.hFile);
    EXPECT_EQ(nullptr, call.file.pgKnownSubject);
}

// VerifyFile -------------------------------------------------------------------

TEST_F(VerAndSigTable, VerifyFileCallsTrustOnItsOwnCopyOfThePath) {
    EXPECT_TRUE(Verify(sample_));
    const TrustCall& call = OnlyTrustCall();
    ExpectCommonColumns(call);
    ExpectFileSubject(call, sample_);
    EXPECT_EQ(DWORD(WTD_REVOKE_NONE), call.data.fdwRevocationChecks);
    EXPECT_EQ(0x110u, call.data.dwProvFlags);
    EXPECT_NE(sample_.c_str(), call.file.pcwszFilePath) << "the caller's buffer was passed";
}

TEST_F(VerAndSigTable, VerifyFileVerdicts) {
    const struct {
        LONG verdict;
        BOOL trusted;
    } rows[] = {{0, TRUE},
                {CERT_E_EXPIRED, TRUE},
                {TRUST_E_NOSIGNATURE, FALSE},
                {CERT_E_UNTRUSTEDROOT, FALSE},
                {TRUST_E_BAD_DIGEST, FALSE},
                {CERT_E_REVOKED, FALSE},
                {1, FALSE}};
    for (const auto& row : rows) {
        g_log.verdict = row.verdict;
        EXPECT_EQ(row.trusted, Verify(sample_)) << Hex(row.verdict);
    }
}

TEST_F(VerAndSigTable, PathsAreCutAt518Characters) {
    std::wstring path = L"C:\\";
    while (path.size() < 600) path += L"abcdefghi\\";
    EXPECT_TRUE(Verify(path));
    EXPECT_EQ(path.substr(0, 518), OnlyTrustCall().filePath);

    g_log.queryAnswer = FALSE;
    SignerInfo out = {};
    DWORD size = 0;
    EXPECT_EQ(E_FAIL, verifier_->GetSignerCertInfo(path.c_str(), &out, &size));
    EXPECT_EQ(path.substr(0, 518), g_log.queryPath);
}

TEST_F(VerAndSigTable, PreCheckRejectsAFileWithoutCertificateTableBeforeAnyTrustCall) {
    EXPECT_FALSE(Verify(UnsignedSample(), 0, nullptr, TRUE));
    EXPECT_EQ(0u, g_log.trustCalls.size());
    EXPECT_TRUE(Verify(UnsignedSample(), 0, nullptr, FALSE));
    EXPECT_EQ(1u, g_log.trustCalls.size());
    EXPECT_TRUE(Verify(sample_, 0, nullptr, TRUE));
    EXPECT_EQ(2u, g_log.trustCalls.size());
}

TEST_F(VerAndSigTable, SignerIsReadOnlyWhenAComparisonIsAsked) {
    wchar_t empty[] = L"";
    SignerInfo wrong = {1, empty, 1, empty, 0, nullptr};
    // Nothing to compare: trusted as soon as the trust call passes, even on a
    // file whose signer could not be read.
    EXPECT_TRUE(Verify(UnsignedSample(), 0, &wrong));
    EXPECT_TRUE(Verify(UnsignedSample(), SignerCompareIssuer, nullptr));
    EXPECT_EQ(0, g_log.queries);
    // Flags that select no part: the signer is read all the same, by a size
    // query and a fill.
    EXPECT_TRUE(Verify(sample_, 0x8, &wrong));
    EXPECT_EQ(2, g_log.queries);
    // A signer that cannot be read is an error; trusted is left alone.
    g_log.queries = 0;
    EXPECT_EQ(kPoison, Verify(UnsignedSample(), 0x8, &wrong, FALSE, E_FAIL));
    EXPECT_EQ(1, g_log.queries);
    // An expired signer certificate goes on to the comparison.
    g_log.verdict = CERT_E_EXPIRED;
    EXPECT_FALSE(Verify(sample_, SignerCompareIssuer, &wrong));
}

// VerifyFileTrust ----------------------------------------------------------------

TEST_F(VerAndSigTable, CatalogRouteJudgesTheFileByTheCatalogThatHoldsIt) {
    EXPECT_TRUE(VerifyTrust(sample_));
    EXPECT_EQ(1, g_log.hashes);
    EXPECT_EQ(100u, g_log.hashLengthIn);
    EXPECT_NE(INVALID_HANDLE_VALUE, g_log.hashFile);
    EXPECT_EQ(verifier_->CatAdmin(), g_log.enumAdmin);
    EXPECT_EQ(std::vector<BYTE>(kHash, kHash + sizeof(kHash)), g_log.enumHash);
    EXPECT_EQ(0u, g_log.enumFlags);
    EXPECT_EQ(nullptr, g_log.enumPrevious);
    EXPECT_EQ(1, g_log.infos);
    EXPECT_EQ(524u, g_log.infoSizeIn);
    EXPECT_TRUE(g_log.infoPathEmptyIn);

    const TrustCall& call = OnlyTrustCall();
    ExpectCommonColumns(call);
    EXPECT_EQ(DWORD(WTD_CHOICE_CATALOG), call.data.dwUnionChoice);
    EXPECT_EQ(DWORD(WTD_REVOKE_WHOLECHAIN), call.data.fdwRevocationChecks);
    EXPECT_EQ(0u, call.data.dwProvFlags);
    EXPECT_EQ(36u, call.catalog.cbStruct);
    EXPECT_EQ(0u, call.catalog.dwCatalogVersion);
    EXPECT_EQ(kCatalogPath, call.catalogPath);
    EXPECT_EQ(kMemberTag, call.memberTag);
    EXPECT_EQ(40u, call.memberTag.size());
    EXPECT_EQ(sample_, call.memberPath);
    EXPECT_EQ(nullptr, call.catalog.hMemberFile);
    EXPECT_EQ(nullptr, call.catalog.pbCalculatedFileHash);
    EXPECT_EQ(0u, call.catalog.cbCalculatedFileHash);
    EXPECT_EQ(nullptr, call.catalog.pcCatalogContext);

    EXPECT_EQ(1, g_log.catalogReleases);
    EXPECT_EQ(verifier_->CatAdmin(), g_log.releasedAdmin);
    EXPECT_EQ(kCatalog, g_log.releasedCatalog);
    EXPECT_EQ(0u, g_log.releasedFlags);
    // The file opened for hashing is closed again.
    wexo::ScopedFileHandle writer(
        CreateFileW(sample_.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr));
    EXPECT_TRUE(writer) << GetLastError();
}

TEST_F(VerAndSigTable, UnreadableCatalogInfoStillGoesToTheCatalogTrustCall) {
    g_log.infoAnswer = FALSE;
    g_log.verdict = TRUST_E_NOSIGNATURE;
    EXPECT_FALSE(VerifyTrust(sample_));
    const TrustCall& call = OnlyTrustCall();
    EXPECT_EQ(DWORD(WTD_CHOICE_CATALOG), call.data.dwUnionChoice);
    EXPECT_EQ(L"", call.catalogPath);
    EXPECT_EQ(1, g_log.catalogReleases);
}

TEST_F(VerAndSigTable, EmbeddedRouteWhenTheCatalogLookupFails) {
    const struct {
        const char* name;
        BOOL hashAnswer;
        HCATINFO catalogAnswer;
        int enums;
    } rows[] = {{"no catalog holds the hash", TRUE, nullptr, 1},
                {"the hash cannot be computed", FALSE, kCatalog, 0}};
    for (const auto& row : rows) {
        g_log.trustCalls.clear();
        g_log.hashAnswer = row.hashAnswer;
        g_log.catalogAnswer = row.catalogAnswer;
        g_log.enums = 0;
        EXPECT_TRUE(VerifyTrust(sample_)) << row.name;
        EXPECT_EQ(row.enums, g_log.enums) << row.name;
        const TrustCall& call = OnlyTrustCall();
        ExpectCommonColumns(call);
        ExpectFileSubject(call, sample_);
        EXPECT_EQ(sample_.c_str(), call.file.pcwszFilePath) << row.name << ": not the caller's path";
        EXPECT_EQ(DWORD(WTD_REVOKE_NONE), call.data.fdwRevocationChecks) << row.name;
        EXPECT_EQ(0x100u, call.data.dwProvFlags) << row.name;
        EXPECT_EQ(0, g_log.infos) << row.name;
        EXPECT_EQ(0, g_log.catalogReleases) << row.name;
    }
}

TEST_F(VerAndSigTable, EmbeddedRouteWhenTheFileIsHeldOpenForWriting) {
    wexo::ScopedFileHandle writer(CreateFileW(sample_.c_str(), GENERIC_WRITE,
                                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                              OPEN_EXISTING, 0, nullptr));
    ASSERT_TRUE(writer);
    EXPECT_TRUE(VerifyTrust(sample_));
    EXPECT_EQ(0, g_log.hashes);
    ExpectFileSubject(OnlyTrustCall(), sample_);

    writer.Close();
    g_log.trustCalls.clear();
    EXPECT_TRUE(VerifyTrust(sample_));
    EXPECT_EQ(1, g_log.hashes);
    EXPECT_EQ(DWORD(WTD_CHOICE_CATALOG), OnlyTrustCall().data.dwUnionChoice);
}

TEST_F(VerAndSigTable, VerifyFileTrustTrustsOnlyVerdictZeroOnBothRoutes) {
    const struct {
        LONG verdict;
        BOOL trusted;
    } rows[] = {{0, TRUE},
                {CERT_E_EXPIRED, FALSE},
                {TRUST_E_NOSIGNATURE, FALSE},
                {CERT_E_UNTRUSTEDROOT, FALSE},
                {1, FALSE}};
    for (HCATINFO catalog : {kCatalog, HCATINFO(nullptr)}) {
        const DWORD route = catalog ? WTD_CHOICE_CATALOG : WTD_CHOICE_FILE;
        for (const auto& row : rows) {
            g_log.catalogAnswer = catalog;
            g_log.verdict = row.verdict;
            g_log.trustCalls.clear();
            EXPECT_EQ(row.trusted, VerifyTrust(sample_)) << "route " << route << ", " << Hex(row.verdict);
            EXPECT_EQ(route, OnlyTrustCall().data.dwUnionChoice);
        }
    }
}

// Lifecycle --------------------------------------------------------------------

TEST(VerAndSigRelease, UninitGivesBackTheCatalogContextOnce) {
    g_log = StandInLog();
    VerifierPtr verifier = MakeInitialisedVerifier();
    ASSERT_TRUE(verifier);
    g_log.real = verifier->Functions();
    verifier->Functions().cryptCATAdminReleaseContext = &CountContextRelease;
    const HCATADMIN admin = verifier->CatAdmin();
    EXPECT_EQ(S_OK, verifier->Uninit(nullptr));
    EXPECT_EQ(1, g_log.contextReleases);
    EXPECT_EQ(admin, g_log.contextReleased);
    EXPECT_EQ(0u, g_log.contextFlags);
    EXPECT_EQ(E_FAIL, verifier->Uninit(nullptr));
    EXPECT_EQ(1, g_log.contextReleases);
}

TEST(VerAndSigRelease, ReleaseFromOnePerformsUninit) {
    const int wintrustBefore = ModuleLoadCount(L"wintrust.dll");
    const int crypt32Before = ModuleLoadCount(L"crypt32.dll");
    g_log = StandInLog();
    TSVerAndSig* verifier = TSVerAndSig::Create();
    ASSERT_NE(nullptr, verifier);
    ASSERT_EQ(S_OK, verifier->Init(nullptr));
    g_log.real = verifier->Functions();
    verifier->Functions().cryptCATAdminReleaseContext = &CountContextRelease;
    EXPECT_EQ(0, verifier->Release());
    EXPECT_EQ(1, g_log.contextReleases);
    EXPECT_EQ(wintrustBefore, ModuleLoadCount(L"wintrust.dll"));
    EXPECT_EQ(crypt32Before, ModuleLoadCount(L"crypt32.dll"));
}

// Init failures, forced through the trust seam's binding of exports.
struct BindingLog {
    const char* missing = nullptr;
    bool refuseContext = false;
    std::vector<std::string> asked;
};
BindingLog g_binding;

BOOL WINAPI RefuseContext(HCATADMIN* admin, const GUID*, DWORD) {
    *admin = reinterpret_cast<HCATADMIN>(0x77);
    return FALSE;
}

FARPROC WINAPI BindWithGaps(HMODULE module, LPCSTR name) {
    g_binding.asked.push_back(name);
    if (g_binding.missing && std::strcmp(name, g_binding.missing) == 0) return nullptr;
    if (g_binding.refuseContext && std::strcmp(name, "CryptCATAdminAcquireContext") == 0) {
        return reinterpret_cast<FARPROC>(reinterpret_cast<void*>(&RefuseContext));
    }
    return GetProcAddress(module, name);
}

class VerAndSigInitSeam : public ::testing::Test {
protected:
    void TearDown() override { ResetTrustSeam(); }
};

TEST_F(VerAndSigInitSeam, FailureFreesBothModulesAndClearsEveryPointer) {
    const int wintrustBefore = ModuleLoadCount(L"wintrust.dll");
    const int crypt32Before = ModuleLoadCount(L"crypt32.dll");
    const struct {
        const char* missing;
        bool refuseContext;
        size_t asked;  // names bound before the failure shows
    } rows[] = {{"WinVerifyTrust", false, 1},
                {"CryptQueryObject", false, 14},
                {"CertGetNameStringW", false, 14},
                {"CryptCATAdminAcquireContext", false, 14},
                {"CryptCATCatalogInfoFromContext", false, 14},
                {nullptr, true, 14}};
    for (const auto& row : rows) {
        const char* name = row.missing ? row.missing : "refused catalog context";
        g_binding = BindingLog();
        g_binding.missing = row.missing;
        g_binding.refuseContext = row.refuseContext;
        GetTrustSeam().getProcAddress = &BindWithGaps;
        VerifierPtr verifier = MakeVerifier();
        EXPECT_EQ(E_FAIL, verifier->Init(nullptr)) << name;
        EXPECT_EQ(row.asked, g_binding.asked.size()) << name;
        EXPECT_EQ(nullptr, verifier->WintrustModule()) << name;
        EXPECT_EQ(nullptr, verifier->Crypt32Module()) << name;
        EXPECT_EQ(nullptr, verifier->CatAdmin()) << name;
        const TrustFunctions cleared = {};
        EXPECT_EQ(0, std::memcmp(&cleared, &verifier->Functions(), sizeof(cleared))) << name;
        EXPECT_EQ(wintrustBefore, ModuleLoadCount(L"wintrust.dll")) << name;
        EXPECT_EQ(crypt32Before, ModuleLoadCount(L"crypt32.dll")) << name;
        BOOL trusted = kPoison;
        EXPECT_EQ(E_FAIL, verifier->VerifyFile(SignedSample().c_str(), &trusted, 0, nullptr, FALSE));
        EXPECT_EQ(E_FAIL, verifier->Uninit(nullptr)) << name;

        // Nothing is held, so Init may simply be tried again.
        ResetTrustSeam();
        EXPECT_EQ(S_OK, verifier->Init(nullptr)) << name;
        EXPECT_EQ(wintrustBefore + 1, ModuleLoadCount(L"wintrust.dll")) << name;
    }
}

UINT WINAPI UnreadableDirectory(LPWSTR, UINT) { return 0; }

// A System directory that cannot be read leaves the bare module names to the
// loader, which finds both in the System directory it read before.
TEST_F(VerAndSigInitSeam, UnreadableSystemDirectoryLeavesTheBareNamesToTheLoader) {
    const std::wstring systemDir = GetSystemDir();  // the loader's copy, read once
    ASSERT_FALSE(systemDir.empty());
    GetTrustSeam().getSystemDirectory = &UnreadableDirectory;
    VerifierPtr verifier = MakeVerifier();
    ASSERT_EQ(S_OK, verifier->Init(nullptr));
    wchar_t loaded[MAX_PATH] = {};
    GetModuleFileNameW(verifier->WintrustModule(), loaded, MAX_PATH);
    EXPECT_EQ(0, lstrcmpiW((systemDir + L"\\wintrust.dll").c_str(), loaded)) << Narrow(loaded);
    GetModuleFileNameW(verifier->Crypt32Module(), loaded, MAX_PATH);
    EXPECT_EQ(0, lstrcmpiW((systemDir + L"\\crypt32.dll").c_str(), loaded)) << Narrow(loaded);
}

}  // namespace
