// A started engine with the world library and the user-data plugin, and
// helpers that fill and compare an object's arrays.
#pragma once

#include <cstdint>
#include <cstring>

#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/engine.h"
#include "engine/src/plcore/memory.h"
#include "engine/world/worldattach.h"
#include "tests/engine/src/fake_driver.h"

namespace userdata_test {

// The world library and the plugin attach between init and open. The first failing step ends the
// sequence and nothing is undone here, so the engine stays in the state it had reached.
inline bool StartEngine() {
    FakeDriver::Install();
    if (!EngineInit(nullptr, ENGINE_INIT_MALLOC_FREELISTS, 0) || !WorldAttach() ||
        !UserDataPluginAttach()) {
        return false;
    }
    EngineOpenParams params{nullptr};
    return EngineOpen(&params) && EngineStart();
}

// Allocated by the engine because the array that receives the string frees it. `s` must not be
// null.
inline char* EngineString(const char* s) {
    const size_t n = std::strlen(s) + 1;
    auto* copy = static_cast<char*>(EngineMalloc(n));
    std::memcpy(copy, s, n);
    return copy;
}

// Keeps the float's bits instead of converting its value: 1.5f gives 0x3FC00000, not 1.
inline uintptr_t Real(float f) {
    uint32_t bits;
    std::memcpy(&bits, &f, 4);
    return bits;
}

// Four arrays: named integers, named reals, strings with a null element,
// and an unnamed empty integer array.
inline bool Fill(int32_t kind, void* object) {
    const int32_t ints = UserDataObjectAddArray(kind, object, "ints", USERDATA_INT, 3);
    const int32_t reals = UserDataObjectAddArray(kind, object, "reals", USERDATA_REAL, 2);
    const int32_t strings = UserDataObjectAddArray(kind, object, "tags", USERDATA_STRING, 3);
    const int32_t empty = UserDataObjectAddArray(kind, object, nullptr, USERDATA_INT, 0);
    // The object must start without arrays, or the indices shift. ExpectFilled relies on this
    // order.
    if (ints != 0 || reals != 1 || strings != 2 || empty != 3) return false;
    UserDataArray* a = UserDataObjectGetArray(kind, object, ints);
    UserDataArraySetElement(a, 0, 7);
    // Going through uint32_t stores 0xFFFFFFFB without extending the sign into the upper half of a
    // 64-bit element.
    UserDataArraySetElement(a, 1, static_cast<uint32_t>(-5));
    UserDataArraySetElement(a, 2, 0x7FFFFFFF);
    a = UserDataObjectGetArray(kind, object, reals);
    UserDataArraySetElement(a, 0, Real(1.5f));
    UserDataArraySetElement(a, 1, Real(-0.25f));
    a = UserDataObjectGetArray(kind, object, strings);
    UserDataArraySetElement(a, 0, reinterpret_cast<uintptr_t>(EngineString("base")));
    UserDataArraySetElement(a, 2, reinterpret_cast<uintptr_t>(EngineString("trigger 12")));
    return true;
}

} // namespace userdata_test
