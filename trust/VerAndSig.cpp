#include "trust/VerAndSig.h"

#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <string>

#include "common/WinResources.h"
#include "trust/CertificateTable.h"
#include "trust/ModuleLoader.h"
#include "trust/TrustSeam.h"

namespace QLMVerSign {
namespace {

constexpr DWORD kPathCopyChars = 518;  // the verifier's own copy of a path
constexpr DWORD kHashBytes = 100;
constexpr DWORD kSignerSizeExtra = 12;
constexpr DWORD kCertEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

// Record sizes the trust services are given: the forms that the oldest
// supported Windows knows.
constexpr DWORD kWintrustDataSize = 48;
constexpr DWORD kFileInfoSize = 16;
constexpr DWORD kCatalogInfoSize = 36;
static_assert(offsetof(WINTRUST_DATA, dwUIContext) + sizeof(DWORD) == kWintrustDataSize,
              "WINTRUST_DATA must begin with its 48-byte form");
static_assert(sizeof(WINTRUST_FILE_INFO) == kFileInfoSize, "WINTRUST_FILE_INFO layout");
static_assert(offsetof(WINTRUST_CATALOG_INFO, pcCatalogContext) + sizeof(void*) ==
                  kCatalogInfoSize,
              "WINTRUST_CATALOG_INFO must begin with its 36-byte form");
static_assert(sizeof(CATALOG_INFO) == 524, "CATALOG_INFO layout");

// WINTRUST_ACTION_GENERIC_VERIFY_V2
GUID kGenericVerifyV2 = {0x00AAC56B, 0xCD44, 0x11D0, {0x8C, 0xC2, 0x00, 0xC0, 0x4F, 0xC2, 0x95, 0xEE}};

// Provider flags of VerifyFile and of the embedded route of VerifyFileTrust.
constexpr DWORD kVerifyFileProvFlags = WTD_SAFER_FLAG | WTD_REVOCATION_CHECK_NONE;
constexpr DWORD kEmbeddedRouteProvFlags = WTD_SAFER_FLAG;

using PathCopy = wchar_t[kPathCopyChars + 1];

// At most the first 518 characters of path. Out copy: always assigned.
void CopyPath(const wchar_t* path, PathCopy& copy) {
    wcsncpy(copy, path, kPathCopyChars);
    copy[kPathCopyChars] = L'\0';
}

template <typename T>
std::unique_ptr<T[]> ZeroedArray(DWORD count) {
    return std::unique_ptr<T[]>(new (std::nothrow) T[count]());
}

// The System directory ending in a backslash; empty when it cannot be read.
std::wstring SystemDirWithSlash() {
    wchar_t dir[MAX_PATH] = {};
    const UINT length = GetTrustSeam().getSystemDirectory(dir, MAX_PATH);
    if (length == 0 || length >= MAX_PATH) return std::wstring();
    std::wstring result(dir, length);
    if (result.back() != L'\\') result += L'\\';
    return result;
}

HMODULE LoadFromDir(const std::wstring& dir, const wchar_t* name) {
    std::wstring path = dir + name;
    if (path.size() > MAX_PATH - 1) path.resize(MAX_PATH - 1);
    return LoadSystemLibrary(path);
}

// Binds slot to the export name of module; NULL when it is missing.
template <typename Fn>
void Resolve(HMODULE module, const char* name, Fn& slot) {
    slot = reinterpret_cast<Fn>(reinterpret_cast<void*>(GetTrustSeam().getProcAddress(module, name)));
}

void ResolveCrypt32(HMODULE module, TrustFunctions& f) {
    Resolve(module, "CryptQueryObject", f.cryptQueryObject);
    Resolve(module, "CryptMsgGetParam", f.cryptMsgGetParam);
    Resolve(module, "CryptMsgClose", f.cryptMsgClose);
    Resolve(module, "CertFindCertificateInStore", f.certFindCertificateInStore);
    Resolve(module, "CertFreeCertificateContext", f.certFreeCertificateContext);
    Resolve(module, "CertCloseStore", f.certCloseStore);
    Resolve(module, "CertGetNameStringW", f.certGetNameStringW);
}

void ResolveCatalogFunctions(HMODULE module, TrustFunctions& f) {
    Resolve(module, "CryptCATAdminAcquireContext", f.cryptCATAdminAcquireContext);
    Resolve(module, "CryptCATAdminReleaseContext", f.cryptCATAdminReleaseContext);
    Resolve(module, "CryptCATAdminCalcHashFromFileHandle", f.cryptCATAdminCalcHashFromFileHandle);
    Resolve(module, "CryptCATAdminEnumCatalogFromHash", f.cryptCATAdminEnumCatalogFromHash);
    Resolve(module, "CryptCATAdminReleaseCatalogContext", f.cryptCATAdminReleaseCatalogContext);
    Resolve(module, "CryptCATCatalogInfoFromContext", f.cryptCATCatalogInfoFromContext);
}

bool AllResolved(const TrustFunctions& f) {
    return f.winVerifyTrust && f.cryptQueryObject && f.cryptMsgGetParam && f.cryptMsgClose &&
           f.certFindCertificateInStore && f.certFreeCertificateContext && f.certCloseStore &&
           f.certGetNameStringW && f.cryptCATAdminAcquireContext &&
           f.cryptCATAdminReleaseContext && f.cryptCATAdminCalcHashFromFileHandle &&
           f.cryptCATAdminEnumCatalogFromHash && f.cryptCATAdminReleaseCatalogContext &&
           f.cryptCATCatalogInfoFromContext;
}

// One WinVerifyTrust call with the generic verify action and no window.
LONG CallTrust(const TrustFunctions& f, DWORD revocationChecks, DWORD unionChoice,
               void* subject, DWORD provFlags) {
    WINTRUST_DATA data = {};
    data.cbStruct = kWintrustDataSize;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = revocationChecks;
    data.dwUnionChoice = unionChoice;
    if (unionChoice == WTD_CHOICE_CATALOG) {
        data.pCatalog = static_cast<WINTRUST_CATALOG_INFO*>(subject);
    } else {
        data.pFile = static_cast<WINTRUST_FILE_INFO*>(subject);
    }
    data.dwProvFlags = provFlags;
    return f.winVerifyTrust(nullptr, &kGenericVerifyV2, &data);
}

LONG VerifyEmbedded(const TrustFunctions& f, const wchar_t* path, DWORD provFlags) {
    WINTRUST_FILE_INFO file = {};
    file.cbStruct = kFileInfoSize;
    file.pcwszFilePath = path;
    return CallTrust(f, WTD_REVOKE_NONE, WTD_CHOICE_FILE, &file, provFlags);
}

// "%02X" for each byte, no separators.
std::wstring HexUpper(const BYTE* bytes, DWORD count) {
    static const wchar_t kDigits[] = L"0123456789ABCDEF";
    std::wstring text;
    text.reserve(count * 2);
    for (DWORD i = 0; i < count; ++i) {
        text += kDigits[bytes[i] >> 4];
        text += kDigits[bytes[i] & 0xF];
    }
    return text;
}

// The file's hash and the first catalog that holds it, looked up when a
// catalog administrator context is held. Closes the file, then gives the
// catalog back, when it goes away.
class CatalogLookup {
public:
    CatalogLookup(const TrustFunctions& f, HCATADMIN admin, const wchar_t* path)
        : f_(f), admin_(admin) {
        if (!admin_) return;
        file_.Reset(CreateFileW(path, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0,
                                nullptr));
        if (!file_) return;
        hashLength_ = kHashBytes;
        if (!f_.cryptCATAdminCalcHashFromFileHandle(file_.Get(), &hashLength_, hash_, 0)) return;
        catalog_ = f_.cryptCATAdminEnumCatalogFromHash(admin_, hash_, hashLength_, 0, nullptr);
    }
    ~CatalogLookup() {
        file_.Close();
        if (catalog_) f_.cryptCATAdminReleaseCatalogContext(admin_, catalog_, 0);
    }
    CatalogLookup(const CatalogLookup&) = delete;
    CatalogLookup& operator=(const CatalogLookup&) = delete;

