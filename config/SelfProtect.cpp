#include "config/SelfProtect.h"

#include "config/ConfigModel.h"

BOOL IsSelfProtectEnabled() {
    // Built at the first call, once even when threads race to it; destroyed
    // when the library unloads. A construction that throws is retried next time.
    static const CQLMSystemSettingConfigModel model;
    return model.SelfProtect != 0;
}
