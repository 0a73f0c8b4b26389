#include "config/ConfigModel.h"

namespace QLMLogicMisc {

CQLMConfigModelBasic::CQLMConfigModelBasic(int id, const wchar_t* directory)
    : configId(id), storeDirectory(directory) {}

void CQLMConfigModelBasic::AddField(const wchar_t* key, void* target, UINT size) {
    fieldList.push_back({key, target, size, 0});
}

int CQLMConfigModelBasic::Load() {
    if (!opened) {
        configObject.Reset(new QLMConfig::CQLMConfig());
        if (!configObject->Init(configId, storeDirectory, TRUE)) return -2;
        opened = TRUE;
    }
    if (!RegisterFields()) return -1;
    int failures = 0;
    for (ConfigFieldDesc& field : fieldList) {
        if (!configObject->Get(field.keyName, field.target, field.valueSize, &field.lengthRead))
            ++failures;
    }
    return failures;
}

}  // namespace QLMLogicMisc

CQLMSystemSettingConfigModel::CQLMSystemSettingConfigModel()
    : CQLMConfigModelBasic(kConfigId, nullptr) {
    Load();
}

BOOL CQLMSystemSettingConfigModel::RegisterFields() {
    AddField(L"SettingAutoStart", &SettingAutoStart, sizeof SettingAutoStart);
    AddField(L"DeffaultSettingAutoStart", &DeffaultSettingAutoStart, sizeof DeffaultSettingAutoStart);
    AddField(L"AutoStartTips", &AutoStartTips, sizeof AutoStartTips);
    AddField(L"AutoStartTipsDefault", &AutoStartTipsDefault, sizeof AutoStartTipsDefault);
    AddField(L"SelfProtect", &SelfProtect, sizeof SelfProtect);
    AddField(L"DefaultSelfProtect", &DefaultSelfProtect, sizeof DefaultSelfProtect);
    AddField(L"FullScreenFreeDistraction", &FullScreenFreeDistraction,
             sizeof FullScreenFreeDistraction);
    AddField(L"DefaultFreeDistraction", &DefaultFreeDistraction, sizeof DefaultFreeDistraction);
    return TRUE;
}