    HCATINFO Catalog() const { return catalog_; }

    // Judges the file by the catalog that holds it. A catalog path that
    // cannot be read stays empty; the trust call then fails by itself.
    LONG Verify(const wchar_t* path) const {
        const std::wstring memberTag = HexUpper(hash_, hashLength_);
        CATALOG_INFO info = {};
        info.cbStruct = sizeof(info);
        f_.cryptCATCatalogInfoFromContext(catalog_, &info, 0);
        WINTRUST_CATALOG_INFO subject = {};
        subject.cbStruct = kCatalogInfoSize;
        subject.pcwszCatalogFilePath = info.wszCatalogFile;
        subject.pcwszMemberTag = memberTag.c_str();
        subject.pcwszMemberFilePath = path;
        return CallTrust(f_, WTD_REVOKE_WHOLECHAIN, WTD_CHOICE_CATALOG, &subject, 0);
    }

private:
    const TrustFunctions& f_;
    HCATADMIN admin_;
    wexo::ScopedFileHandle file_;
    BYTE hash_[kHashBytes] = {};
    DWORD hashLength_ = 0;
    HCATINFO catalog_ = nullptr;
};

// The certificate of the first signer of a file's embedded signature, with
// the store, message and signer record it was found through; all released
// when this goes away.
class SignerLookup {
public:
    explicit SignerLookup(const TrustFunctions& f) : f_(f) {}
    ~SignerLookup() {
        if (cert_) f_.certFreeCertificateContext(cert_);
        if (store_) f_.certCloseStore(store_, 0);
        if (message_) f_.cryptMsgClose(message_);
    }
    SignerLookup(const SignerLookup&) = delete;
    SignerLookup& operator=(const SignerLookup&) = delete;

