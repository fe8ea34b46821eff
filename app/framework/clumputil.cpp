/*
 * Loads, clones and tags clumps, checks and sets up file paths, and finds the surface nearest to a
 * camera sphere. Loading and cloning share ReadFirstClump; a clone is written to a memory stream
 * and read back from it. Tags live in a user data array named "T" on an atomic's frame.
 * CameraCollisionCallback calls ClosestPointOnTriangle for each triangle it is given and keeps the
 * nearest result in the caller's record. The image path and the clump owner table are global
 * engine state that these functions change.
 */
#include "app/framework/clumputil.h"

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/plugin/collis/collision.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/bintex.h"
#include "engine/src/image.h"
#include "engine/src/plcore/binary.h"
#include "engine/src/plcore/memory.h"
#include "engine/src/plcore/stream.h"
#include "engine/world/baclump.h"
#include "engine/world/world.h"
#include "platform/files/files.h"

namespace {

Clump* ReadFirstClump(Stream* stream) {
    if (!StreamFindChunk(stream, CHUNK_CLUMP, nullptr, nullptr)) return nullptr;
    return ClumpStreamRead(stream);
}

// The count covers arrays in use, while indices may have gaps where `data` is null. Just the
// filled slots are counted as seen: with a count of 2 and slot 0 empty, the loop goes on to slot
// 2. The extra 64 bounds the search if the count is not reached.
UserDataArray* FindTagArray(const Frame* frame) {
    int32_t slots = UserDataFrameCountArrays(frame);
    for (int32_t i = 0, seen = 0; seen < slots && i < slots + 64; ++i) {
        UserDataArray* array = UserDataFrameGetArray(frame, i);
        if (!array) break;
        if (!array->data) continue;
        ++seen;
        const char* name = UserDataArrayGetName(array);
        if (name && std::strcmp(name, "T") == 0) return array;
    }
    return nullptr;
}

float Dot(const Vector3& a, const Vector3& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
Vector3 Sub(const Vector3& a, const Vector3& b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
Vector3 Cross(const Vector3& a, const Vector3& b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
float Component(const Vector3& v, int axis) { return axis == 0 ? v.x : axis == 1 ? v.y : v.z; }

} // namespace

Clump* CloneClumpViaStream(Clump* clump) {
    if (!clump) return nullptr;
    Stream* out = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_WRITE, nullptr);
    if (!out) return nullptr;
    std::vector<void*> owners;
    // The same table has to be in place for both the write and the read, as it carries the owner
    // pointers from one to the other. The previous table is put back at the end, so nested clones
    // work.
    std::vector<void*>* outer = ClumpOwnerSetStreamTable(&owners);
    bool written = ClumpStreamWrite(clump, out) != nullptr;
    StreamMemory memory{};
    // Closing the write stream hands its buffer over to `memory`; from then on it is this
    // function's to free, after the reading stream is closed.
    StreamClose(out, &memory);
    Clump* copy = nullptr;
    if (written && memory.start) {
        Stream* in = StreamOpen(STREAM_TYPE_MEMORY, STREAM_ACCESS_READ, &memory);
        if (in) {
            copy = ReadFirstClump(in);
            StreamClose(in, nullptr);
        }
    }
    ClumpOwnerSetStreamTable(outer);
    EngineFree(memory.start);
    return copy;
}

Clump* LoadClumpFile(const char* file) {
    if (!file) return nullptr;
    // Must come before the read, which looks up textures through the image path. The path stays
    // changed afterwards, even when the file does not open.
    SetTexturePathFromModel(file);
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, file);
    if (!stream) return nullptr;
    Clump* clump = ReadFirstClump(stream);
    StreamClose(stream, nullptr);
    return clump;
}

bool LoadTexDictionaryFromFile(const char* file, TexDictionary** out) {
    if (!file || !out) return false;
    const char* path = ImageGetPath();
    // Folder, separator and name together may take 254 characters; anything longer is refused
    // before the file is opened.
    if ((path ? std::strlen(path) : 0) + 1 + std::strlen(file) > 254) return false;
    Stream* stream = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_READ, file);
    if (!stream) return false;
    TexDictionary* dictionary = nullptr;
    if (StreamFindChunk(stream, CHUNK_TEX_DICTIONARY, nullptr, nullptr))
        dictionary = TexDictionaryStreamRead(stream);
    StreamClose(stream, nullptr);
    if (!dictionary) return false;
    *out = dictionary;
    return true;
}

