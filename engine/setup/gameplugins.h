// The engine plugins the game attaches between the engine's initialisation
// and its opening, in its order, with the Direct3D 8 halves of the world,
// skinning and material effects. Every engine the game's code runs on is
// started through this list.
#pragma once

#include <span>

// One engine plugin's attach step; false when the plugin could not register.
struct PluginAttachStep {
    const char* name;
    bool (*attach)();
};

std::span<const PluginAttachStep> GamePluginSteps();

// Attaches the steps in order and stops at the first refusal: that step, or
// null when every one attached.
const PluginAttachStep* AttachPluginSteps(std::span<const PluginAttachStep> steps);

// The game's steps; false when one was refused.
bool AttachGamePlugins();