    // NULL when the file has no embedded signature with a signer
    // certificate.
    PCCERT_CONTEXT Find(const wchar_t* path) {
        DWORD encoding = 0, content = 0, format = 0;
        HCERTSTORE store = nullptr;
        HCRYPTMSG message = nullptr;
        if (!f_.cryptQueryObject(CERT_QUERY_OBJECT_FILE, path,
                                 CERT_QUERY_CONTENT_FLAG_PKCS7_SIGNED_EMBED,
                                 CERT_QUERY_FORMAT_FLAG_BINARY, 0, &encoding, &content, &format,
                                 &store, &message, nullptr)) {
            return nullptr;
        }
        store_ = store;
        message_ = message;
        const CMSG_SIGNER_INFO* signer = ReadFirstSigner();
        if (!signer) return nullptr;
        CERT_INFO wanted = {};
        wanted.Issuer = signer->Issuer;
        wanted.SerialNumber = signer->SerialNumber;
        cert_ = f_.certFindCertificateInStore(store_, kCertEncoding, 0, CERT_FIND_SUBJECT_CERT,
                                              &wanted, nullptr);
        return cert_;
    }

private:
    const CMSG_SIGNER_INFO* ReadFirstSigner() {
        DWORD length = 0;
        if (!f_.cryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, 0, nullptr, &length)) {
            return nullptr;
        }
        if (length < sizeof(CMSG_SIGNER_INFO)) return nullptr;
        signer_ = ZeroedArray<BYTE>(length);
        if (!signer_ ||
            !f_.cryptMsgGetParam(message_, CMSG_SIGNER_INFO_PARAM, 0, signer_.get(), &length)) {
            return nullptr;
        }
        return reinterpret_cast<const CMSG_SIGNER_INFO*>(signer_.get());
    }

    const TrustFunctions& f_;
    HCERTSTORE store_ = nullptr;
    HCRYPTMSG message_ = nullptr;
    std::unique_ptr<BYTE[]> signer_;
    PCCERT_CONTEXT cert_ = nullptr;
};

// A SignerInfo record with buffers of its own.
struct OwnedSigner {
    SignerInfo info = {};
    std::unique_ptr<BYTE[]> serial;
    std::unique_ptr<wchar_t[]> issuer;
    std::unique_ptr<wchar_t[]> subject;

