/*
 * Passes render-state calls to the device functions in g_engine and reports the device's near and
 * far depth values.
 */
#include "engine/src/engine.h"
#include "engine/src/plcore/err.h"

bool RenderStateSet(int32_t state, uintptr_t value) {
    // Setting needs a current camera, though reading a state does not; a missing device function
    // fails with no error posted here.
    if (!g_engine->currentCamera) {
        ErrorPost(ERR_ID_CORE, ERR_NO_CURRENT_CAMERA);
        return false;
    }
    if (!g_engine->device.renderStateSet) return false;
    return g_engine->device.renderStateSet(state, value);
}

bool RenderStateGet(int32_t state, void* value) {
    if (!g_engine->device.renderStateGet) return false;
    return g_engine->device.renderStateGet(state, value);
}

float EngineGetNearScreenZ() { return g_engine->device.zBufferNear; }
float EngineGetFarScreenZ() { return g_engine->device.zBufferFar; }
