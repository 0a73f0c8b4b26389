// Verifier of file signatures through the Windows trust services: the
// embedded Authenticode signature of a file with an optional comparison of
// its signer, the signer's names and serial number, and catalog trust. The
// trust services are loaded at Init from the System directory; nothing of
// them is imported statically.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <wintrust.h>
#include <mscat.h>

#include "common/QLMUnknown.h"

namespace QLMVerSign {

// Bits of the compare flags of VerifyFile; other bits select nothing.
enum SignerCompareFlags : DWORD {
    SignerCompareIssuer = 0x1,
    SignerCompareSubject = 0x2,
    SignerCompareSerial = 0x4,
};

// Signer data handed out by GetSignerCertInfo and compared by VerifyFile.
// The caller owns the record and its buffers. Names are the certificate's
// simple display names, lengths in UTF-16 units with the terminator; the
// serial number's bytes stand least significant first.
struct SignerInfo {
    DWORD issuerLen;
    wchar_t* issuer;
    DWORD subjectLen;
    wchar_t* subject;
    DWORD serialLen;
    BYTE* serial;
};

struct IQLMVerAndSig : IQLMUnknown {
    // S_OK with *trusted written: the trust call passed (an expired signer
    // certificate passes) and, for each part selected by compareFlags whose
    // buffer in expected is not NULL, the file's signer equals expected. With
    // preCheck, a PE file whose certificate table is missing or malformed is
    // untrusted without a trust call. E_FAIL when not initialised, path or
    // trusted is NULL, or the signer to compare cannot be read.
    // Out trusted: untouched on failure.
    virtual HRESULT VerifyFile(const wchar_t* path, BOOL* trusted, DWORD compareFlags,
                               const SignerInfo* expected, BOOL preCheck) = 0;

    // The first signer of the file's embedded signature. *size 0 asks for
    // the sizes: the three lengths of out and *size (the two name lengths
    // plus the serial's byte count plus 12) are written, its buffer pointers
    // neither read nor written. Any other *size fills the buffers of out that
    // are not NULL as well. TYPE_E_BUFFERTOOSMALL when a buffer's length on
    // entry is smaller than the signer's (the file changed since the size
    // query): the lengths and *size are written, nothing is copied.
    // Out record and size: untouched on E_FAIL.
    virtual HRESULT GetSignerCertInfo(const wchar_t* path, SignerInfo* out, DWORD* size) = 0;

    // Kept for the slot order; E_NOTIMPL.
    virtual HRESULT ReservedA(void* unused1, void* unused2, void* unused3, void* unused4) = 0;
    virtual HRESULT ReservedB(void* unused1, void* unused2, void* unused3) = 0;

