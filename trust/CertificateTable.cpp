#include "trust/CertificateTable.h"

#include <windows.h>

#include <cstdint>
#include <cstring>

#include "common/WinResources.h"
#include "trust/LoadedImage.h"
#include "trust/ViewFaultGuard.h"

namespace {

constexpr wchar_t kMutexName[] = L"6BE417DD-264A-4678-A036-74D2173ECCEB";
constexpr int kAnsiPathBytes = 260;

// Offsets from the PE signature.
constexpr uint64_t kMagicOffset = 24;
constexpr uint64_t kPe32EntryOffset = 152;      // data directory 4 of PE32
constexpr uint64_t kPe32PlusEntryOffset = 168;  // data directory 4 of PE32+
constexpr WORD kPe32Magic = 0x10B;
constexpr WORD kPe32PlusMagic = 0x20B;

constexpr int kMaxEntries = 256;
constexpr uint64_t kMinEntryRoom = 12;  // bytes of the file that an entry needs

// Holds the named mutex from construction to destruction. Without a handle
// the check runs unlocked; an abandoned mutex is taken like a released one.
class CheckLock {
public:
    CheckLock() : mutex_(CreateMutexW(nullptr, FALSE, kMutexName)) {
        if (mutex_) WaitForSingleObject(mutex_.Get(), INFINITE);
    }
    ~CheckLock() {
        if (mutex_) ReleaseMutex(mutex_.Get());
    }
    CheckLock(const CheckLock&) = delete;
    CheckLock& operator=(const CheckLock&) = delete;

private:
    wexo::ScopedHandle mutex_;
};

// The path in the ANSI code page, NUL-terminated. False when it has none
// that names the same file: longer than 260 bytes with its terminator, or
// holding characters that the code page lacks (a cut or a substituted form
// could name another file). Out buffer: always assigned; empty on failure.
bool ToAnsiPath(const wchar_t* path, char (&ansi)[kAnsiPathBytes + 1]) {
    std::memset(ansi, 0, sizeof(ansi));
    if (!path) return false;
    const bool converted =
        WideCharToMultiByte(CP_ACP, 0, path, -1, ansi, kAnsiPathBytes, nullptr, nullptr) != 0;
    wchar_t back[kAnsiPathBytes + 1] = {};
    const bool exact = converted &&
                       MultiByteToWideChar(CP_ACP, 0, ansi, -1, back, kAnsiPathBytes + 1) != 0 &&
                       wcscmp(back, path) == 0;
    if (!exact) ansi[0] = '\0';
    return exact;
}

// All offsets and sizes are 64-bit, so no sum of 32-bit file values wraps.
bool LiesInside(uint64_t offset, uint64_t length, uint64_t fileSize) {
    return offset + length <= fileSize;
}

WORD ReadWord(const BYTE* at) {
    WORD value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

DWORD ReadDword(const BYTE* at) {
    DWORD value;
    std::memcpy(&value, at, sizeof(value));
    return value;
}

uint64_t RoundUpTo8(uint64_t offset) { return (offset + 7) & ~uint64_t(7); }

// Walks the entries of the table [offset, end): 1 when the walk leaves the
// table or has examined 256 entries, 0 for an entry without 12 bytes of file
// at its start or with a length of 0 or 0xFFFFFFFF.
int WalkEntries(const BYTE* base, uint64_t fileSize, uint64_t offset, uint64_t end) {
    uint64_t position = offset;
    for (int examined = 0; position < end; ++examined) {
        if (examined == kMaxEntries) return 1;
        if (!LiesInside(position, kMinEntryRoom, fileSize)) return 0;
        const DWORD length = ReadDword(base + position);
        if (length == 0 || length == 0xFFFFFFFF) return 0;
        position = RoundUpTo8(position + length);
    }
    return 1;
}

// The examination of the mapped file; every field is checked against the end
// of the file before it is read.
int ExamineImage(const LOADED_IMAGE& image) {
    if (image.fDOSImage) return 1;
    const BYTE* const base = image.MappedAddress;
    const uint64_t fileSize = image.SizeOfImage;
    const uintptr_t headers = reinterpret_cast<uintptr_t>(image.FileHeader);
    if (headers < reinterpret_cast<uintptr_t>(base)) return 1;
    const uint64_t nt = headers - reinterpret_cast<uintptr_t>(base);

    if (!LiesInside(nt + kMagicOffset, sizeof(WORD), fileSize)) return 1;
    uint64_t entry;
    switch (ReadWord(base + nt + kMagicOffset)) {
        case kPe32Magic: entry = nt + kPe32EntryOffset; break;
        case kPe32PlusMagic: entry = nt + kPe32PlusEntryOffset; break;
        default: return 1;
    }
    if (!LiesInside(entry, 2 * sizeof(DWORD), fileSize)) return 0;

    const uint64_t tableOffset = ReadDword(base + entry);
    const uint64_t tableSize = ReadDword(base + entry + sizeof(DWORD));
    if (!LiesInside(tableOffset, tableSize, fileSize)) return 0;
    if (tableOffset == 0 || tableSize == 0) return 0;
    return WalkEntries(base, fileSize, tableOffset, tableOffset + tableSize);
}

struct Examination {
    const LOADED_IMAGE* image;
    int result;
};

void ExamineInto(void* context) {
    Examination& examination = *static_cast<Examination*>(context);
    examination.result = ExamineImage(*examination.image);
}

// A faulting read ends the examination with the result as it stood: 1, since
// the result becomes 0 only as the examination ends.
int ExamineGuarded(const LOADED_IMAGE& image) {
    Examination examination = {&image, 1};
    RunWithViewFaultsCaught(image.MappedAddress, image.SizeOfImage, &ExamineInto, &examination);
    return examination.result;
}

}  // namespace

int CheckCertificateTable(const wchar_t* path) {
    CheckLock lock;
    char ansiPath[kAnsiPathBytes + 1];
    if (!ToAnsiPath(path, ansiPath)) return 1;
    ScopedLoadedImage image;
    if (!image.MapReadOnly(ansiPath)) return 1;
    return ExamineGuarded(image.Get());
}
