// Samples of the signature-verifier tests: the signed copies of the idle
// program made by the build, what openssl reports of their signers, and the
// test root in the prefix's trusted roots for as long as it is needed.
#pragma once

#include <windows.h>

#include <memory>
#include <string>
#include <vector>

#include "TestSupport.h"
#include "common/WinResources.h"
#include "trust/VerAndSig.h"

namespace verifiertest {

// Files of the test folder: the idle program unsigned, and signed with the
// test signer, with an expired signer issued by the same root, and with a
// self-signed certificate named "Q".
std::wstring UnsignedSample();
std::wstring SignedSample();
std::wstring ExpiredSample();
std::wstring TinySample();

// A signer as openssl prints it: serial number (least significant byte
// first, as the certificate context holds it), issuer and subject names.
struct ExpectedSigner {
    std::vector<BYTE> serial;
    std::wstring issuer;
    std::wstring subject;
};
// From "<sample>.txt"; empty fields when it cannot be read.
ExpectedSigner ReadExpectedSigner(const std::wstring& sample);

// A SignerInfo record over buffers of its own, each followed by guard units
// that must survive every call.
class GuardedSigner {
public:
    GuardedSigner(DWORD issuerLen, DWORD subjectLen, DWORD serialLen);
    QLMVerSign::SignerInfo* Record() { return &record_; }
    bool GuardsIntact() const;
    std::wstring Issuer() const;   // the first issuerLen units, terminator dropped
    std::wstring Subject() const;
    std::vector<BYTE> Serial() const;  // serialLen bytes

private:
    QLMVerSign::SignerInfo record_ = {};
    std::vector<wchar_t> issuer_, subject_;
    std::vector<BYTE> serial_;
};

// The test root of the build in the LOCAL_MACHINE "Root" store while this
// lives; its registry key is removed before and after.
class TrustedTestRoot {
public:
    TrustedTestRoot();
    ~TrustedTestRoot();
    TrustedTestRoot(const TrustedTestRoot&) = delete;
    TrustedTestRoot& operator=(const TrustedTestRoot&) = delete;

    bool Added() const { return added_; }
    // HKLM\Software\Microsoft\SystemCertificates\Root\Certificates\<thumbprint>
    static std::wstring RegistryKey();

private:
    wexotest::ScratchRegistry key_;
    bool added_ = false;
};

// A verifier made by the factory and released when this goes away.
struct VerifierDeleter {
    void operator()(QLMVerSign::TSVerAndSig* v) const {
        if (v) v->Release();
    }
};
using VerifierPtr = std::unique_ptr<QLMVerSign::TSVerAndSig, VerifierDeleter>;
VerifierPtr MakeVerifier();           // not initialised
VerifierPtr MakeInitialisedVerifier();  // Init has returned S_OK (checked)

// The loader's reference count of the module of that file name in this
// process; 0 when it is not loaded. Read from the loader's own record of the
// module, which Wine and Windows before 8 keep up to date.
int ModuleLoadCount(const wchar_t* name);

// What the verifier of a fresh process answers for a file (verifier_probe.exe):
// VerifyFile without and with the pre-check, and VerifyFileTrust.
struct ProbeVerdicts {
    unsigned long fileHr = 0xFFFFFFFF, preCheckHr = 0xFFFFFFFF, trustHr = 0xFFFFFFFF;
    int file = -1, preCheck = -1, trust = -1;
};
// One entry per path, in order; empty when the probe could not run.
std::vector<ProbeVerdicts> RunVerifierProbe(const std::vector<std::wstring>& paths);

}  // namespace verifiertest
