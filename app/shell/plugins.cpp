#include "app/shell/plugins.h"

#include "app/framework/clumputil.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/lodatm/lodatmplugin.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/random/randomplugin.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"

namespace {
// The world comes first: the level-of-detail, visibility and user-data
// plugins extend its objects.
constexpr PluginAttachStep kSteps[] = {
    {"world", WorldD3D8Attach},
    {"level of detail", LODAtomicPluginAttach},
    {"keyframe animation", AnimPluginAttach},
    {"hierarchical animation", HAnimPluginAttach},
    {"visibility sets", PVSPluginAttach},
    {"user data", UserDataPluginAttach},
    {"splines", SplinePluginAttach},
    {"clump owner", ClumpOwnerPluginAttach},
    {"random numbers", RandomPluginAttach},
    {"particle tank", ParticleTankPluginAttach},
    {"particles", ParticlePluginAttach},
};
} // namespace

std::span<const PluginAttachStep> ShellStandardPlugins() { return kSteps; }
