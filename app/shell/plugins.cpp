/*
 * Holds the fixed table of engine plugin attach functions, each with a readable name, and hands it
 * out as a read-only view. Nothing is attached here: the caller walks the steps, and the table
 * order is the order it receives, so moving a line changes the attach order.
 */
#include "app/shell/plugins.h"

#include "app/framework/clumputil.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/matfx/matfxplugin.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/random/randomplugin.h"
#include "engine/plugin/skin2/skinplugin.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"

namespace {
// The game's order: level of detail before the world (its atomic extension
// is registered before the world opens).
constexpr PluginAttachStep kSteps[] = {
    {"level of detail", LODAtomicPluginAttach},
    {"world", WorldD3D8Attach},
    {"keyframe animation", AnimPluginAttach},
    {"hierarchical animation", HAnimPluginAttach},
    {"skinning", SkinPluginAttach},
    {"visibility sets", PVSPluginAttach},
    {"collision", CollisionPluginAttach},
    {"user data", UserDataPluginAttach},
    {"splines", SplinePluginAttach},
    {"clump owner", ClumpOwnerPluginAttach},
    {"random numbers", RandomPluginAttach},
    {"material effects", MatFXPluginAttach},
    {"particle tank", ParticleTankPluginAttach},
    {"particles", ParticlePluginAttach},
};
} // namespace

// The table has static storage, so the span stays valid for the whole run, and its length follows
// the number of entries.
std::span<const PluginAttachStep> ShellStandardPlugins() { return kSteps; }
