// Settings models: a fixed list of values of one configuration id read from
// the configuration store into members. Every member starts at a built-in
// default, which stays wherever the store has no usable value. A model only
// reads, and reads once: its constructor loads it.
#pragma once

#include <windows.h>

#include <cstdint>
#include <vector>

#include "config/QLMConfig.h"

// One value of a model, in the form handed to the configuration object's Get.
struct ConfigFieldDesc {
    const wchar_t* keyName;  // the key, also the stream name
    void* target;            // the member the bytes are read into
    UINT valueSize;          // the member's size: the capacity passed to Get
    UINT lengthRead;         // written by Load: the length Get reported
};

namespace QLMLogicMisc {

class CQLMConfigModelBasic {
public:
    // storeDirectory: kept as a pointer, not copied; null for the default
    // store directory.
    CQLMConfigModelBasic(int configId, const wchar_t* storeDirectory);
    CQLMConfigModelBasic(const CQLMConfigModelBasic&) = delete;
    CQLMConfigModelBasic& operator=(const CQLMConfigModelBasic&) = delete;

    // Appends the model's records to fieldList.
    virtual BOOL RegisterFields() = 0;
    virtual ~CQLMConfigModelBasic() = default;

    // -2 when the configuration object's Init failed, -1 when RegisterFields
    // did, otherwise the number of values whose read failed. A value that is
    // absent, or longer than its member, leaves the member as it was; a
    // shorter one overwrites only the member's first bytes.
    int Load();

    std::vector<ConfigFieldDesc> fieldList;
    int configId;
    const wchar_t* storeDirectory;
    BOOL opened = FALSE;  // set once Init succeeded, never cleared
    QLMConfig::ConfigPtr configObject;

protected:
    void AddField(const wchar_t* key, void* target, UINT size);
};

}  // namespace QLMLogicMisc

// The eight system settings of configuration id 8001, from the default store
// directory. Members are named by their keys (the first is misspelt in the
// store itself).
class CQLMSystemSettingConfigModel : public QLMLogicMisc::CQLMConfigModelBasic {
public:
    static constexpr int kConfigId = 8001;

    CQLMSystemSettingConfigModel();  // loads; the result of Load is dropped
    BOOL RegisterFields() override;
    ~CQLMSystemSettingConfigModel() override = default;

    int32_t SettingAutoStart = 1;
    int32_t DeffaultSettingAutoStart = 1;
    int32_t AutoStartTips = 1;
    int32_t AutoStartTipsDefault = 1;
    int32_t SelfProtect = 0;
    int32_t DefaultSelfProtect = 0;
    uint8_t FullScreenFreeDistraction = 1;
    uint8_t DefaultFreeDistraction = 1;
};
