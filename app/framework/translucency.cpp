/*
 * Delays the drawing of translucent atomics so that they can be drawn farthest first, the nearer
 * ones blending over those behind. PrepareClump looks for alpha below 255 in vertex colours,
 * materials and textures, and atomics with the sorted tag get QueueTranslucentAtomic as their
 * render callback. Rendering them then only fills a queue, which DrawSorted sorts, draws and
 * empties. Queue, saved callback and prelit records are shared by all sorters, and creating or
 * destroying one empties the queue. Atomics need ReleaseClump before they are destroyed, because
 * the queue and the records hold bare pointers.
 */
#include "app/framework/translucency.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "app/framework/clumputil.h"
#include "engine/src/camera.h"
#include "engine/src/engine.h"
#include "engine/src/frame.h"
#include "engine/src/image.h"
#include "engine/src/imras.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"

namespace {

constexpr int32_t kSortedTag = 16;

struct QueueEntry {
    Atomic* atomic;
    // Squared distances sort like plain ones and save the square root.
    float distanceSquared;
    uint32_t order; // queueing order: later first among equal distances
};

// The frame's queue: appended unsorted, sorted once when read or drawn; the
// storage is kept from frame to frame.
struct DrawQueue {
    std::vector<QueueEntry> entries;
    uint32_t queued = 0;
    bool sorted = true;

    void Clear() {
        entries.clear();
        queued = 0;
        sorted = true;
    }

