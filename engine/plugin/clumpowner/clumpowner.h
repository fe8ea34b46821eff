// The owner plugin: a clump slot that leads from a clump back to the object
// owning it, and its stream extension.
#pragma once

#include <cstdint>
#include <vector>

struct Clump;

constexpr uint32_t CLUMP_OWNER_PLUGIN_ID = 0x1FF;

// Registers the 4-byte owner slot and its stream extension. The stream never
// carries a pointer: it carries a handle into the table given to
// `ClumpOwnerSetStreamTable`, so a clump read from a file has no owner.
bool RegisterClumpOwnerPlugin();
// A plugin attach step (for the game's attach list).
bool ClumpOwnerPluginAttach();

void* GetClumpOwner(const Clump* clump);
int32_t SetClumpOwner(Clump* clump, void* owner);

// While a table is set, a written owner is appended to it and stored as its
// index + 1, and a read handle is looked up in it; without one the stream
// carries 0 and a read gives no owner. Returns the table that was set.
std::vector<void*>* ClumpOwnerSetStreamTable(std::vector<void*>* owners);
