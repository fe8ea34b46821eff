// The vertex-buffer manager.
#include "engine/driver/d3d8/d3d8vertexbuffer.h"

#include <initializer_list>

#include "engine/driver/d3d8/d3d8device.h"
#include "engine/src/plcore/memory.h"

namespace {

// Fixed-size nodes for the groups, ranges and links come from the three free lists. A non-null
// `groups` also marks the manager as open, and `Allocate` and `Free` refuse to work without it.
// `first` heads the group list, with the newest group in front.
struct ManagerState {
    FreeList* groups;
    FreeList* ranges;
    FreeList* links;
    VertexBufferStrideGroup* first;
};

ManagerState s_state{};
FreeList s_groupRecord;
FreeList s_rangeRecord;
FreeList s_linkRecord;

// A key above 0xFFFF carries its stride in the upper half: stride 24 is stored as 0x180000 and
// shifts back to 24. Smaller keys are sized from their FVF bits.
uint32_t StrideOfKey(uint32_t key) { return key > 0xFFFF ? key >> 16 : D3D8VertexSizeFromFVF(key); }

VertexBufferStrideGroup* FindGroup(uint32_t key) {
    for (VertexBufferStrideGroup* g = s_state.first; g; g = g->next)
        if (g->key == key) return g;
    return nullptr;
}

// The node goes back to its free list here, so callers must copy what they still need from `r`
// first.
void UnlinkRange(VertexBufferStrideGroup* g, VertexBufferFreeRange* r) {
    if (r->previous) r->previous->next = r->next;
    else g->freeRanges = r->next;
    if (r->next) r->next->previous = r->previous;
    EngineFreeListFree(s_state.ranges, r);
}

// New ranges go to the front, so the first-fit search in `Allocate` meets the most recently added
// space first.
void PushRange(VertexBufferStrideGroup* g, VertexBufferFreeRange* r) {
    r->previous = nullptr;
    r->next = g->freeRanges;
    if (g->freeRanges) g->freeRanges->previous = r;
    g->freeRanges = r;
}

// The first range of `buffer` other than `self` that touches [offset, offset + size).
VertexBufferFreeRange* FindNeighbour(VertexBufferStrideGroup* g, const VertexBufferFreeRange* self,
                                     IDirect3DVertexBuffer8* buffer, uint32_t offset,
                                     uint32_t size) {
    for (VertexBufferFreeRange* r = g->freeRanges; r; r = r->next) {
        if (r == self || r->buffer != buffer) continue;
        // Touching means sharing an edge exactly: a range covering bytes 0 to 96 matches a block
        // that starts at 96, and a range starting at 192 matches a block that ends there.
        if (r->offset + r->size == offset || offset + size == r->offset) return r;
    }
    return nullptr;
}

// Works for a block on either side, since adjacent sizes simply add: a range at 96 of 48 bytes
// absorbing 48 bytes at 48 becomes 96 bytes at 48.
void Absorb(VertexBufferFreeRange* into, uint32_t offset, uint32_t size) {
    if (offset < into->offset) into->offset = offset;
    into->size += size;
}

// `size` is in bytes, but `base` comes back in whole vertices. The outputs are written only on
// success. A group added for a new key stays in the list even if creating its buffer then fails.
bool Allocate(uint32_t key, uint32_t size, IDirect3DVertexBuffer8** buffer, uint32_t* base) {
    if (!s_state.groups || !buffer || !base) return false;
    const uint32_t stride = StrideOfKey(key);
    if (stride == 0) return false;
    VertexBufferStrideGroup* g = FindGroup(key);
    if (!g) {
        g = static_cast<VertexBufferStrideGroup*>(EngineFreeListAlloc(s_state.groups));
        if (!g) return false;
        *g = {key, nullptr, nullptr, s_state.first};
        s_state.first = g;
    }
    VertexBufferFreeRange* range = g->freeRanges;
    while (range && range->size < size) range = range->next;
    if (!range) {
        range = static_cast<VertexBufferFreeRange*>(EngineFreeListAlloc(s_state.ranges));
        if (!range) return false;
        // Both nodes are obtained before the buffer is created, so a buffer that exists can always
        // be linked and later released by the close. A failure up to that point only has to hand
        // the nodes back.
        auto* link = static_cast<VertexBufferLink*>(EngineFreeListAlloc(s_state.links));
        if (!link) {
            EngineFreeListFree(s_state.ranges, range);
            return false;
        }
        // The default size is rounded up to whole vertices: for stride 24, 131072 becomes 5462 *
        // 24 = 131088. A request at least that large gets a buffer of exactly its own size.
        uint32_t bytes = (D3D8_VERTEX_BUFFER_DEFAULT_SIZE + stride - 1) / stride * stride;
        if (size >= bytes) bytes = size;
        IDirect3DVertexBuffer8* created = nullptr;
        if (!g_d3d8.device ||
            FAILED(g_d3d8.device->CreateVertexBuffer(
                bytes, D3DUSAGE_WRITEONLY, key > 0xFFFF ? 0 : key, D3DPOOL_MANAGED, &created)) ||
            !created) {
            EngineFreeListFree(s_state.ranges, range);
            EngineFreeListFree(s_state.links, link);
            return false;
        }
        *range = {0, bytes, created, nullptr, nullptr};
        PushRange(g, range);
        *link = {created, g->buffers};
        // The link keeps the buffer reachable until the manager closes. Buffers are not released
        // when their space becomes entirely free; it stays available to later requests with the
        // same key.
        g->buffers = link;
    }
    const uint32_t first = (range->offset + stride - 1) / stride;
    const uint32_t end = first * stride + size;
    *buffer = range->buffer;
    *base = first;
    const uint32_t rangeEnd = range->offset + range->size;
    if (end >= rangeEnd) {
        UnlinkRange(g, range);
    } else {
        // The tail stays free in the same node: taking 240 bytes from a fresh 131088-byte range
        // leaves 130848 bytes at offset 240.
        range->size = rangeEnd - end;
        range->offset = end;
    }
    return true;
}

// Allocations are not recorded anywhere, so the caller must give back the same key, size, buffer
// and base it used or received. An unknown key, a null buffer or a zero size is ignored.
void Free(uint32_t key, uint32_t stride, uint32_t size, IDirect3DVertexBuffer8* buffer,
          uint32_t base) {
    if (!s_state.groups || !buffer || size == 0) return;
    VertexBufferStrideGroup* g = FindGroup(key);
    if (!g) return;
    const uint32_t offset = base * stride;
    VertexBufferFreeRange* grown = FindNeighbour(g, nullptr, buffer, offset, size);
    if (grown) {
        Absorb(grown, offset, size);
    } else {
        grown = static_cast<VertexBufferFreeRange*>(EngineFreeListAlloc(s_state.ranges));
        if (!grown) return;
        *grown = {offset, size, buffer, nullptr, nullptr};
        PushRange(g, grown);
    }
    // Merge the grown range into any neighbour until none is left.
    while (VertexBufferFreeRange* other =
               FindNeighbour(g, grown, buffer, grown->offset, grown->size)) {
        // The values are copied because `UnlinkRange` recycles the node. Each pass removes one
        // range, so the loop ends. Freeing 96 to 192 between free ranges 0 to 96 and 192 to 288
        // joins one side above and the other here, leaving 0 to 288.
        const uint32_t o = grown->offset, s = grown->size;
        UnlinkRange(g, grown);
        Absorb(other, o, s);
        grown = other;
    }
}

} // namespace