// Tests by opening for reading, so a file that exists but cannot be read counts as missing.
int32_t FileExistsA(const char* path) {
    if (!path || !*path) return 0;
    std::FILE* file = platform::OpenFile(path, "rb");
    if (!file) return 0;
    std::fclose(file);
    return 1;
}

int32_t FileExistsW(const char16_t* path) {
    if (!path) return 0;
    std::string utf8;
    for (const char16_t* p = path; *p; ++p) {
        uint32_t c = *p;
        // Joins a surrogate pair into one code point: D83D DE00 gives 0x10000 + 0xF400 + 0x200 =
        // 0x1F600, written below as F0 9F 98 80. Looking at `p[1]` stays inside the string, since
        // at its end that is the terminator. A lone surrogate falls through and takes three bytes.
        if (c >= 0xD800 && c < 0xDC00 && p[1] >= 0xDC00 && p[1] < 0xE000) {
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<uint32_t>(p[1]) - 0xDC00);
            ++p;
        }
        if (c < 0x80) {
            utf8 += static_cast<char>(c);
        } else if (c < 0x800) {
            utf8 += static_cast<char>(0xC0 | (c >> 6));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else if (c < 0x10000) {
            utf8 += static_cast<char>(0xE0 | (c >> 12));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        } else {
            utf8 += static_cast<char>(0xF0 | (c >> 18));
            utf8 += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
            utf8 += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
            utf8 += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return FileExistsA(utf8.c_str());
}

int32_t SetTexturePathFromModel(const char* modelFile) {
    if (!modelFile) modelFile = "";
    // Cut after the last ':', then the last '/' after it, then the last '\'.
    std::string folder = modelFile;
    size_t from = 0;
    size_t cut = std::string::npos;
    for (char separator : {':', '/', '\\'}) {
        size_t at = folder.find_last_of(separator);
        // A separator counts only if it lies behind the cut made so far. In "a\b/c" the '/' cuts
        // at 3 and the earlier '\' is passed over; in "a/b\c" the '\' moves the cut from 1 to 3.
        if (at != std::string::npos && at >= from) {
            cut = at;
            from = at + 1;
        }
    }
    // A bare name keeps its textures in "textures/" beside it.
    std::string path =
        cut == std::string::npos ? std::string("textures/") : folder.substr(0, cut) + "/textures/";
    return ImageSetPath(path.c_str()) ? 1 : 0;
}

// Returns 0 for a missing atomic, frame or tag, which a caller cannot tell from a stored 0.
int32_t GetAtomicTag(const Atomic* atomic) {
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    if (!frame) return 0;
    UserDataArray* array = FindTagArray(frame);
    return array ? static_cast<int32_t>(UserDataArrayGetElement(array, 0)) : 0;
}

// Returns the slot of the tag's array, not its value, or -1 without a frame or when no array can
// be added.
int32_t SetAtomicTag(Atomic* atomic, int32_t value) {
    Frame* frame = atomic ? AtomicGetFrame(atomic) : nullptr;
    if (!frame) return -1;
    if (UserDataFrameCountArrays(frame) > 0) {
        UserDataArray* first = nullptr;
        int32_t firstIndex = -1;
        for (int32_t i = 0;; ++i) {
            UserDataArray* array = UserDataFrameGetArray(frame, i);
            if (!array) break;
            if (array->data) {
                first = array;
                firstIndex = i;
                break;
            }
        }
        const char* name = first ? UserDataArrayGetName(first) : nullptr;
        if (name && std::strcmp(name, "T") == 0) {
            // A tag set twice becomes 1.
            uint32_t current = static_cast<uint32_t>(UserDataArrayGetElement(first, 0));
            UserDataArraySetElement(first, 0, (current != 0 && value != 0) ? 1u : 0u);
            return firstIndex;
        }
    }
    // One integer element is enough, as the tag is read from and written to element 0.
    int32_t index = UserDataFrameAddArray(frame, "T", USERDATA_INT, 1);
    if (index < 0) return -1;
    UserDataArraySetElement(UserDataFrameGetArray(frame, index), 0, static_cast<uint32_t>(value));
    return index;
}

// Projects the point onto the triangle's plane, then pulls it back to an edge or corner if it fell
// outside. `planeNormal` must have unit length, or the projection misses the plane. Overwrites
// `point` and returns the squared distance it moved. For corners (0,0,0), (4,0,0), (0,4,0) and
// normal (0,0,1), the point (1,-2,3) projects to (1,-2,0), moves to (1,0,0) on the first edge and
// returns 4 + 9 = 13.
float ClosestPointOnTriangle(const Vector3* v0, const Vector3* v1, const Vector3* v2,
                             const Vector3* planeNormal, Vector3* point) {
    const Vector3& n = *planeNormal;
    const Vector3 start = *point;
    float d = Dot(n, *v0) - Dot(n, *point);
    Vector3 p{point->x + d * n.x, point->y + d * n.y, point->z + d * n.z};

    // The 2D test drops the normal's largest axis.
    float ax = std::fabs(n.x), ay = std::fabs(n.y), az = std::fabs(n.z);
    // Dropping the largest axis keeps the flattened triangle as wide as possible; another choice
    // could squash it to a line.
    int u, v;
    if (az > ay) {
        u = az > ax ? 0 : 2;
        v = 1;
    } else {
        u = ay > ax ? 0 : 1;
        v = 2;
    }
    auto edgeFunction = [&](const Vector3& a, const Vector3& b, const Vector3& q) {
        return (Component(b, u) - Component(a, u)) * (Component(q, v) - Component(a, v)) -
               (Component(b, v) - Component(a, v)) * (Component(q, u) - Component(a, u));
    };
    // The sign at the third corner marks the inner side, so either winding works. If it is 0, no
    // edge counts as crossed and the projected point stands.
    float s = edgeFunction(*v0, *v1, *v2);
    const Vector3* corners[3] = {v0, v1, v2};
    int moved = -1;
    for (int e = 0; e < 3; ++e) {
        const Vector3& a = *corners[e];
        const Vector3& b = *corners[(e + 1) % 3];
        float f = edgeFunction(a, b, p);
        if (!((f < 0.0f && s > 0.0f) || (f > 0.0f && s < 0.0f))) continue;
        if (moved < 0) {
            // Lies in the plane at right angles to the edge, so moving along it brings the point
            // straight onto the edge's line.
            Vector3 m = Cross(Sub(b, a), n);
            float mm = Dot(m, m);
            // An edge of zero length has no direction, and dividing by its zero square is avoided.
            if (mm > 0.0f) {
                float t = (Dot(m, a) - Dot(m, p)) / mm;
                p = {p.x + t * m.x, p.y + t * m.y, p.z + t * m.z};
            }
            moved = e;
        } else {
            // Outside two edges: the corner they share.
            p = (moved == 0 && e == 2) ? *corners[0] : *corners[e];
            break;
        }
    }
    *point = p;
    // Inside the triangle the move was along the unit normal alone, so its squared length is
    // simply d * d.
    if (moved < 0) return d * d;
    Vector3 delta = Sub(p, start);
    return Dot(delta, delta);
}

// Keeps the nearest triangle so far in `data`. The caller must set `bestDistanceSquared` to the
// square of its search limit first, and `direction` as well, since both are read here. `sphere` is
// returned on both paths, so the search is not cut short.
Intersection* CameraCollisionCallback(Intersection* sphere, WorldSector* sector,
                                      CollisionTriangle* triangle, float, void* data) {
    auto* record = static_cast<CameraCollisionRecord*>(data);
    Vector3 point = sphere->t.sphere.centre;
    float distance = ClosestPointOnTriangle(triangle->vertices[0], triangle->vertices[1],
                                            triangle->vertices[2], &triangle->normal, &point);
    // On a tie the earlier triangle stays.
    if (distance >= record->bestDistanceSquared) return sphere;
    record->closest = point;
    record->bestDistanceSquared = distance;
    record->normal = triangle->normal;
    record->directionDotNormal = Dot(record->direction, triangle->normal);
    // Stays -1 when there is no sector or the index is out of its range. Otherwise the sector's
    // base is added to the triangle's own index: base 12 and index 3 give 15.
    record->materialIndex = -1;
    if (sector && triangle->index >= 0 && triangle->index < sector->triangleCount)
        record->materialIndex =
            sector->materialWindowBase + sector->triangles[triangle->index].materialIndex;
    return sphere;
}
