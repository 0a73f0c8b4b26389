#include "VerifierSamples.h"

#include <gtest/gtest.h>

#include <wincrypt.h>
#include <winternl.h>

#include <cstdio>

#include <algorithm>
#include <cctype>
#include <sstream>

using namespace wexotest;

namespace verifiertest {
namespace {

constexpr size_t kGuardUnits = 4;
constexpr wchar_t kGuardUnit = 0xCCCC;
constexpr BYTE kGuardByte = 0xCC;

std::vector<BYTE> HexBytes(const std::string& text) {
    std::string digits;
    for (char c : text) {
        if (std::isxdigit(static_cast<unsigned char>(c))) digits += c;
    }
    std::vector<BYTE> bytes;
    for (size_t i = 0; i + 1 < digits.size(); i += 2) {
        bytes.push_back(static_cast<BYTE>(std::stoul(digits.substr(i, 2), nullptr, 16)));
    }
    return bytes;
}

// The value after "<key>=" on the line that starts with it; "" when none.
std::string LineValue(const std::string& text, const std::string& key) {
    std::istringstream lines(text);
    std::string line;
    while (std::getline(lines, line)) {
        if (line.compare(0, key.size() + 1, key + "=") == 0) return line.substr(key.size() + 1);
    }
    return "";
}

std::wstring CommonName(const std::string& rfc2253) {
    const size_t at = rfc2253.find("CN=");
    if (at == std::string::npos) return L"";
    return Widen(rfc2253.substr(at + 3, rfc2253.find(',', at) - (at + 3)));
}

}  // namespace

std::wstring UnsignedSample() { return TestBinDir() + L"wexo_idle.exe"; }
std::wstring SignedSample() { return TestBinDir() + L"VerifierSigned.exe"; }
std::wstring ExpiredSample() { return TestBinDir() + L"VerifierExpired.exe"; }
std::wstring TinySample() { return TestBinDir() + L"VerifierTiny.exe"; }

ExpectedSigner ReadExpectedSigner(const std::wstring& sample) {
    const std::string text = ReadTextFile(sample + L".txt");
    ExpectedSigner signer;
    signer.serial = HexBytes(LineValue(text, "serial"));
    std::reverse(signer.serial.begin(), signer.serial.end());
    signer.issuer = CommonName(LineValue(text, "issuer"));
    signer.subject = CommonName(LineValue(text, "subject"));
    return signer;
}

GuardedSigner::GuardedSigner(DWORD issuerLen, DWORD subjectLen, DWORD serialLen)
    : issuer_(issuerLen + kGuardUnits, kGuardUnit),
      subject_(subjectLen + kGuardUnits, kGuardUnit),
      serial_(serialLen + kGuardUnits, kGuardByte) {
    std::fill(issuer_.begin(), issuer_.begin() + issuerLen, L'\0');
    std::fill(subject_.begin(), subject_.begin() + subjectLen, L'\0');
    std::fill(serial_.begin(), serial_.begin() + serialLen, 0);
    record_ = {issuerLen, issuer_.data(), subjectLen, subject_.data(), serialLen, serial_.data()};
}

bool GuardedSigner::GuardsIntact() const {
    auto intact = [](const auto& buffer, auto guard) {
        for (size_t i = buffer.size() - kGuardUnits; i < buffer.size(); ++i) {
            if (buffer[i] != guard) return false;
        }
        return true;
    };
    return intact(issuer_, kGuardUnit) && intact(subject_, kGuardUnit) &&
           intact(serial_, kGuardByte);
}

std::wstring GuardedSigner::Issuer() const {
    return std::wstring(issuer_.data(), issuer_.size() - kGuardUnits).c_str();
}

std::wstring GuardedSigner::Subject() const {
    return std::wstring(subject_.data(), subject_.size() - kGuardUnits).c_str();
}

std::vector<BYTE> GuardedSigner::Serial() const {
    return std::vector<BYTE>(serial_.begin(), serial_.end() - kGuardUnits);
}

std::wstring TrustedTestRoot::RegistryKey() {
    const std::string text = ReadTextFile(TestBinDir() + L"VerifierRoot.cer.txt");
    const size_t at = text.find('=');
    std::wstring thumbprint;
    if (at != std::string::npos) {
        for (char c : text.substr(at + 1)) {
            if (std::isxdigit(static_cast<unsigned char>(c))) {
                thumbprint += static_cast<wchar_t>(std::toupper(static_cast<unsigned char>(c)));
            }
        }
    }
    return L"Software\\Microsoft\\SystemCertificates\\Root\\Certificates\\" + thumbprint;
}

TrustedTestRoot::TrustedTestRoot() : key_({RegistryKey()}) {
    const std::string der = ReadTextFile(TestBinDir() + L"VerifierRoot.cer");
    wexo::ScopedModule crypt32(LoadLibraryW(L"crypt32.dll"));
    auto open = wexo::GetProcAs<decltype(&CertOpenStore)>(crypt32.Get(), "CertOpenStore");
    auto add = wexo::GetProcAs<decltype(&CertAddEncodedCertificateToStore)>(
        crypt32.Get(), "CertAddEncodedCertificateToStore");
    auto close = wexo::GetProcAs<decltype(&CertCloseStore)>(crypt32.Get(), "CertCloseStore");
    if (der.empty() || !open || !add || !close) return;
    HCERTSTORE store = open(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
    if (!store) return;
    added_ = add(store, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                 static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr) != FALSE;
    close(store, 0);
    // The store keeps the certificate under the key that is removed later.
    HKEY key = nullptr;
    added_ = added_ && RegOpenKeyExW(HKEY_LOCAL_MACHINE, RegistryKey().c_str(), 0, KEY_READ,
                                     &key) == ERROR_SUCCESS;
    if (key) RegCloseKey(key);
}

TrustedTestRoot::~TrustedTestRoot() = default;

VerifierPtr MakeVerifier() { return VerifierPtr(QLMVerSign::TSVerAndSig::Create()); }

VerifierPtr MakeInitialisedVerifier() {
    VerifierPtr verifier = MakeVerifier();
    if (verifier) {
        const long hr = verifier->Init(nullptr);
        EXPECT_EQ(S_OK, hr) << std::hex << "Init gave 0x" << hr;
    }
    return verifier;
}

int ModuleLoadCount(const wchar_t* name) {
    const HMODULE module = GetModuleHandleW(name);
    if (!module) return 0;
    // LDR_DATA_TABLE_ENTRY of 32-bit Windows: DllBase at 24, LoadCount at 56;
    // the list runs through InMemoryOrderLinks at 8.
    using QueryProcess = LONG(WINAPI*)(HANDLE, PROCESSINFOCLASS, void*, ULONG, ULONG*);
    const auto query = wexo::GetProcAs<QueryProcess>(GetModuleHandleW(L"ntdll.dll"),
                                                     "NtQueryInformationProcess");
    PROCESS_BASIC_INFORMATION basic = {};
    if (!query || query(GetCurrentProcess(), ProcessBasicInformation, &basic, sizeof(basic),
                        nullptr) != 0) {
        return -1;
    }
    const PEB* peb = basic.PebBaseAddress;
    const LIST_ENTRY* head = &peb->Ldr->InMemoryOrderModuleList;
    for (const LIST_ENTRY* link = head->Flink; link != head; link = link->Flink) {
        const BYTE* entry = reinterpret_cast<const BYTE*>(link) - 8;
        if (*reinterpret_cast<void* const*>(entry + 24) == module) {
            return *reinterpret_cast<const SHORT*>(entry + 56);
        }
    }
    return 0;
}

std::vector<ProbeVerdicts> RunVerifierProbe(const std::vector<std::wstring>& paths) {
    ScratchDir dir;
    const std::wstring out = dir.Path() + L"verdicts.txt";
    std::wstring commandLine = L"\"" + TestBinDir() + L"verifier_probe.exe\" \"" + out + L"\"";
    for (const std::wstring& path : paths) commandLine += L" \"" + path + L"\"";
    STARTUPINFOW startup = {};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info = {};
    if (!CreateProcessW(nullptr, &commandLine[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                        &startup, &info)) {
        ADD_FAILURE() << "cannot start verifier_probe.exe: " << GetLastError();
        return {};
    }
    wexo::ScopedHandle process(info.hProcess), thread(info.hThread);
    if (WaitForSingleObject(process.Get(), 120000) != WAIT_OBJECT_0) {
        TerminateProcess(process.Get(), 1);
        ADD_FAILURE() << "verifier_probe.exe did not finish";
        return {};
    }
    std::vector<ProbeVerdicts> verdicts;
    std::istringstream lines(ReadTextFile(out));
    std::string line;
    while (std::getline(lines, line)) {
        ProbeVerdicts v;
        if (sscanf(line.c_str(), "%lx %d %lx %d %lx %d", &v.fileHr, &v.file, &v.preCheckHr,
                   &v.preCheck, &v.trustHr, &v.trust) == 6) {
            verdicts.push_back(v);
        }
    }
    EXPECT_EQ(paths.size(), verdicts.size()) << "verifier_probe.exe answered for too few files";
    return verdicts;
}

}  // namespace verifiertest
