// The plugins the game attaches, in its order: world, animation, skinning,
// visibility sets, collision, user data, splines, clump owner, particles.
#pragma once

#include "app/framework/clumputil.h"
#include "engine/plugin/collis/collisplugin.h"
#include "engine/plugin/hanim/hanimplugin.h"
#include "engine/plugin/prtstd/prtstdplugin.h"
#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/plugin/pvs/pvsplugin.h"
#include "engine/plugin/skin2/d3d8/skind3d8.h"
#include "engine/plugin/spline/splineplugin.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/tool/anim/anim.h"
#include "engine/world/pipe/p2/d3d8/d3d8worldattach.h"

inline bool AttachGamePlugins() {
    return WorldD3D8Attach() && AnimPluginAttach() && HAnimPluginAttach() && SkinD3D8Attach() &&
           PVSPluginAttach() && CollisionPluginAttach() && UserDataPluginAttach() &&
           SplinePluginAttach() && RegisterClumpOwnerPlugin() && ParticleTankPluginAttach() &&
           ParticlePluginAttach();
}
