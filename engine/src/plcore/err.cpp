/*
 * Keeps one error record inside the engine's memory, found by the offset ErrorModuleOpen stores.
 * Posting fills the record only while it is empty and ErrorGetAndClear empties it again, so later
 * errors are dropped until the first is read. While the module is closed or g_engine is null,
 * posts vanish and reads give ERR_NONE.
 */
#include "engine/src/plcore/err.h"

#include "engine/src/engine.h"

namespace {
int32_t s_errorOffset = -1;
int32_t s_errorOpenCount = 0;

EngineError* Record() {
    if (s_errorOpenCount == 0 || s_errorOffset < 0 || !g_engine) return nullptr;
    return reinterpret_cast<EngineError*>(reinterpret_cast<char*>(g_engine) + s_errorOffset);
}
} // namespace

int32_t ErrorCodeMake(int32_t code, ...) { return code; }

const EngineError* ErrorSet(const EngineError* report) {
    EngineError* rec = Record();
    if (rec && rec->id == ERR_ID_GENERAL && rec->code == ERR_NONE) {
        // Negative codes lose the reporter's id: posting (1, 0x80000013) stores id 0, while (1,
        // 25) stores id 1.
        rec->id = (report->code < 0) ? ERR_ID_GENERAL : report->id;
        rec->code = report->code;
    }
    return report;
}

EngineError* ErrorGetAndClear(EngineError* out) {
    EngineError* rec = Record();
    if (!rec) {
        *out = EngineError{ERR_ID_GENERAL, ERR_NONE};
        return out;
    }
    *out = *rec;
    *rec = EngineError{ERR_ID_GENERAL, ERR_NONE};
    return out;
}

void ErrorPost(int32_t id, int32_t code) {
    EngineError e{id, ErrorCodeMake(code)};
    ErrorSet(&e);
}

void* ErrorModuleOpen(void* instance, int32_t offset, int32_t) {
    s_errorOffset = offset;
    auto* rec = reinterpret_cast<EngineError*>(static_cast<char*>(instance) + offset);
    *rec = EngineError{ERR_ID_GENERAL, ERR_NONE};
    ++s_errorOpenCount;
    return instance;
}

void* ErrorModuleClose(void* instance, int32_t, int32_t) {
    if (s_errorOpenCount > 0) --s_errorOpenCount;
    return instance;
}
