/*
 * Adds a pointer slot to clumps and carries the link through streams as a position in a shared
 * table. Registration must succeed before the accessors do anything, because it supplies the slot
 * offset they add to the clump's address. Writing appends owners to the current table, and reading
 * resolves handles against it, so the entries must keep their order between the two. Copying a
 * clump copies the pointer, leaving both with the same owner.
 */
#include "engine/plugin/clumpowner/clumpowner.h"

#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"

namespace {

int32_t gOwnerOffset = -1;
std::vector<void*>* gStreamOwners = nullptr;

void*& OwnerSlot(const Clump* clump) {
    return *reinterpret_cast<void**>(const_cast<uint8_t*>(reinterpret_cast<const uint8_t*>(clump)) +
                                     gOwnerOffset);
}

void* OwnerConstruct(void* object, int32_t offset, int32_t) {
    *reinterpret_cast<void**>(static_cast<uint8_t*>(object) + offset) = nullptr;
    return object;
}

// The slot only refers to the owner, so there is nothing to release.
void* OwnerDestruct(void* object, int32_t, int32_t) { return object; }

void* OwnerCopy(void* destination, const void* source, int32_t offset, int32_t) {
    *reinterpret_cast<void**>(static_cast<uint8_t*>(destination) + offset) =
        *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(source) + offset);
    return destination;
}

Stream* OwnerStreamWrite(Stream* stream, int32_t, const void* object, int32_t offset, int32_t) {
    void* owner = *reinterpret_cast<void* const*>(static_cast<const uint8_t*>(object) + offset);
    uint32_t handle = 0;
    if (owner && gStreamOwners) {
        gStreamOwners->push_back(owner);
        // The size after the append is the index plus one, which leaves 0 free to mean no owner.
        // The third entry gets handle 3 and is read back from index 2. An owner written twice
        // takes two entries.
        handle = static_cast<uint32_t>(gStreamOwners->size());
    }
    return StreamWriteInt32s(stream, &handle, 4);
}

Stream* OwnerStreamRead(Stream* stream, int32_t length, void* object, int32_t offset, int32_t) {
    if (length != 4) return nullptr;
    uint32_t handle = 0;
    if (!StreamReadInt32s(stream, &handle, 4)) return nullptr;
    void* owner = nullptr;
    // A handle of 0 or one past the table gives a null owner and the read still succeeds; only a
    // wrong length or a failed stream read is an error.
    if (gStreamOwners && handle != 0 && handle <= gStreamOwners->size())
        owner = (*gStreamOwners)[handle - 1];
    *reinterpret_cast<void**>(static_cast<uint8_t*>(object) + offset) = owner;
    return stream;
}

int32_t OwnerStreamSize(const void*, int32_t, int32_t) { return 4; }

} // namespace

bool RegisterClumpOwnerPlugin() {
    int32_t offset = ClumpRegisterPlugin(static_cast<int32_t>(sizeof(void*)), CLUMP_OWNER_PLUGIN_ID,
                                         OwnerConstruct, OwnerDestruct, OwnerCopy);
    int32_t streamOffset = ClumpSetStreamCallbacks(CLUMP_OWNER_PLUGIN_ID, OwnerStreamRead,
                                                   OwnerStreamWrite, OwnerStreamSize);
    // Both registrations must report the same slot. Otherwise the stored offset is left unchanged.
    if (offset < 0 || streamOffset != offset) return false;
    gOwnerOffset = offset;
    return true;
}

bool ClumpOwnerPluginAttach() { return RegisterClumpOwnerPlugin(); }

void* GetClumpOwner(const Clump* clump) {
    if (gOwnerOffset < 0 || !clump) return nullptr;
    return OwnerSlot(clump);
}

int32_t SetClumpOwner(Clump* clump, void* owner) {
    if (gOwnerOffset < 0 || !clump) return 0;
    // Who owns a clump tells a watcher of still atomics whether it moves.
    if (OwnerSlot(clump) != owner) EngineCountWatchedChange();
    OwnerSlot(clump) = owner;
    return 1;
}

std::vector<void*>* ClumpOwnerSetStreamTable(std::vector<void*>* owners) {
    std::vector<void*>* previous = gStreamOwners;
    gStreamOwners = owners;
    return previous;
}