    void Sort() {
        if (sorted) return;
        std::sort(entries.begin(), entries.end(), [](const QueueEntry& a, const QueueEntry& b) {
            // std::sort needs a consistent order, which a NaN would break; QueueTranslucentAtomic
            // replaces it before an entry gets here.
            if (a.distanceSquared != b.distanceSquared)
                return a.distanceSquared > b.distanceSquared;
            // std::sort is not stable, so this tie-break is what fixes the order of atomics at
            // equal distance.
            return a.order > b.order;
        });
        sorted = true;
    }
};

struct PrelitRecord {
    Atomic* atomic;
    PrelitRecord* next;
};

// One callback serves for all atomics: Hook keeps the first it meets on an atomic whose tag is not
// 1, and nothing resets it later.
AtomicRenderCallback savedRenderCallback = nullptr;
DrawQueue drawQueue;
bool foundTranslucent = false;
PrelitRecord* prelitRecords = nullptr;

bool PrelitTranslucent(const Geometry* geometry) {
    if (!(geometry->format & GEOMETRY_HAS_PRELIT) || !geometry->prelitColors) return false;
    for (int32_t i = geometry->vertexCount - 1; i >= 0; --i)
        if (geometry->prelitColors[i].alpha < 255) return true;
    return false;
}

bool RasterTranslucent(Raster* raster) {
    if (!raster) return false;
    // The raster keeps its format flags shifted down by 8 bits; this brings them back in line with
    // the RASTER_FORMAT masks.
    const int32_t format = static_cast<int32_t>(raster->format) << 8;
    const int32_t pixel = format & RASTER_FORMAT_PIXEL_MASK;
    // These are the layouts with alpha bits (8, 4 and 1), so other rasters need no copy and no
    // scan.
    if (pixel != RASTER_FORMAT_8888 && pixel != RASTER_FORMAT_4444 && pixel != RASTER_FORMAT_1555)
        return false;
    const bool palettised = (format & (RASTER_FORMAT_PAL8 | RASTER_FORMAT_PAL4)) != 0;
    // A palettised image keeps the raster's depth, so that its palette can be checked; others are
    // read as 32 bits with alpha in the fourth byte.
    Image* image = ImageCreate(raster->width, raster->height, palettised ? raster->depth : 32);
    if (!image) return false;
    bool translucent = false;
    if (ImageAllocatePixels(image) && ImageSetFromRaster(image, raster)) {
        if (palettised) {
            // Any palette entry counts, used by a pixel or not.
            const int32_t entries = 1 << image->depth;
            for (int32_t i = 0; i < entries && image->palette && !translucent; ++i)
                translucent = image->palette[i * 4 + 3] < 255;
        } else {
            for (int32_t y = 0; y < image->height && !translucent; ++y) {
                const uint8_t* row = image->pixels + y * image->stride;
                for (int32_t x = 0; x < image->width; ++x) {
                    if (row[x * 4 + 3] < 255) {
                        translucent = true;
                        break;
                    }
                }
            }
        }
    }
    // When allocating or reading the pixels failed, translucent is still false and the raster
    // counts as opaque.
    ImageDestroy(image);
    return translucent;
}

bool MaterialTranslucent(const Material* material) {
    // The cheap test goes first; the texture test may copy and scan a whole raster.
    if (material->color.alpha < 255) return true;
    return material->texture && RasterTranslucent(material->texture->raster);
}

Atomic* TagAtomic(Atomic* atomic, void*) {
    Geometry* geometry = AtomicGetGeometry(atomic);
    if (!geometry) return atomic;
    if (PrelitTranslucent(geometry)) {
        auto* record = static_cast<PrelitRecord*>(EngineMalloc(sizeof(PrelitRecord)));
        if (record) {
            *record = {atomic, prelitRecords};
            prelitRecords = record;
        }
        // Leaves a tag of 1 at 1: such atomics keep their own callback.
        if (GetAtomicTag(atomic) == 1) SetAtomicTag(atomic, kSortedTag);
        foundTranslucent = true;
        return atomic;
    }
    for (int32_t i = 0; i < geometry->materials.count; ++i) {
        if (MaterialTranslucent(geometry->materials.materials[i])) {
            // One such material sends the whole atomic to the queue, its opaque parts included.
            SetAtomicTag(atomic, kSortedTag);
            foundTranslucent = true;
            break;
        }
    }
    return atomic;
}

// Takes the hook off atomics tagged in an earlier pass when the clump now has nothing translucent.
// The tag stays, so a later InstallCallbacks would hook them again.
Atomic* RestoreSaved(Atomic* atomic, void*) {
    if (GetAtomicTag(atomic) == kSortedTag && savedRenderCallback &&
        atomic->renderCallback != savedRenderCallback)
        AtomicSetRenderCallback(atomic, savedRenderCallback);
    return atomic;
}

Atomic* Hook(Atomic* atomic, void*) {
    const int32_t tag = GetAtomicTag(atomic);
    // Must come before the swap below. With QueueTranslucentAtomic itself saved, DrawSorted would
    // add to its own queue without end.
    if (!savedRenderCallback && tag != 1) savedRenderCallback = atomic->renderCallback;
    if (tag == kSortedTag) AtomicSetRenderCallback(atomic, QueueTranslucentAtomic);
    return atomic;
}

// Removes each entry of the atomic and keeps the others in their order, so the sorted flag remains
// right.
void DropFromQueue(const Atomic* atomic) {
    auto& e = drawQueue.entries;
    e.erase(std::remove_if(e.begin(), e.end(),
                           [atomic](const QueueEntry& q) { return q.atomic == atomic; }),
            e.end());
}

Atomic* Release(Atomic* atomic, void*) {
    // link points at the pointer that leads to the record, so removing the first one needs no case
    // of its own.
    for (PrelitRecord** link = &prelitRecords; *link; link = &(*link)->next) {
        if ((*link)->atomic == atomic) {
            PrelitRecord* record = *link;
            *link = record->next;
            EngineFree(record);
            break;
        }
    }
    // Otherwise DrawSorted could call the draw on an atomic destroyed after its release.
    DropFromQueue(atomic);
    ResetAtomicRenderCallback(atomic);
    return atomic;
}

// Weights the matrix axes with the point's coordinates and adds the position: with unit axes and
// position (10, 0, 0), the point (1, 2, 3) becomes (11, 2, 3).
Vector3 TransformPoint(const Matrix& m, const Vector3& p) {
    return {m.right.x * p.x + m.up.x * p.y + m.at.x * p.z + m.position.x,
            m.right.y * p.x + m.up.y * p.y + m.at.y * p.z + m.position.y,
            m.right.z * p.x + m.up.z * p.y + m.at.z * p.z + m.position.z};
}

} // namespace