    // Zero-filled buffers of the record's lengths, put into the record.
    // False when memory is short.
    bool Allocate() {
        serial = ZeroedArray<BYTE>(info.serialLen);
        issuer = ZeroedArray<wchar_t>(info.issuerLen);
        subject = ZeroedArray<wchar_t>(info.subjectLen);
        info.serial = serial.get();
        info.issuer = issuer.get();
        info.subject = subject.get();
        return serial && issuer && subject;
    }
};

// The simple display name of cert (its issuer's with CERT_NAME_ISSUER_FLAG):
// its length in units with the terminator and, when fill is set, the text.
// False when the platform gives no name. Out length and text: always assigned.
bool ReadName(const TrustFunctions& f, PCCERT_CONTEXT cert, DWORD flags, bool fill,
              DWORD* length, std::unique_ptr<wchar_t[]>* text) {
    text->reset();
    *length = f.certGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr, nullptr, 0);
    if (*length == 0) return false;
    if (!fill) return true;
    *text = ZeroedArray<wchar_t>(*length);
    return *text && f.certGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, flags, nullptr,
                                         text->get(), *length) != 0;
}

// The lengths of cert's serial number and names and, when fill is set, the
// data. Out signer: always assigned.
bool ReadSigner(const TrustFunctions& f, PCCERT_CONTEXT cert, bool fill, OwnedSigner* signer) {
    const CRYPT_INTEGER_BLOB& serial = cert->pCertInfo->SerialNumber;
    signer->info.serialLen = serial.cbData;
    if (fill) {
        signer->serial = ZeroedArray<BYTE>(serial.cbData);
        if (!signer->serial) return false;
        std::memcpy(signer->serial.get(), serial.pbData, serial.cbData);
    }
    return ReadName(f, cert, CERT_NAME_ISSUER_FLAG, fill, &signer->info.issuerLen,
                    &signer->issuer) &&
           ReadName(f, cert, 0, fill, &signer->info.subjectLen, &signer->subject);
}

// True when every buffer of out that is not NULL can hold its part of the
// signer, by the lengths that out holds.
bool BuffersHold(const SignerInfo& out, const SignerInfo& signer) {
    return (!out.serial || out.serialLen >= signer.serialLen) &&
           (!out.issuer || out.issuerLen >= signer.issuerLen) &&
           (!out.subject || out.subjectLen >= signer.subjectLen);
}

void CopyPart(void* to, const void* from, DWORD bytes) {
    if (to && bytes) std::memcpy(to, from, bytes);
}

bool SamePart(DWORD lengthA, const void* a, DWORD lengthB, const void* b, size_t unit) {
    return lengthA == lengthB && (lengthA == 0 || std::memcmp(a, b, lengthA * unit) == 0);
}

// Exact comparison of the parts selected by flags whose buffer in expected
// is not NULL: serial number, then issuer, then subject.
bool SignerMatches(const SignerInfo& actual, const SignerInfo& expected, DWORD flags) {
    if ((flags & SignerCompareSerial) && expected.serial &&
        !SamePart(actual.serialLen, actual.serial, expected.serialLen, expected.serial, 1)) {
        return false;
    }
    if ((flags & SignerCompareIssuer) && expected.issuer &&
        !SamePart(actual.issuerLen, actual.issuer, expected.issuerLen, expected.issuer,
                  sizeof(wchar_t))) {
        return false;
    }
    if ((flags & SignerCompareSubject) && expected.subject &&
        !SamePart(actual.subjectLen, actual.subject, expected.subjectLen, expected.subject,
                  sizeof(wchar_t))) {
        return false;
    }
    return true;
}

}  // namespace

TSVerAndSig* TSVerAndSig::Create() { return new (std::nothrow) TSVerAndSig(); }

TSVerAndSig::~TSVerAndSig() { Uninit(nullptr); }

long TSVerAndSig::AddRef() { return ++refCount_; }

long TSVerAndSig::Release() {
    if (--refCount_ != 0) return refCount_;
    delete this;
    return 0;
}

long TSVerAndSig::Init(void*) {
    if (initialised_) return S_OK;
    if (!LoadTrustServices()) {
        FreeTrustServices();
        return E_FAIL;
    }
    initialised_ = TRUE;
    return S_OK;
}

bool TSVerAndSig::LoadTrustServices() {
    const std::wstring dir = SystemDirWithSlash();
    wintrustModule_ = LoadFromDir(dir, L"Wintrust.dll");
    if (!wintrustModule_) return false;
    Resolve(wintrustModule_, "WinVerifyTrust", functions_.winVerifyTrust);
    if (!functions_.winVerifyTrust) return false;
    crypt32Module_ = LoadFromDir(dir, L"Crypt32.dll");
    if (!crypt32Module_) return false;
    ResolveCrypt32(crypt32Module_, functions_);
    ResolveCatalogFunctions(wintrustModule_, functions_);
    if (!AllResolved(functions_)) return false;
    HCATADMIN admin = nullptr;
    if (!functions_.cryptCATAdminAcquireContext(&admin, nullptr, 0)) return false;
    catAdmin_ = admin;
    return true;
}

