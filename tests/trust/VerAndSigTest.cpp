// The signature verifier against Wine's own trust services, on copies of the
// idle program signed at build time.
#include <gtest/gtest.h>

#include <windows.h>

#include <cstring>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "VerifierSamples.h"
#include "trust/VerAndSig.h"

using namespace QLMVerSign;
using namespace verifiertest;
using namespace wexotest;

namespace {

constexpr BOOL kPoison = 0x5A5A5A5A;

std::string Hex(long hr) {
    char text[16];
    wsprintfA(text, "0x%08lX", static_cast<unsigned long>(hr));
    return text;
}

// VerifyFile with no signer comparison; kPoison when trusted was not written.
BOOL Verdict(TSVerAndSig* verifier, const std::wstring& path, BOOL preCheck = FALSE) {
    BOOL trusted = kPoison;
    const HRESULT hr = verifier->VerifyFile(path.c_str(), &trusted, 0, nullptr, preCheck);
    EXPECT_EQ(S_OK, hr) << Hex(hr);
    return trusted;
}

BOOL TrustVerdict(TSVerAndSig* verifier, const std::wstring& path) {
    BOOL trusted = kPoison;
    const HRESULT hr = verifier->VerifyFileTrust(path.c_str(), &trusted);
    EXPECT_EQ(S_OK, hr) << Hex(hr);
    return trusted;
}

// Lifecycle ------------------------------------------------------------------

TEST(VerAndSigLifecycle, NewVerifierAnswersOnlyWhatNeedsNoTrustServices) {
    VerifierPtr verifier = MakeVerifier();
    ASSERT_TRUE(verifier);
    EXPECT_EQ(nullptr, verifier->WintrustModule());
    EXPECT_EQ(nullptr, verifier->Crypt32Module());
    EXPECT_EQ(nullptr, verifier->CatAdmin());

    const std::wstring path = SignedSample();
    BOOL trusted = kPoison;
    EXPECT_EQ(E_FAIL, verifier->VerifyFile(path.c_str(), &trusted, 0, nullptr, FALSE));
    EXPECT_EQ(E_FAIL, verifier->VerifyFileTrust(path.c_str(), &trusted));
    EXPECT_EQ(S_FALSE, verifier->VerifyFileTrust(nullptr, &trusted));
    EXPECT_EQ(S_FALSE, verifier->VerifyFileTrust(path.c_str(), nullptr));
    EXPECT_EQ(kPoison, trusted);

    SignerInfo out = {};
    DWORD size = 0;
    EXPECT_EQ(E_FAIL, verifier->GetSignerCertInfo(path.c_str(), &out, &size));
    EXPECT_EQ(E_FAIL, verifier->Uninit(nullptr));
    EXPECT_EQ(E_NOTIMPL, verifier->ReservedA(nullptr, nullptr, nullptr, nullptr));
    EXPECT_EQ(E_NOTIMPL, verifier->ReservedB(nullptr, nullptr, nullptr));
}

TEST(VerAndSigLifecycle, InitLoadsBothModulesFromTheSystemDirectoryOnce) {
    const int wintrustBefore = ModuleLoadCount(L"wintrust.dll");
    const int crypt32Before = ModuleLoadCount(L"crypt32.dll");
    VerifierPtr verifier = MakeVerifier();
    ASSERT_EQ(S_OK, verifier->Init(nullptr));
    EXPECT_EQ(wintrustBefore + 1, ModuleLoadCount(L"wintrust.dll"));
    const HMODULE wintrust = verifier->WintrustModule();
    const HMODULE crypt32 = verifier->Crypt32Module();
    ASSERT_NE(nullptr, wintrust);
    ASSERT_NE(nullptr, crypt32);
    EXPECT_NE(nullptr, verifier->CatAdmin());

    wchar_t systemDir[MAX_PATH] = {}, loaded[MAX_PATH] = {};
    GetSystemDirectoryW(systemDir, MAX_PATH);
    GetModuleFileNameW(wintrust, loaded, MAX_PATH);
    EXPECT_EQ(0, lstrcmpiW((std::wstring(systemDir) + L"\\wintrust.dll").c_str(), loaded))
        << Narrow(loaded);
    GetModuleFileNameW(crypt32, loaded, MAX_PATH);
    EXPECT_EQ(0, lstrcmpiW((std::wstring(systemDir) + L"\\crypt32.dll").c_str(), loaded))
        << Narrow(loaded);

    const HCATADMIN admin = verifier->CatAdmin();
    const int crypt32Loaded = ModuleLoadCount(L"crypt32.dll");
    EXPECT_LT(crypt32Before, crypt32Loaded);
    EXPECT_EQ(S_OK, verifier->Init(nullptr));
    EXPECT_EQ(wintrust, verifier->WintrustModule());
    EXPECT_EQ(admin, verifier->CatAdmin());
    EXPECT_EQ(wintrustBefore + 1, ModuleLoadCount(L"wintrust.dll"));
    EXPECT_EQ(crypt32Loaded, ModuleLoadCount(L"crypt32.dll"));

    // One Uninit gives back the only references the verifier took.
    EXPECT_EQ(S_OK, verifier->Uninit(nullptr));
    EXPECT_EQ(wintrustBefore, ModuleLoadCount(L"wintrust.dll"));
    EXPECT_EQ(crypt32Before, ModuleLoadCount(L"crypt32.dll"));
    EXPECT_EQ(nullptr, verifier->WintrustModule());
    EXPECT_EQ(nullptr, verifier->Crypt32Module());
    EXPECT_EQ(nullptr, verifier->CatAdmin());
    TrustFunctions cleared = {};
    EXPECT_EQ(0, std::memcmp(&cleared, &verifier->Functions(), sizeof(cleared)));

    EXPECT_EQ(E_FAIL, verifier->Uninit(nullptr));
    BOOL trusted = kPoison;
    EXPECT_EQ(E_FAIL, verifier->VerifyFile(SignedSample().c_str(), &trusted, 0, nullptr, FALSE));
    EXPECT_EQ(kPoison, trusted);

    // Init may follow Uninit again.
    EXPECT_EQ(S_OK, verifier->Init(nullptr));
    EXPECT_FALSE(Verdict(verifier.get(), UnsignedSample()));
}

TEST(VerAndSigLifecycle, ReferenceCountFromOne) {
    TSVerAndSig* verifier = TSVerAndSig::Create();
    ASSERT_NE(nullptr, verifier);
    EXPECT_EQ(2, verifier->AddRef());
    EXPECT_EQ(3, verifier->AddRef());
    EXPECT_EQ(2, verifier->Release());
    EXPECT_EQ(1, verifier->Release());
    EXPECT_EQ(0, verifier->Release());
}

// Verdicts of Wine's trust services ---------------------------------------------

TEST(VerAndSigTrust, UnsignedAndUntrustedFilesAreNotTrusted) {
    VerifierPtr verifier = MakeInitialisedVerifier();
    EXPECT_FALSE(Verdict(verifier.get(), UnsignedSample()));
    EXPECT_FALSE(Verdict(verifier.get(), UnsignedSample(), TRUE));
    EXPECT_FALSE(TrustVerdict(verifier.get(), UnsignedSample()));
    // Signed, but by a root the prefix does not trust.
    EXPECT_FALSE(Verdict(verifier.get(), SignedSample()));
    EXPECT_FALSE(TrustVerdict(verifier.get(), SignedSample()));
    // A missing file is a verdict too.
    EXPECT_FALSE(Verdict(verifier.get(), TestBinDir() + L"NoSuchSample.exe"));
    EXPECT_FALSE(TrustVerdict(verifier.get(), TestBinDir() + L"NoSuchSample.exe"));
}

TEST(VerAndSigTrust, MissingArgumentsOfAnInitialisedVerifier) {
    VerifierPtr verifier = MakeInitialisedVerifier();
    BOOL trusted = kPoison;
    EXPECT_EQ(E_FAIL, verifier->VerifyFile(nullptr, &trusted, 0, nullptr, FALSE));
    EXPECT_EQ(E_FAIL, verifier->VerifyFile(SignedSample().c_str(), nullptr, 0, nullptr, FALSE));
    EXPECT_EQ(S_FALSE, verifier->VerifyFileTrust(nullptr, &trusted));
    EXPECT_EQ(kPoison, trusted);
    SignerInfo out = {};
    DWORD size = 0;
    EXPECT_EQ(E_FAIL, verifier->GetSignerCertInfo(nullptr, &out, &size));
    EXPECT_EQ(E_FAIL, verifier->GetSignerCertInfo(SignedSample().c_str(), nullptr, &size));
    EXPECT_EQ(E_FAIL, verifier->GetSignerCertInfo(SignedSample().c_str(), &out, nullptr));
}

TEST(VerAndSigTrust, VerdictsWithTheTestRootTrusted) {
    // The trust services of a process read the trusted roots once, so each
    // state of the root store is judged by a fresh process.
    const std::vector<std::wstring> samples = {SignedSample(), ExpiredSample(), UnsignedSample(),
                                               TinySample()};
    std::vector<ProbeVerdicts> trusted;
    {
        TrustedTestRoot root;
        ASSERT_TRUE(root.Added()) << "cannot add the test root";
        trusted = RunVerifierProbe(samples);
    }
    ASSERT_EQ(samples.size(), trusted.size());
    const struct {
        const char* name;
        int file, preCheck, trust;
    } rows[] = {{"signed", TRUE, TRUE, TRUE},
                {"expired signer", TRUE, TRUE, FALSE},
                {"unsigned", FALSE, FALSE, FALSE},
                {"self-signed, not under the root", FALSE, FALSE, FALSE}};
    for (size_t i = 0; i < samples.size(); ++i) {
        const ProbeVerdicts& v = trusted[i];
        EXPECT_EQ(0u, v.fileHr | v.preCheckHr | v.trustHr) << rows[i].name;
        EXPECT_EQ(rows[i].file, v.file) << rows[i].name;
        EXPECT_EQ(rows[i].preCheck, v.preCheck) << rows[i].name;
        EXPECT_EQ(rows[i].trust, v.trust) << rows[i].name;
    }

    // Removed again: its key is gone and a fresh process no longer trusts it.
    HKEY key = nullptr;
    EXPECT_NE(ERROR_SUCCESS, RegOpenKeyExW(HKEY_LOCAL_MACHINE, TrustedTestRoot::RegistryKey().c_str(),
                                           0, KEY_READ, &key));
    if (key) RegCloseKey(key);
    const std::vector<ProbeVerdicts> after = RunVerifierProbe({SignedSample()});
    ASSERT_EQ(1u, after.size());
    EXPECT_EQ(FALSE, after[0].file);
    EXPECT_EQ(FALSE, after[0].trust);
}

// Signer comparison on the real signer of the signed sample, behind a trust
// call that passes (0) or reports an expired signer certificate.
LONG g_comparisonVerdict = 0;
LONG WINAPI PassingTrust(HWND, GUID*, LPVOID) { return g_comparisonVerdict; }

// The signer of a sample, read by the verifier itself.
struct ReadSigner {
    explicit ReadSigner(TSVerAndSig* verifier, const std::wstring& path) {
        DWORD size = 0;
        SignerInfo lengths = {};
        EXPECT_EQ(S_OK, verifier->GetSignerCertInfo(path.c_str(), &lengths, &size));
        issuer.assign(lengths.issuerLen, L'\0');
        subject.assign(lengths.subjectLen, L'\0');
        serial.assign(lengths.serialLen, 0);
        lengths.issuer = issuer.data();
        lengths.subject = subject.data();
        lengths.serial = serial.data();
        EXPECT_EQ(S_OK, verifier->GetSignerCertInfo(path.c_str(), &lengths, &size));
    }
    std::vector<wchar_t> issuer, subject;
    std::vector<BYTE> serial;
};

// An expected signer built from the real one, then changed by a row.
struct CompareCase {
    const char* name;
    DWORD flags;
    void (*change)(std::vector<wchar_t>& issuer, std::vector<wchar_t>& subject,
                   std::vector<BYTE>& serial, SignerInfo& expected);
    BOOL trusted;
};

void NoChange(std::vector<wchar_t>&, std::vector<wchar_t>&, std::vector<BYTE>&, SignerInfo&) {}

void ChangeEverything(std::vector<wchar_t>& issuer, std::vector<wchar_t>& subject,
                      std::vector<BYTE>& serial, SignerInfo&) {
    issuer[0] ^= 1;
    subject[0] ^= 1;
    serial[0] ^= 1;
}

const CompareCase kCompareCases[] = {
    {"all three equal", SignerCompareIssuer | SignerCompareSubject | SignerCompareSerial,
     NoChange, TRUE},
    {"issuer differs in its last character", SignerCompareIssuer,
     [](auto& issuer, auto&, auto&, auto&) { issuer[issuer.size() - 2] ^= 1; }, FALSE},
    {"issuer differs in case only", SignerCompareIssuer,
     [](auto& issuer, auto&, auto&, auto&) { CharLowerBuffW(issuer.data(), 4); }, FALSE},
    {"issuer length leaves out the terminator", SignerCompareIssuer,
     [](auto&, auto&, auto&, SignerInfo& e) { --e.issuerLen; }, FALSE},
    {"issuer selected but not given", SignerCompareIssuer,
     [](auto& issuer, auto&, auto&, SignerInfo& e) {
         issuer[0] ^= 1;
         e.issuer = nullptr;
     },
     TRUE},
    {"issuer differs but only the subject is selected", SignerCompareSubject,
     [](auto& issuer, auto&, auto&, auto&) { issuer[0] ^= 1; }, TRUE},
    {"subject differs", SignerCompareIssuer | SignerCompareSubject,
     [](auto&, auto& subject, auto&, auto&) { subject[0] ^= 1; }, FALSE},
    {"serial differs in its most significant byte", SignerCompareSerial,
     [](auto&, auto&, auto& serial, auto&) { serial.back() ^= 1; }, FALSE},
    {"serial one byte shorter", SignerCompareSerial,
     [](auto&, auto&, auto&, SignerInfo& e) { --e.serialLen; }, FALSE},
    {"everything differs, no part selected", 0x8, ChangeEverything, TRUE},
    {"everything differs, flags 0", 0, ChangeEverything, TRUE},
};

TEST(VerAndSigComparison, SignerComparison) {
    VerifierPtr verifier = MakeInitialisedVerifier();
    ASSERT_TRUE(verifier);
    const ReadSigner actual(verifier.get(), SignedSample());
    ASSERT_GT(actual.issuer.size(), 4u);
    verifier->Functions().winVerifyTrust = &PassingTrust;
    for (LONG verdict : {LONG(0), LONG(CERT_E_EXPIRED)}) {
        g_comparisonVerdict = verdict;
        for (const CompareCase& row : kCompareCases) {
            std::vector<wchar_t> issuer = actual.issuer, subject = actual.subject;
            std::vector<BYTE> serial = actual.serial;
            SignerInfo expected = {static_cast<DWORD>(issuer.size()), issuer.data(),
                                   static_cast<DWORD>(subject.size()), subject.data(),
                                   static_cast<DWORD>(serial.size()), serial.data()};
            row.change(issuer, subject, serial, expected);
            BOOL trusted = kPoison;
            const HRESULT hr = verifier->VerifyFile(SignedSample().c_str(), &trusted, row.flags,
                                                    &expected, FALSE);
            EXPECT_EQ(S_OK, hr) << row.name << ", verdict " << Hex(verdict) << ": " << Hex(hr);
            EXPECT_EQ(row.trusted, trusted) << row.name << ", verdict " << Hex(verdict);
        }
    }
}

// Signer data ------------------------------------------------------------------

class VerAndSigSignerInfo : public ::testing::Test {
protected:
    void SetUp() override {
        verifier_ = MakeInitialisedVerifier();
        ASSERT_TRUE(verifier_);
    }
    VerifierPtr verifier_;
};

TEST_F(VerAndSigSignerInfo, SizeQueryWritesOnlyTheLengthsAndSize) {
    const ExpectedSigner expected = ReadExpectedSigner(SignedSample());
    ASSERT_FALSE(expected.issuer.empty());
    // Buffer pointers that would fault if they were read or written.
    SignerInfo out = {0xDEAD, reinterpret_cast<wchar_t*>(8), 0xDEAD, reinterpret_cast<wchar_t*>(16),
                      0xDEAD, reinterpret_cast<BYTE*>(24)};
    DWORD size = 0;
    const HRESULT hr = verifier_->GetSignerCertInfo(SignedSample().c_str(), &out, &size);
    ASSERT_EQ(S_OK, hr) << Hex(hr);
    EXPECT_EQ(expected.issuer.size() + 1, out.issuerLen);
    EXPECT_EQ(expected.subject.size() + 1, out.subjectLen);
    EXPECT_EQ(16u, out.serialLen);
    EXPECT_EQ(out.issuerLen + out.subjectLen + out.serialLen + 12, size);
    EXPECT_EQ(reinterpret_cast<wchar_t*>(8), out.issuer);
    EXPECT_EQ(reinterpret_cast<wchar_t*>(16), out.subject);
    EXPECT_EQ(reinterpret_cast<BYTE*>(24), out.serial);
}

TEST_F(VerAndSigSignerInfo, FillGivesWhatOpensslReports) {
    for (const std::wstring& sample : {SignedSample(), TinySample()}) {
        const ExpectedSigner expected = ReadExpectedSigner(sample);
        ASSERT_FALSE(expected.subject.empty()) << Narrow(sample);
        SignerInfo lengths = {};
        DWORD size = 0;
        ASSERT_EQ(S_OK, verifier_->GetSignerCertInfo(sample.c_str(), &lengths, &size));
        GuardedSigner out(lengths.issuerLen, lengths.subjectLen, lengths.serialLen);
        DWORD fillSize = size;
        const HRESULT hr = verifier_->GetSignerCertInfo(sample.c_str(), out.Record(), &fillSize);
        ASSERT_EQ(S_OK, hr) << Narrow(sample) << ": " << Hex(hr);
        EXPECT_EQ(size, fillSize);
        EXPECT_EQ(expected.issuer, out.Issuer()) << Narrow(sample);
        EXPECT_EQ(expected.subject, out.Subject()) << Narrow(sample);
        EXPECT_EQ(expected.serial, out.Serial()) << Narrow(sample);
        EXPECT_TRUE(out.GuardsIntact()) << Narrow(sample);
    }
}

// Names of one character and a 16-byte serial number: 2 + 2 + 16 + 12, both in
// a size query and in a fill whose three buffers are NULL.
TEST_F(VerAndSigSignerInfo, OneLetterNamesAndSixteenByteSerialGiveSize32) {
    for (DWORD sizeIn : {0u, 1u}) {
        SignerInfo out = {};
        DWORD size = sizeIn;
        ASSERT_EQ(S_OK, verifier_->GetSignerCertInfo(TinySample().c_str(), &out, &size)) << sizeIn;
        EXPECT_EQ(2u, out.issuerLen) << sizeIn;
        EXPECT_EQ(2u, out.subjectLen) << sizeIn;
        EXPECT_EQ(16u, out.serialLen) << sizeIn;
        EXPECT_EQ(32u, size) << sizeIn;
        EXPECT_EQ(nullptr, out.issuer);
        EXPECT_EQ(nullptr, out.subject);
        EXPECT_EQ(nullptr, out.serial);
    }
}

TEST_F(VerAndSigSignerInfo, FillRefusesABufferShorterThanTheSigner) {
    SignerInfo lengths = {};
    DWORD size = 0;
    ASSERT_EQ(S_OK, verifier_->GetSignerCertInfo(SignedSample().c_str(), &lengths, &size));
    struct Row {
        const char* name;
        DWORD issuerShort, subjectShort, serialShort;
    } rows[] = {{"issuer", 1, 0, 0}, {"subject", 0, 1, 0}, {"serial", 0, 0, 1}};
    for (const Row& row : rows) {
        GuardedSigner out(lengths.issuerLen - row.issuerShort, lengths.subjectLen - row.subjectShort,
                          lengths.serialLen - row.serialShort);
        DWORD fillSize = size;
        const HRESULT hr = verifier_->GetSignerCertInfo(SignedSample().c_str(), out.Record(), &fillSize);
        EXPECT_EQ(TYPE_E_BUFFERTOOSMALL, hr) << row.name << ": " << Hex(hr);
        EXPECT_TRUE(out.GuardsIntact()) << row.name;
        EXPECT_EQ(std::wstring(), out.Issuer()) << row.name << ": nothing is copied";
        EXPECT_EQ(lengths.issuerLen, out.Record()->issuerLen) << row.name;
        EXPECT_EQ(lengths.serialLen, out.Record()->serialLen) << row.name;
        EXPECT_EQ(size, fillSize) << row.name;
    }
}

TEST_F(VerAndSigSignerInfo, FileWithoutEmbeddedSignatureLeavesEverythingUntouched) {
    for (const std::wstring& path : {UnsignedSample(), TestBinDir() + L"VerifierRoot.cer.txt",
                                     TestBinDir() + L"NoSuchSample.exe"}) {
        for (DWORD sizeIn : {0u, 64u}) {
            GuardedSigner out(40, 40, 16);
            const SignerInfo before = *out.Record();
            DWORD size = sizeIn;
            const HRESULT hr = verifier_->GetSignerCertInfo(path.c_str(), out.Record(), &size);
            EXPECT_EQ(E_FAIL, hr) << Narrow(path) << ": " << Hex(hr);
            EXPECT_EQ(sizeIn, size) << Narrow(path);
            EXPECT_EQ(0, std::memcmp(&before, out.Record(), sizeof(before))) << Narrow(path);
            EXPECT_EQ(std::wstring(), out.Issuer()) << Narrow(path);
            EXPECT_TRUE(out.GuardsIntact()) << Narrow(path);
        }
    }
}

}  // namespace