TranslucencySorter::TranslucencySorter(void* owner_) : owner(owner_) {
    drawQueue.Clear();
    prelitRecords = nullptr;
}

TranslucencySorter::~TranslucencySorter() {
    Clear();
    drawQueue.Clear();
}

void TranslucencySorter::PrepareClump(Clump* clump) {
    if (!clump) return;
    // TagAtomic only ever sets this flag, so without the reset an earlier clump's result would
    // count for this one.
    foundTranslucent = false;
    ClumpForAllAtomics(clump, TagAtomic, nullptr);
    if (!foundTranslucent) ClumpForAllAtomics(clump, RestoreSaved, nullptr);
    else InstallCallbacks(clump);
}

// Goes by the tags alone and scans no geometry, so the tags must be set beforehand.
void TranslucencySorter::InstallCallbacks(Clump* clump) {
    if (clump) ClumpForAllAtomics(clump, Hook, nullptr);
}

void TranslucencySorter::ReleaseClump(Clump* clump) {
    if (clump) ClumpForAllAtomics(clump, Release, nullptr);
}

void TranslucencySorter::DrawSorted() {
    drawQueue.Sort();
    // By index: a draw may queue or drop atomics.
    for (size_t i = 0; i < drawQueue.entries.size(); ++i) {
        // A queued atomic's own callback is normally QueueTranslucentAtomic, which would queue it
        // again instead of drawing it.
        AtomicRenderCallback draw =
            savedRenderCallback ? savedRenderCallback : AtomicDefaultRenderCallback;
        draw(drawQueue.entries[i].atomic);
    }
    drawQueue.Clear();
}

// Frees the prelit records and leaves the queue alone, which is why the destructor empties that
// separately.
void TranslucencySorter::Clear() {
    while (prelitRecords) {
        PrelitRecord* record = prelitRecords;
        prelitRecords = record->next;
        EngineFree(record);
    }
}

void ResetAtomicRenderCallback(Atomic* atomic) {
    if (atomic) AtomicSetRenderCallback(atomic, AtomicDefaultRenderCallback);
}

Atomic* QueueTranslucentAtomic(Atomic* atomic) {
    // The sphere has to be brought up to date before its centre is read below.
    if (atomic->interpolatorFlags & ATOMIC_INTERPOLATOR_SPHERE_DIRTY)
        AtomicInterpolateBoundingSphere(atomic);
    Vector3 centre = atomic->boundingSphere.centre;
    if (Frame* frame = AtomicGetFrame(atomic))
        centre = TransformPoint(*FrameGetWorldMatrix(frame), centre);
    // Without a current camera, or a frame on it, distances are measured from the world origin.
    Vector3 eye{0, 0, 0};
    Camera* camera = g_engine ? g_engine->currentCamera : nullptr;
    if (camera && CameraGetFrame(camera))
        eye = FrameGetWorldMatrix(CameraGetFrame(camera))->position;
    const float dx = centre.x - eye.x, dy = centre.y - eye.y, dz = centre.z - eye.z;
    // A centre 3, 4 and 0 units away from the eye along the axes gives 25.
    const float distance = dx * dx + dy * dy + dz * dz;

    // Farthest first; an atomic goes in front of those queued before it at
    // the same distance.
    // A distance that is not a number sorts as the farthest.
    drawQueue.entries.push_back(
        {atomic, std::isnan(distance) ? HUGE_VALF : distance, drawQueue.queued++});
    drawQueue.sorted = false;
    return atomic;
}

int32_t TranslucencyQueueLength() { return static_cast<int32_t>(drawQueue.entries.size()); }

Atomic* TranslucencyQueueAt(int32_t index) {
    // Index 0 is therefore the farthest atomic; queueing another one can shift the indices.
    drawQueue.Sort();
    if (index < 0 || static_cast<size_t>(index) >= drawQueue.entries.size()) return nullptr;
    return drawQueue.entries[static_cast<size_t>(index)].atomic;
}