// Adds up the fields the code selects: XYZ, normal, diffuse and one two-float texture set give 12
// + 12 + 4 + 8 = 36 bytes. An unrecognised position type adds nothing.
uint32_t D3D8VertexSizeFromFVF(uint32_t fvf) {
    uint32_t size = 0;
    switch (fvf & D3DFVF_POSITION_MASK) {
    case D3DFVF_XYZ:
        size = 12;
        break;
    case D3DFVF_XYZRHW:
        size = 16;
        break;
    case D3DFVF_XYZB1:
        size = 16;
        break;
    case D3DFVF_XYZB2:
        size = 20;
        break;
    case D3DFVF_XYZB3:
        size = 24;
        break;
    case D3DFVF_XYZB4:
        size = 28;
        break;
    case D3DFVF_XYZB5:
        size = 32;
        break;
    default:
        break;
    }
    if (fvf & D3DFVF_NORMAL) size += 12;
    if (fvf & D3DFVF_PSIZE) size += 4;
    if (fvf & D3DFVF_DIFFUSE) size += 4;
    if (fvf & D3DFVF_SPECULAR) size += 4;
    const uint32_t sets = (fvf >> 8) & 0xF;
    for (uint32_t i = 0; i < sets; ++i) {
        // Each texture set has a two-bit format code, starting at bit 16. The code does not rise
        // with the size: 0 means two floats, 1 three, 2 four and 3 one.
        static constexpr uint32_t kSetBytes[4] = {8, 12, 16, 4};
        size += kSetBytes[(fvf >> (16 + 2 * i)) & 3];
    }
    return size;
}

