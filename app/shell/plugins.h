// The engine plugins every application of the program attaches, in order.
// New plugins are one line each in plugins.cpp.
#pragma once

#include <span>

#include "app/framework/application.h"

std::span<const PluginAttachStep> ShellStandardPlugins();
