/*
 * Holds the ordered table of plugin attach steps and runs such a table until one step refuses.
 * AttachGamePlugins runs the game's table and reduces the result to a bool.
 */
#include "engine/setup/gameplugins.h"

#include "engine/plugin/clumpowner/clumpowner.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/matfx/d3d8/effectpipesd3d8.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/random/randomplugin.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"

namespace {
// Level of detail comes before the world: its atomic extension is registered
// before the world opens.
constexpr PluginAttachStep kSteps[] = {
    {"level of detail", LODAtomicPluginAttach},
    {"world", WorldD3D8Attach},
    {"keyframe animation", AnimPluginAttach},
    {"hierarchical animation", HAnimPluginAttach},
    {"skinning", SkinD3D8Attach},
    {"visibility sets", PVSPluginAttach},
    {"collision", CollisionPluginAttach},
    {"user data", UserDataPluginAttach},
    {"splines", SplinePluginAttach},
    {"clump owner", ClumpOwnerPluginAttach},
    {"random numbers", RandomPluginAttach},
    {"material effects", MatFXD3D8Attach},
    {"particle tank", ParticleTankPluginAttach},
    {"particles", ParticlePluginAttach},
};
} // namespace

// The table is static, so the span and the steps it refers to stay valid for the whole run.
std::span<const PluginAttachStep> GamePluginSteps() { return kSteps; }

// Steps attached before the refusal are not undone. An empty span gives null, the same as success.
const PluginAttachStep* AttachPluginSteps(std::span<const PluginAttachStep> steps) {
    // Taken by reference because the result points into the caller's array; a copy would be gone
    // on return.
    for (const PluginAttachStep& step : steps) {
        // A step without a function counts as refused.
        if (!step.attach || !step.attach()) return &step;
    }
    return nullptr;
}

bool AttachGamePlugins() { return AttachPluginSteps(GamePluginSteps()) == nullptr; }