bool D3D8VertexBufferManagerOpen() {
    // Closing first makes a second open start empty instead of losing the buffers and lists of the
    // previous one.
    D3D8VertexBufferManagerClose();
    s_state.groups = FreeListCreate(sizeof(VertexBufferStrideGroup), 16, 4, 0, &s_groupRecord);
    s_state.ranges = FreeListCreate(sizeof(VertexBufferFreeRange), 100, 4, 0, &s_rangeRecord);
    s_state.links = FreeListCreate(sizeof(VertexBufferLink), 100, 4, 0, &s_linkRecord);
    if (!s_state.groups || !s_state.ranges || !s_state.links) {
        D3D8VertexBufferManagerClose();
        return false;
    }
    return true;
}

// Groups, ranges and links live in the free lists' memory, so they are walked and returned before
// the lists are destroyed. The null checks let this run on a manager that is unopened or only
// partly opened.
void D3D8VertexBufferManagerClose() {
    VertexBufferStrideGroup* g = s_state.first;
    while (g) {
        VertexBufferStrideGroup* nextGroup = g->next;
        while (g->freeRanges) UnlinkRange(g, g->freeRanges);
        VertexBufferLink* l = g->buffers;
        while (l) {
            VertexBufferLink* next = l->next;
            if (l->buffer) l->buffer->Release();
            EngineFreeListFree(s_state.links, l);
            l = next;
        }
        EngineFreeListFree(s_state.groups, g);
        g = nextGroup;
    }
    s_state.first = nullptr;
    for (FreeList** list : {&s_state.groups, &s_state.ranges, &s_state.links}) {
        if (*list) FreeListDestroy(*list);
        *list = nullptr;
    }
}

bool D3D8VertexBufferManagerAllocate(uint32_t fvf, uint32_t size, IDirect3DVertexBuffer8** buffer,
                                     uint32_t* baseVertexIndex) {
    return Allocate(fvf, size, buffer, baseVertexIndex);
}

bool D3D8VertexBufferManagerAllocateByStride(uint32_t stride, uint32_t size,
                                             IDirect3DVertexBuffer8** buffer,
                                             uint32_t* baseVertexIndex) {
    // The limits keep the shifted key above 0xFFFF, which is how `StrideOfKey` recognises it, and
    // keep the shift from losing bits.
    return stride != 0 && stride <= 0xFFFF && Allocate(stride << 16, size, buffer, baseVertexIndex);
}

void D3D8VertexBufferManagerFree(uint32_t fvf, uint32_t size, IDirect3DVertexBuffer8* buffer,
                                 uint32_t baseVertexIndex) {
    Free(fvf, StrideOfKey(fvf), size, buffer, baseVertexIndex);
}

void D3D8VertexBufferManagerFreeByStride(uint32_t stride, uint32_t size,
                                         IDirect3DVertexBuffer8* buffer, uint32_t baseVertexIndex) {
    Free(stride << 16, stride, size, buffer, baseVertexIndex);
}

const VertexBufferStrideGroup* D3D8VertexBufferManagerGroups() { return s_state.first; }