void TSVerAndSig::FreeTrustServices() {
    if (crypt32Module_) FreeLibrary(crypt32Module_);
    crypt32Module_ = nullptr;
    if (wintrustModule_) FreeLibrary(wintrustModule_);
    wintrustModule_ = nullptr;
    functions_ = TrustFunctions{};
}

long TSVerAndSig::Uninit(void*) {
    if (catAdmin_) {
        functions_.cryptCATAdminReleaseContext(catAdmin_, 0);
        catAdmin_ = nullptr;
    }
    if (!initialised_) return E_FAIL;
    FreeTrustServices();
    initialised_ = FALSE;
    return S_OK;
}

HRESULT TSVerAndSig::VerifyFile(const wchar_t* path, BOOL* trusted, DWORD compareFlags,
                                const SignerInfo* expected, BOOL preCheck) {
    if (!initialised_ || !path || !trusted) return E_FAIL;
    if (preCheck && CheckCertificateTable(path) == 0) {
        *trusted = FALSE;
        return S_OK;
    }
    PathCopy copy;
    CopyPath(path, copy);
    const LONG verdict = VerifyEmbedded(functions_, copy, kVerifyFileProvFlags);
    if (verdict != 0 && verdict != CERT_E_EXPIRED) {
        *trusted = FALSE;
        return S_OK;
    }
    if (compareFlags == 0 || !expected) {
        *trusted = TRUE;
        return S_OK;
    }
    OwnedSigner signer;
    DWORD size = 0;
    if (GetSignerCertInfo(path, &signer.info, &size) != S_OK || !signer.Allocate() ||
        GetSignerCertInfo(path, &signer.info, &size) != S_OK) {
        return E_FAIL;
    }
    *trusted = SignerMatches(signer.info, *expected, compareFlags) ? TRUE : FALSE;
    return S_OK;
}

HRESULT TSVerAndSig::GetSignerCertInfo(const wchar_t* path, SignerInfo* out, DWORD* size) {
    if (!initialised_ || !path || !out || !size) return E_FAIL;
    const bool fill = *size != 0;
    PathCopy copy;
    CopyPath(path, copy);
    SignerLookup lookup(functions_);
    const PCCERT_CONTEXT cert = lookup.Find(copy);
    OwnedSigner signer;
    if (!cert || !ReadSigner(functions_, cert, fill, &signer)) return E_FAIL;
    const bool fits = !fill || BuffersHold(*out, signer.info);
    out->issuerLen = signer.info.issuerLen;
    out->subjectLen = signer.info.subjectLen;
    out->serialLen = signer.info.serialLen;
    *size = signer.info.issuerLen + signer.info.subjectLen + signer.info.serialLen +
            kSignerSizeExtra;
    if (!fits) return TYPE_E_BUFFERTOOSMALL;
    if (fill) {
        CopyPart(out->serial, signer.serial.get(), signer.info.serialLen);
        CopyPart(out->issuer, signer.issuer.get(), signer.info.issuerLen * sizeof(wchar_t));
        CopyPart(out->subject, signer.subject.get(), signer.info.subjectLen * sizeof(wchar_t));
    }
    return S_OK;
}

HRESULT TSVerAndSig::ReservedA(void*, void*, void*, void*) { return E_NOTIMPL; }

HRESULT TSVerAndSig::ReservedB(void*, void*, void*) { return E_NOTIMPL; }

HRESULT TSVerAndSig::VerifyFileTrust(const wchar_t* path, BOOL* trusted) {
    if (!path || !trusted) return S_FALSE;
    if (!initialised_) return E_FAIL;
    const CatalogLookup lookup(functions_, catAdmin_, path);
    const LONG verdict = lookup.Catalog() ? lookup.Verify(path)
                                          : VerifyEmbedded(functions_, path, kEmbeddedRouteProvFlags);
    *trusted = verdict == 0 ? TRUE : FALSE;
    return S_OK;
}

}  // namespace QLMVerSign
