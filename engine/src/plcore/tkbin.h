// Plugin data in streams: the extension chunk of an object holds one
// sub-chunk per plugin, typed with the plugin id, in registration order.
#pragma once

#include <cstdint>

#include "engine/src/plcore/tkreg.h"

struct Stream;

int32_t PluginRegistrySetStreamCallbacks(PluginRegistry* registry, uint32_t id,
                                         PluginStreamRead read, PluginStreamWrite write,
                                         PluginStreamGetSize getSize);
int32_t PluginRegistrySetStreamAlwaysCallback(PluginRegistry* registry, uint32_t id,
                                              PluginStreamAlways always);
int32_t PluginRegistrySetStreamRightsCallback(PluginRegistry* registry, uint32_t id,
                                              PluginStreamRights rights);

// Sub-chunks of unknown plugins are skipped; every plugin's always callback
// runs afterwards. A sub-chunk that does not fit the extension, or a plugin
// that reads past its sub-chunk, fails the read; one that reads less is
// moved on to the sub-chunk's end.
PluginRegistry* PluginRegistryReadExtension(PluginRegistry* registry, Stream* stream, void* object);
PluginRegistry* PluginRegistryWriteExtension(PluginRegistry* registry, Stream* stream,
                                             const void* object);
int32_t PluginRegistryGetExtensionSize(PluginRegistry* registry, const void* object);
PluginRegistry* PluginRegistrySkipExtension(PluginRegistry* registry, Stream* stream);
PluginRegistry* PluginRegistryInvokeRights(PluginRegistry* registry, uint32_t id, void* object,
                                           uint32_t extra);
