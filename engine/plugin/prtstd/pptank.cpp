/*
 * Manages the tank block inside an emitter: its defaults, release, copying and the locking of the
 * tank's arrays. Each function copies the block out, changes the copy and puts it back, so a
 * change is lost unless it reaches that final put. Init must come first, because the lock and the
 * release both test the pointers it clears. The slot arrays allocated by the first lock are reused
 * by later ones until Deinit frees them.
 */
#include "engine/plugin/prtstd/pptank.h"

#include "engine/plugin/ptank/ptankplugin.h"
#include "engine/src/frame.h"
#include "engine/src/plcore/memory.h"
#include "engine/world/baclump.h"

void ParticleTankPropertyInit(void* block) {
    ParticleTankProperty p{};
    p.updateFlags = p.emitFlags = 0xFFFFFFFFu;
    p.srcBlend = p.destBlend = 2;
    p.vertexAlpha = 1;
    ParticleTankPropertyPut(block, p);
}

void* ParticleTankPropertyDeinit(void* block) {
    ParticleTankProperty p = ParticleTankPropertyGet(block);
    if (p.tank) {
        // The frame is fetched before it is detached, as the atomic is the only path to it here.
        Frame* frame = AtomicGetFrame(p.tank);
        AtomicSetFrame(p.tank, nullptr);
        if (frame) FrameDestroy(frame);
        AtomicDestroy(p.tank);
    }
    // The write pointers and strides lie in the same allocation, so this one call releases all
    // three.
    EngineFree(p.readPointers);
    p.tank = nullptr;
    p.readPointers = p.writePointers = nullptr;
    p.strides = nullptr;
    p.capacity = 0;
    ParticleTankPropertyPut(block, p);
    return block;
}

// Copies settings only. The destination keeps its own tank, slot arrays and count, since sharing
// those would release them twice.
void ParticleTankPropertyCopy(void* destination, const void* source) {
    const ParticleTankProperty s = ParticleTankPropertyGet(source);
    ParticleTankProperty d = ParticleTankPropertyGet(destination);
    d.lockFlags = s.lockFlags;
    d.platformFlags = s.platformFlags;
    d.capacity = s.capacity;
    d.updateFlags = s.updateFlags;
    d.emitFlags = s.emitFlags;
    d.srcBlend = s.srcBlend;
    d.destBlend = s.destBlend;
    d.vertexAlpha = s.vertexAlpha;
    ParticleTankPropertyPut(destination, d);
}

// Null means only that the slot arrays could not be allocated. A block without a tank succeeds
// with no lock flags set.
void* ParticleTankPropertyLock(void* block) {
    ParticleTankProperty p = ParticleTankPropertyGet(block);
    p.lockFlags = 0;
    const ParticleTankFormat* format = p.tank ? ParticleTankGetFormat(p.tank) : nullptr;
    const int32_t arrays = format ? format->arrayCount : 0;
    if (arrays > 0 && !p.readPointers) {
        // One allocation holds the three slot arrays.
        auto* slots = static_cast<void**>(EngineMalloc(3 * sizeof(void*) * size_t(arrays)));
        if (!slots) {
            ParticleTankPropertyPut(block, p);
            return nullptr;
        }
        p.readPointers = slots;
        p.writePointers = slots + arrays;
        p.strides = reinterpret_cast<intptr_t*>(slots + 2 * arrays);
    }
    int32_t found = 0;
    // Found arrays are packed without gaps. If only bits 1 and 4 lock, they take slots 0 and 1 and
    // lockFlags becomes 5, so a reader must walk the flags in the same order.
    for (uint32_t bit = 1; found < arrays && bit <= PTANK_FLAG_VERTEX_TEXCOORDS; bit <<= 1) {
        ParticleTankArray out{};
        if (ParticleTankLock(p.tank, &out, bit, PTANK_LOCK_WRITE) && out.data) {
            p.readPointers[found] = p.writePointers[found] = out.data;
            p.strides[found] = out.stride;
            p.lockFlags |= bit;
            ++found;
        }
    }
    ParticleTankPropertyPut(block, p);
    return block;
}