    // Trust through the first system catalog that holds the file's hash, or
    // through its embedded signature when no catalog holds it (or the file
    // cannot be opened for hashing). Only a verdict of 0 is trusted. S_FALSE
    // when path or trusted is NULL, E_FAIL when not initialised.
    // Out trusted: untouched unless S_OK.
    virtual HRESULT VerifyFileTrust(const wchar_t* path, BOOL* trusted) = 0;

protected:
    ~IQLMVerAndSig() = default;
};

// The fourteen functions of the trust services, in the order Init resolves
// them.
struct TrustFunctions {
    LONG (WINAPI* winVerifyTrust)(HWND window, GUID* action, LPVOID data);
    BOOL (WINAPI* cryptQueryObject)(DWORD objectType, const void* object, DWORD contentTypes,
                                    DWORD formatTypes, DWORD flags, DWORD* encoding,
                                    DWORD* contentType, DWORD* formatType, HCERTSTORE* store,
                                    HCRYPTMSG* message, const void** context);
    BOOL (WINAPI* cryptMsgGetParam)(HCRYPTMSG message, DWORD paramType, DWORD index, void* data,
                                    DWORD* dataLength);
    BOOL (WINAPI* cryptMsgClose)(HCRYPTMSG message);
    PCCERT_CONTEXT (WINAPI* certFindCertificateInStore)(HCERTSTORE store, DWORD encoding,
                                                       DWORD findFlags, DWORD findType,
                                                       const void* findPara,
                                                       PCCERT_CONTEXT previous);
    BOOL (WINAPI* certFreeCertificateContext)(PCCERT_CONTEXT context);
    BOOL (WINAPI* certCloseStore)(HCERTSTORE store, DWORD flags);
    DWORD (WINAPI* certGetNameStringW)(PCCERT_CONTEXT context, DWORD type, DWORD flags,
                                       void* typePara, LPWSTR name, DWORD nameLength);
    BOOL (WINAPI* cryptCATAdminAcquireContext)(HCATADMIN* admin, const GUID* subsystem,
                                               DWORD flags);
    BOOL (WINAPI* cryptCATAdminReleaseContext)(HCATADMIN admin, DWORD flags);
    BOOL (WINAPI* cryptCATAdminCalcHashFromFileHandle)(HANDLE file, DWORD* hashLength,
                                                       BYTE* hash, DWORD flags);
    HCATINFO (WINAPI* cryptCATAdminEnumCatalogFromHash)(HCATADMIN admin, BYTE* hash,
                                                        DWORD hashLength, DWORD flags,
                                                        HCATINFO* previous);
    BOOL (WINAPI* cryptCATAdminReleaseCatalogContext)(HCATADMIN admin, HCATINFO catalog,
                                                      DWORD flags);
    BOOL (WINAPI* cryptCATCatalogInfoFromContext)(HCATINFO catalog, CATALOG_INFO* info,
                                                  DWORD flags);
};

// Reference-counted verifier; one thread at a time (the count is not
// interlocked). Init loads "Wintrust.dll" and "Crypt32.dll" and acquires a
// catalog administrator context; Uninit, or the last Release, gives them back.
class TSVerAndSig final : public IQLMVerAndSig {
public:
    // A new verifier, not initialised, with a reference count of one; NULL
    // when memory is short.
    static TSVerAndSig* Create();

    long AddRef() override;
    long Release() override;
    long Init(void* unused) override;
    long Uninit(void* unused) override;

    HRESULT VerifyFile(const wchar_t* path, BOOL* trusted, DWORD compareFlags,
                       const SignerInfo* expected, BOOL preCheck) override;
    HRESULT GetSignerCertInfo(const wchar_t* path, SignerInfo* out, DWORD* size) override;
    HRESULT ReservedA(void* unused1, void* unused2, void* unused3, void* unused4) override;
    HRESULT ReservedB(void* unused1, void* unused2, void* unused3) override;
    HRESULT VerifyFileTrust(const wchar_t* path, BOOL* trusted) override;

    // The resolved functions. Tests replace entries after Init to stand in
    // for answers the platform cannot be made to give.
    TrustFunctions& Functions() { return functions_; }
    HMODULE WintrustModule() const { return wintrustModule_; }
    HMODULE Crypt32Module() const { return crypt32Module_; }
    HCATADMIN CatAdmin() const { return catAdmin_; }

private:
    TSVerAndSig() = default;
    ~TSVerAndSig();
    TSVerAndSig(const TSVerAndSig&) = delete;
    TSVerAndSig& operator=(const TSVerAndSig&) = delete;

    // Loads both modules, binds the fourteen functions and acquires the
    // catalog administrator context; false at the first step that fails.
    bool LoadTrustServices();
    // Frees Crypt32, then Wintrust, and clears the function table.
    void FreeTrustServices();

    DWORD refCount_ = 1;
    BOOL initialised_ = FALSE;
    HMODULE wintrustModule_ = nullptr;
    HMODULE crypt32Module_ = nullptr;
    TrustFunctions functions_ = {};
    HCATADMIN catAdmin_ = nullptr;
};

}  // namespace QLMVerSign
