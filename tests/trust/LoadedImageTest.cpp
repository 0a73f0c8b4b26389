#include <gtest/gtest.h>

#include <windows.h>
#include <imagehlp.h>

#include <string>
#include <vector>

#include "PeSample.h"
#include "TestSupport.h"
#include "trust/LoadedImage.h"
#include "trust/TrustSeam.h"

using namespace wexotest;

namespace {

bool IsZero(const LOADED_IMAGE& image) {
    const BYTE* bytes = reinterpret_cast<const BYTE*>(&image);
    for (size_t i = 0; i < sizeof(image); ++i) {
        if (bytes[i]) return false;
    }
    return true;
}

bool IsReleased(const void* view) {
    MEMORY_BASIC_INFORMATION info = {};
    return VirtualQuery(view, &info, sizeof(info)) == sizeof(info) && info.State == MEM_FREE;
}

struct MapCase {
    const char* name;
    std::vector<BYTE> file;
    bool maps;
    WORD magic;  // read through FileHeader when it lies inside the file
};

// What the certificate-table check relies on from the image-mapping service
// of the platform (checked on Wine 8.0).
TEST(ScopedLoadedImageTest, MapsWhatTheImageServiceAccepts) {
    ScratchDir dir;
    const MapCase cases[] = {
        {"PE32", PeSample().Bytes(), true, 0x10B},
        {"PE32+", PeSample().Magic(0x20B).Bytes(), true, 0x20B},
        {"cut after the PE signature", PeSample().CutAt(kNtOffset + 8).Bytes(), true, 0},
        {"DOS-only image", DosOnlyImage(), false, 0},
        {"text file", std::vector<BYTE>(100, 'x'), false, 0},
    };
    int index = 0;
    for (const MapCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::wstring path = dir.Path() + L"image" + std::to_wstring(index++) + L".exe";
        WriteBytes(path, row.file);
        ScopedLoadedImage image;
        ASSERT_EQ(image.MapReadOnly(Narrow(path).c_str()), row.maps);
        ASSERT_EQ(image.IsMapped(), row.maps);
        if (!row.maps) {
            EXPECT_TRUE(IsZero(image.Get()));
            continue;
        }
        const LOADED_IMAGE& loaded = image.Get();
        EXPECT_FALSE(loaded.fDOSImage);
        EXPECT_EQ(loaded.SizeOfImage, row.file.size());
        const BYTE* headers = reinterpret_cast<const BYTE*>(loaded.FileHeader);
        EXPECT_EQ(headers - loaded.MappedAddress, static_cast<ptrdiff_t>(kNtOffset));
        if (row.magic) {
            EXPECT_EQ(loaded.FileHeader->OptionalHeader.Magic, row.magic);
        } else {
            // The service hands out header pointers past the end of the data.
            EXPECT_GT(reinterpret_cast<const BYTE*>(loaded.Sections),
                      loaded.MappedAddress + loaded.SizeOfImage);
        }
    }
}

int g_unmaps = 0;

BOOL WINAPI CountingUnmap(PLOADED_IMAGE image) {
    ++g_unmaps;
    return UnMapAndLoad(image);
}

class ScopedLoadedImageSeamTest : public ::testing::Test {
protected:
    void SetUp() override {
        g_unmaps = 0;
        GetTrustSeam().unMapAndLoad = &CountingUnmap;
    }
    void TearDown() override { ResetTrustSeam(); }
};

TEST_F(ScopedLoadedImageSeamTest, UnmapsOnceAndKeepsTheLastError) {
    ScratchDir dir;
    const std::string path = Narrow(dir.Path() + L"image.exe");
    WriteBytes(Widen(path), PeSample().Bytes());
    const void* view = nullptr;
    {
        ScopedLoadedImage image;
        ASSERT_TRUE(image.MapReadOnly(path.c_str()));
        ASSERT_TRUE(image.MapReadOnly(path.c_str()));
        EXPECT_EQ(g_unmaps, 1) << "mapping again unmaps first";
        view = image.Get().MappedAddress;
        SetLastError(0xdeadbeef);
    }
    EXPECT_EQ(GetLastError(), 0xdeadbeefu);
    EXPECT_EQ(g_unmaps, 2);
    EXPECT_TRUE(IsReleased(view));

    {
        ScopedLoadedImage image;
        ASSERT_TRUE(image.MapReadOnly(path.c_str()));
        EXPECT_FALSE(image.MapReadOnly(Narrow(dir.Path() + L"missing.exe").c_str()));
        EXPECT_EQ(g_unmaps, 3);
        EXPECT_FALSE(image.IsMapped());
        EXPECT_TRUE(IsZero(image.Get())) << "record: all zero after a failed map";
    }
    EXPECT_EQ(g_unmaps, 3) << "nothing to unmap after a failed map";
}

}  // namespace
