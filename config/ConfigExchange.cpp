// The exchange of a configuration object with the configuration service:
// the request through the suite's remote-call library and the application
// of the responses to the store.
#include "config/ConfigExchange.h"

#include <cstdio>
#include <cstring>
#include <new>
#include <vector>

#include "common/WinResources.h"
#include "config/Protocol/config_service.pb.h"
#include "config/QLMConfig.h"
#include "config/ReportControlRules.h"
#include "trust/ModuleLoader.h"

namespace QLMConfig {

namespace {

constexpr const wchar_t* kRpcLibrary = L"QLMNet.dll";
constexpr const char* kRpcExport = "CreateRpc";
constexpr const char* kRpcLoadError = "dll load error or GetProcAddress of CreatRpc error!\n";

// The fixed arguments of every call, and the contexts of the responses.
constexpr int kRpcService = 3;
constexpr int kRpcMethod = 1;
constexpr int kRpcTimeoutMs = 30000;
constexpr int kContextOwnRequest = 0;
constexpr int kContextSeveralIds = 1;

constexpr int kReportRulesId = 805;
constexpr const wchar_t* kReportRulesName = L"RptCtl";
constexpr UINT kStoredRulesCapacity = 1024;

using CreateRpcFn = IRpc* (*)();

bool SetBytes(CQLMConfig* config, const wchar_t* name, const std::string& bytes) {
    return config->Set(name, bytes.data(), static_cast<int>(bytes.size()));
}

// The received rules applied on top of the stored ones. Read and write take
// the store mutex separately. Without a readable stored text (none, or one
// over 1024 bytes) the received text is stored as it came.
void MergeReportRules(CQLMConfig* config, const std::string& received) {
    char stored[kStoredRulesCapacity] = {};
    UINT length = 0;
    if (!config->Get(kReportRulesName, stored, sizeof stored, &length)) {
        SetBytes(config, kReportRulesName, received);
        return;
    }
    ReportControlRules rules;
    rules.Parse(std::string(stored, strnlen(stored, sizeof stored)));
    rules.Parse(received);
    std::string merged;
    rules.SerializeAll(merged);
    SetBytes(config, kReportRulesName, merged);
}

// An item whose key is no valid stream name fails its Set and is skipped.
void ApplyItem(CQLMConfig* config, const ConfigItem& item, int id) {
    const std::wstring name = AnsiStringToWide(item.key());
    if (id == kReportRulesId && name == kReportRulesName) {
        MergeReportRules(config, item.value());
        return;
    }
    SetBytes(config, name.c_str(), item.value());
}

void ApplySet(CQLMConfig* config, const ResultSet& set, int id) {
    for (int i = 0; i < set.config_item_size(); ++i) ApplyItem(config, set.config_item(i), id);
}

// Every set into the store file of its own id, in the default directory.
void ApplyToOwnIds(const ConfigResponse& response) {
    for (int i = 0; i < response.result_size(); ++i) {
        const ResultSet& set = response.result(i);
        const int id = static_cast<int>(set.cmd());
        ConfigPtr target;
        target.Reset(new (std::nothrow) CQLMConfig());
        if (!target) continue;
        target->Init(id, nullptr, FALSE);
        ApplySet(target.Get(), set, id);
    }
}

// The response bytes as a string; none, or a negative length, read as empty.
std::string ResponseBytes(const void* bytes, int length) {
    if (!bytes || length <= 0) return std::string();
    return std::string(static_cast<const char*>(bytes), static_cast<size_t>(length));
}

}  // namespace

std::wstring AnsiToWide(const char* text) {
    if (!text) return std::wstring();
    const int units = static_cast<int>(std::strlen(text)) + 1;
    std::vector<wchar_t> buffer(units);
    if (MultiByteToWideChar(CP_ACP, 0, text, -1, buffer.data(), units) == 0) return std::wstring();
    return std::wstring(buffer.data());
}

std::wstring AnsiStringToWide(const std::string& text) { return AnsiToWide(text.c_str()); }

BOOL CQLMConfig::LoadRpc() {
    rpcModule = LoadModuleLibrary(kRpcLibrary, FALSE);
    const auto create = wexo::GetProcAs<CreateRpcFn>(rpcModule, kRpcExport);
    if (!create) {
        std::fputs(kRpcLoadError, stdout);
        std::fflush(stdout);
        return FALSE;
    }
    rpc = create();
    return TRUE;
}

BOOL CQLMConfig::SendRequest(const std::string& bytes, int context) {
    if (rpc) {
        rpc->Call(kRpcService, kRpcMethod, bytes.data(), static_cast<int>(bytes.size()),
                  static_cast<IRpcHandler*>(this), context, kRpcTimeoutMs);
    }
    return TRUE;
}

BOOL CQLMConfig::Request(IConfigObserver* newObserver) {
    if (remote && !rpc && !LoadRpc()) return FALSE;
    observer = newObserver;
    ConfigRequest request;
    request.add_cmd_list(static_cast<uint32_t>(configId));
    std::string bytes;
    request.SerializeToString(&bytes);
    SendRequest(bytes, kContextOwnRequest);
    return TRUE;
}

long CQLMConfig::OnRpcResponse(int, int, const void* bytes, int length, int context, int status) {
    if (status == 0 && (context == kContextOwnRequest || context == kContextSeveralIds)) {
        // Not checked: whatever the parse read is applied.
        ConfigResponse response;
        response.ParseFromString(ResponseBytes(bytes, length));
        if (context == kContextSeveralIds) {
            ApplyToOwnIds(response);
        } else if (response.result_size() > 0 &&
                   static_cast<int>(response.result(0).cmd()) == configId) {
            ApplySet(this, response.result(0), configId);
        }
    }
    return observer ? observer->OnConfigResponse(this) : 0;
}

}  // namespace QLMConfig
