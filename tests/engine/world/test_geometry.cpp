/*
 * Checks geometry from creation to streaming: how a format word sets up the arrays, how references
 * and materials are counted, when locking drops the mesh and unlocking rebuilds it, and what the
 * chunk looks like byte by byte. Most stream tests write a sample, read it and write it again,
 * expecting the same bytes. Others patch single words or cut the data short and expect a refusal
 * that leaves no geometry or material alive. Writing goes through a helper that compares the byte
 * count with the announced size, so each such test checks the size function as well.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "tests/engine/world/world_fixture.h"

namespace {

class Geometries : public WorldObjects {
protected:
    // Adds 12 for the chunk's own header, which the size function does not count. A mismatch is
    // reported but the bytes are still returned.
    static std::vector<uint8_t> Write(const Geometry* g) {
        auto bytes = WriteWith([&](Stream* s) { return GeometryStreamWrite(g, s) != nullptr; });
        EXPECT_EQ(bytes.size(), 12u + static_cast<uint32_t>(GeometryStreamGetSize(g)));
        return bytes;
    }
    static Geometry* Read(std::vector<uint8_t>& bytes) {
        return ReadWith(bytes, CHUNK_GEOMETRY, [](Stream* s) { return GeometryStreamRead(s); });
    }

    // Four vertices, two triangles on two materials, with normals, prelit
    // colours, two texture-coordinate sets and two morph targets.
    Geometry* Sample(uint32_t extraFormat = 0) {
        // The 0x00020000 in the format asks for two texture-coordinate sets.
        Geometry* g = GeometryCreate(4, 2,
                                     GEOMETRY_HAS_NORMALS | GEOMETRY_HAS_PRELIT |
                                         GEOMETRY_HAS_POSITIONS | 0x00020000 | extraFormat);
        // Creation already gives one morph target, so the added one has index 1, which is what the
        // call returns.
        EXPECT_EQ(GeometryAddMorphTargets(g, 1), 1);
        for (int32_t v = 0; v < 4; ++v) {
            // Values differ from vertex to vertex, and below from set to set and target to target,
            // so swapped or shifted arrays show up after a round trip.
            g->prelitColors[v] = RGBA{uint8_t(v), uint8_t(10 + v), uint8_t(20 + v), 255};
            for (int32_t s = 0; s < 2; ++s) g->texCoords[s][v] = TexCoords{v * 0.5f, s + 0.25f};
            for (int32_t m = 0; m < 2; ++m) {
                g->morphTargets[m].positions[v] = Vector3{float(v), float(m), 1.0f};
                g->morphTargets[m].normals[v] = Vector3{0, 0, m ? -1.0f : 1.0f};
            }
        }
        g->morphTargets[1].boundingSphere = Sphere{{1, 2, 3}, 4};
        Material* a = MaterialCreate();
        Material* b = MaterialCreate();
        b->color = RGBA{1, 2, 3, 4};
        g->triangles[0] = Triangle{{0, 1, 2}, 0};
        g->triangles[1] = Triangle{{2, 1, 3}, 0};
        // Materials enter the list in the order of these calls, so b gets index 0 and a index 1.
        // The zeros set in the triangles above are overwritten.
        GeometrySetTriangleMaterial(g, &g->triangles[0], b);
        GeometrySetTriangleMaterial(g, &g->triangles[1], a);
        // The geometry's material list holds references of its own, so these calls give up just
        // the ones from creation.
        MaterialDestroy(a);
        MaterialDestroy(b);
        // Unlocking builds the mesh from the triangles, so this comes after vertices, triangles
        // and materials are in place.
        EXPECT_EQ(GeometryUnlock(g), g);
        return g;
    }
};

TEST_F(Geometries, FormatGivesSetCountAndStoredFlags) {
    // A count in the format's upper half decides the number of sets and is not stored; without
    // one, 0x80 means two sets and 0x04 one. The stored word keeps a single flag for it: 0x84
    // gives two sets and is stored as 0x80, and 0x0E0000FF loses just its 0x04.
    struct Case {
        uint32_t format;
        int32_t sets;
        uint32_t stored;
    } cases[] = {{0x00020000, 2, 0x80}, {0x04, 1, 0x04}, {0x84, 2, 0x80},
                 {0x80, 2, 0x80},       {0, 0, 0},       {0x0E0000FF, 2, 0x0E0000FB}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.format);
        Geometry* g = GeometryCreate(3, 1, c.format);
        ASSERT_NE(g, nullptr);
        EXPECT_EQ(g->texCoordSetCount, c.sets);
        EXPECT_EQ(g->format, c.stored);
        // Pointers of unused sets must be null, since code that walks the sets can tell by them
        // where to stop.
        for (int32_t s = 0; s < GEOMETRY_MAX_TEXCOORD_SETS; ++s)
            EXPECT_EQ(g->texCoords[s] != nullptr, s < c.sets);
        // The sets lie back to back: three vertices of 8 bytes each put the second set 24 bytes
        // after the first.
        if (c.sets == 2) {
            EXPECT_EQ(reinterpret_cast<uint8_t*>(g->texCoords[1]) -
                          reinterpret_cast<uint8_t*>(g->texCoords[0]),
                      8 * 3);
        }
        EXPECT_EQ(g->triangles[0].materialIndex, GEOMETRY_NO_MATERIAL);
        EXPECT_EQ(g->refCount, 1);
        EXPECT_EQ(g->morphTargetCount, 1);
        EXPECT_EQ(g->morphTargets[0].geometry, g);
        EXPECT_EQ(g->object.type, OBJECT_TYPE_GEOMETRY);
        GeometryDestroy(g);
    }
    EXPECT_EQ(GeometryCreate(3, 1, 0x00090000), nullptr); // nine sets
    // Negative counts and too many sets give null without recording an error, which the NoError
    // check confirms. Too many vertices, next, does record one.
    EXPECT_EQ(GeometryCreate(-1, 0, 0), nullptr);
    EXPECT_EQ(GeometryCreate(0, -1, 0), nullptr);
    EXPECT_TRUE(NoError());
    EXPECT_EQ(GeometryCreate(65536, 0, 0), nullptr);
    EXPECT_EQ(TakeError(), (EngineError{ERR_ID_WORLD, ERR_WORLD_TOO_MANY_VERTICES}));
    // 65535 is the largest count accepted. The normals start right after the last position, so the
    // distance between the two pointers equals the vertex count.
    Geometry* g = GeometryCreate(65535, 0, GEOMETRY_HAS_NORMALS);
    ASSERT_NE(g, nullptr);
    EXPECT_EQ(g->morphTargets[0].normals - g->morphTargets[0].positions, 65535);
    GeometryDestroy(g);
}

TEST_F(Geometries, MorphTargetsKeepRecordsFirstAndArraysInOrder) {
    // One target here takes four vectors, two positions and two normals. The values set next must
    // survive the change of layout that adding targets brings.
    Geometry* g = GeometryCreate(2, 0, GEOMETRY_HAS_NORMALS);
    g->morphTargets[0].positions[1] = Vector3{7, 8, 9};
    g->morphTargets[0].normals[0] = Vector3{1, 0, 0};
    g->morphTargets[0].boundingSphere = Sphere{{1, 1, 1}, 5};
    ASSERT_EQ(GeometryAddMorphTargets(g, 2), 1);
    ASSERT_EQ(g->morphTargetCount, 3);
    // The records stand together at the front and the vectors follow the last one. Going from one
    // record to three moves the arrays, so each target's pointers have to be set anew: target 2
    // has its positions at vector 8 and its normals at 10.
    auto* arrays = reinterpret_cast<Vector3*>(g->morphTargets + 3);
    for (int32_t i = 0; i < 3; ++i) {
        EXPECT_EQ(g->morphTargets[i].positions, arrays + 4 * i);
        EXPECT_EQ(g->morphTargets[i].normals, arrays + 4 * i + 2);
        EXPECT_EQ(g->morphTargets[i].geometry, g);
    }
    EXPECT_FLOAT_EQ(g->morphTargets[0].positions[1].z, 9);
    EXPECT_FLOAT_EQ(g->morphTargets[0].normals[0].x, 1);
    EXPECT_FLOAT_EQ(g->morphTargets[0].boundingSphere.radius, 5);
    // A new target starts with an empty sphere and does not copy the one from target 0.
    EXPECT_FLOAT_EQ(g->morphTargets[2].boundingSphere.radius, 0);
    GeometryDestroy(g);
}

TEST_F(Geometries, ReferencesAndTheEmptyGeometry) {
    Geometry* g = GeometryCreateEmpty(2.5f);
    ASSERT_NE(g, nullptr);
    // The mesh is the shared empty header, not one made for this geometry.
    EXPECT_EQ(g->mesh, MeshHeaderGetEmpty());
    EXPECT_FLOAT_EQ(g->morphTargets[0].boundingSphere.radius, 2.5f);
    GeometryAddRef(g);
    GeometryAddRef(g);
    // Three references exist here, one from creation and two added. The call returns 1 whether it
    // drops a reference or frees the object, so the result does not tell the two apart; the live
    // count does.
    EXPECT_EQ(GeometryDestroy(g), 1);
    EXPECT_EQ(GeometryDestroy(g), 1);
    EXPECT_EQ(s_liveGeometries, 1);
    EXPECT_EQ(g->refCount, 1);
    EXPECT_EQ(GeometryDestroy(g), 1);
    EXPECT_EQ(s_liveGeometries, 0);
}

TEST_F(Geometries, TriangleMaterialsAndLocks) {
    Geometry* g = GeometryCreate(6, 2, 0);
    Material* a = MaterialCreate();
    Material* b = MaterialCreate();
    g->triangles[0] = Triangle{{0, 1, 2}, 0};
    g->triangles[1] = Triangle{{3, 4, 5}, 0};
    // The same material may be listed more than once, and each entry holds a reference: creation
    // plus two entries gives 3 for a.
    MaterialListAppendMaterial(&g->materials, a);
    MaterialListAppendMaterial(&g->materials, b);
    MaterialListAppendMaterial(&g->materials, a);
    EXPECT_EQ(a->refCount, 3);
    GeometrySetTriangleMaterial(g, &g->triangles[0], a);
    EXPECT_EQ(g->triangles[0].materialIndex, 2); // the higher of its two entries
    EXPECT_EQ(GeometryGetTriangleMaterial(g, &g->triangles[0]), a);
    // A null material is allowed and leaves the triangle without one, without touching the list.
    GeometrySetTriangleMaterial(g, &g->triangles[1], nullptr);
    EXPECT_EQ(GeometryGetTriangleMaterial(g, &g->triangles[1]), nullptr);
    Material* c = MaterialCreate();
    GeometrySetTriangleMaterial(g, &g->triangles[1], c); // appended
    EXPECT_EQ(g->triangles[1].materialIndex, 3);
    // One reference from creation and one from the list entry that was just appended.
    EXPECT_EQ(c->refCount, 2);
    // Index 9 is past the four entries, so the lookup has to answer null and not read beyond the
    // list.
    Triangle stray{{0, 0, 0}, 9};
    EXPECT_EQ(GeometryGetTriangleMaterial(g, &stray), nullptr);

    int visited = 0;
    GeometryForAllMaterials(
        g,
        [](Material* m, void* data) -> Material* {
            // Returning null ends the walk, so two of the four entries are visited.
            return ++*static_cast<int*>(data) == 2 ? nullptr : m;
        },
        &visited);
    EXPECT_EQ(visited, 2);

    ASSERT_EQ(GeometryUnlock(g), g);
    MeshHeader* first = g->mesh;
    // The triangles use a and c, and the mesh header has one mesh for each material in use; b is
    // listed but gets none.
    ASSERT_EQ(first->meshCount, 2);
    // Locking texture coordinates leaves the triangles alone, so the mesh is kept.
    GeometryLock(g, GeometryLockTexCoords(0));
    EXPECT_EQ(g->mesh, first);
    EXPECT_EQ(g->lockFlags, 0x10);
    GeometrySetTriangleMaterial(g, &g->triangles[1], a);
    // Locking the triangles discards the mesh, because its indices and materials may now change.
    // The flags add up: 0x10 from before and 0x01 give 0x11.
    GeometryLock(g, GEOMETRY_LOCK_TRIANGLES);
    EXPECT_EQ(g->mesh, nullptr);
    EXPECT_EQ(g->lockFlags, 0x11);
    ASSERT_EQ(GeometryUnlock(g), g);
    // Both triangles now use a, so they merge into one mesh with 2 * 3 = 6 indices. The change of
    // material reaches the mesh through this rebuild, not when it is set.
    ASSERT_EQ(g->mesh->meshCount, 1);
    EXPECT_EQ(MeshHeaderGetMeshes(g->mesh)[0].material, a);
    EXPECT_EQ(MeshHeaderGetMeshes(g->mesh)[0].indexCount, 6u);
    EXPECT_EQ(g->lockFlags, 0x11); // left for the renderer

    // A triangle without a material fails the rebuild.
    GeometryLock(g, GEOMETRY_LOCK_TRIANGLES);
    g->triangles[0].materialIndex = GEOMETRY_NO_MATERIAL;
    EXPECT_EQ(GeometryUnlock(g), nullptr);
    EXPECT_EQ(g->mesh, nullptr);
    MaterialDestroy(a);
    MaterialDestroy(b);
    MaterialDestroy(c);
    GeometryDestroy(g);
}

TEST_F(Geometries, ChunkRoundTripIsByteIdentical) {
    Geometry* g = Sample();
    ASSERT_NE(g, nullptr);
    std::vector<uint8_t> bytes = Write(g);
    Geometry* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->format, g->format);
    EXPECT_EQ(back->texCoordSetCount, 2);
    EXPECT_EQ(back->morphTargetCount, 2);
    EXPECT_EQ(back->materials.count, 2);
    EXPECT_EQ(back->triangles[1].vertex[2], 3);
    EXPECT_EQ(back->prelitColors[3].green, 13);
    // Set s stores s + 0.25 in v, so set 1 gives 1.25; a mix-up of the two sets would give 0.25.
    EXPECT_FLOAT_EQ(back->texCoords[1][2].v, 1.25f);
    EXPECT_FLOAT_EQ(back->morphTargets[1].positions[3].y, 1.0f);
    EXPECT_FLOAT_EQ(back->morphTargets[1].normals[0].z, -1.0f);
    EXPECT_FLOAT_EQ(back->morphTargets[1].boundingSphere.radius, 4);
    // Material b was assigned first, so it is entry 0 and carries the blue value 3.
    EXPECT_EQ(back->materials.materials[0]->color.blue, 3);
    ASSERT_NE(back->mesh, nullptr);
    EXPECT_EQ(back->mesh->meshCount, 2);
    // Equal bytes also cover the fields that are not checked one by one above.
    EXPECT_EQ(Write(back), bytes);
    GeometryDestroy(back);
    GeometryDestroy(g);
}

TEST_F(Geometries, TriangleWordsRunQPMaterialR) {
    Geometry* g = GeometryCreate(4, 1, 0);
    Material* m = MaterialCreate();
    g->triangles[0] = Triangle{{1, 2, 3}, 0};
    GeometrySetTriangleMaterial(g, &g->triangles[0], m);
    MaterialDestroy(m);
    GeometryUnlock(g);
    std::vector<uint8_t> bytes = Write(g);
    // Chunk header, struct header, 16-byte head, then the triangle.
    const std::vector<uint8_t> tri(bytes.begin() + 40, bytes.begin() + 48);
    // Four little-endian 16-bit words: the second vertex (2), the first (1), the material index
    // (0) and the third vertex (3). The reader has to undo this order, which the checks below
    // confirm.
    EXPECT_EQ(tri, (std::vector<uint8_t>{0x02, 0x00, 0x01, 0x00, 0x00, 0x00, 0x03, 0x00}));
    Geometry* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->triangles[0].vertex[0], 1);
    EXPECT_EQ(back->triangles[0].vertex[1], 2);
    EXPECT_EQ(back->triangles[0].vertex[2], 3);
    EXPECT_EQ(back->triangles[0].materialIndex, 0);
    GeometryDestroy(back);
    GeometryDestroy(g);
}

TEST_F(Geometries, OldStructsCarrySurfacePropertiesAfterTheHead) {
    Geometry* g = Sample();
    std::vector<uint8_t> bytes = Write(g);
    std::vector<uint8_t> old(bytes);
    const uint8_t surface[12] = {0x00, 0x00, 0x80, 0x3F, 0, 0, 0, 0, 0, 0, 0, 0};
    // Byte 40 is the end of the 16-byte head, after the chunk header and the struct header of 12
    // bytes each. The three floats inserted there are 1, 0 and 0.
    old.insert(old.begin() + 40, surface, surface + 12);
    // Both lengths around the inserted bytes grow by 12: the geometry's at byte 4 and the struct's
    // at 16. The stamp at 20 is the struct's, and it tells the reader to expect the extra floats.
    WriteU32LE(&old[4], ReadU32LE(&old[4]) + 12);
    WriteU32LE(&old[16], ReadU32LE(&old[16]) + 12);
    WriteU32LE(&old[20], LibraryStampEncode(0x34000, 0xFFFF));
    Geometry* back = Read(old);
    ASSERT_NE(back, nullptr);
    // The extra floats are read past and not written again, so the result equals the current form.
    EXPECT_EQ(Write(back), bytes);
    GeometryDestroy(back);
    GeometryDestroy(g);
}

TEST_F(Geometries, MeshHeaderComesFromTheSubChunk) {
    Geometry* g = Sample();
    ASSERT_EQ(g->mesh->flags, MESH_HEADER_TRIANGLE_LIST);
    g->format |= GEOMETRY_TRIANGLE_STRIPS; // no rebuild: the list stays
    std::vector<uint8_t> bytes = Write(g);
    Geometry* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->mesh->flags, MESH_HEADER_TRIANGLE_LIST);
    // A rebuild follows the format flag, while the read above kept the kind of mesh stored in the
    // stream. Hence the list turns into a strip only now.
    GeometryLock(back, GEOMETRY_LOCK_TRIANGLES);
    GeometryUnlock(back);
    EXPECT_EQ(back->mesh->flags, MESH_HEADER_TRIANGLE_STRIP);
    GeometryDestroy(back);
    GeometryDestroy(g);
}

TEST_F(Geometries, NativeGeometrySizesOneRecordPerMorphTarget) {
    Geometry* g = GeometryCreate(30, 10, GEOMETRY_NATIVE_DATA | GEOMETRY_HAS_NORMALS | 0x04);
    // The flag keeps the counts but allocates no triangle, texture-coordinate or vertex arrays, so
    // nothing here may write through these pointers.
    ASSERT_EQ(g->triangles, nullptr);
    ASSERT_EQ(g->texCoords[0], nullptr);
    ASSERT_EQ(g->morphTargets[0].positions, nullptr);
    GeometryAddMorphTargets(g, 1);
    g->morphTargets[1].boundingSphere.radius = 3;
    GeometryUnlock(g);
    std::vector<uint8_t> bytes = Write(g); // checks the size against the bytes
    // The struct holds the 16-byte head and a 24-byte record for each of the two morph targets, 64
    // bytes in all, and no vertex or triangle data.
    EXPECT_EQ(ReadU32LE(&bytes[16]), 16u + 2 * 24);
    Geometry* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->morphTargetCount, 2);
    EXPECT_EQ(back->vertexCount, 30);
    EXPECT_FLOAT_EQ(back->morphTargets[1].boundingSphere.radius, 3);
    EXPECT_EQ(Write(back), bytes);
    GeometryDestroy(back);
    GeometryDestroy(g);
}

TEST_F(Geometries, NativeGeometryWithMaterialsBuildsNoMeshFromMissingTriangles) {
    // Native geometry keeps no triangles: with materials to sort them by,
    // its mesh can only come from the stream.
    Geometry* g = GeometryCreate(3, 1, GEOMETRY_NATIVE_DATA);
    Material* m = MaterialCreate();
    ASSERT_EQ(MaterialListAppendMaterial(&g->materials, m), 0);
    MaterialDestroy(m);
    // The rebuild needs triangles to sort by material and there are none, so unlocking has to fail
    // and not follow the null pointer.
    EXPECT_EQ(GeometryUnlock(g), nullptr);
    EXPECT_EQ(g->mesh, nullptr);
    std::vector<uint8_t> bytes = Write(g); // without a mesh sub-chunk
    EXPECT_EQ(Read(bytes), nullptr);
    // The source geometry and its material are still alive, so a count of one each means the
    // failed read released its own.
    EXPECT_EQ(s_liveGeometries, 1);
    EXPECT_EQ(s_liveMaterials, 1);
    TakeError();
    GeometryDestroy(g);
}

TEST_F(Geometries, MalformedChunksAreRefusedWithoutLeaks) {
    Geometry* g = Sample();
    const std::vector<uint8_t> good = Write(g);
    // Destroyed before the cases run, so the live counts can be compared with zero.
    GeometryDestroy(g);
    // Offsets into the struct: head at 24, the triangles after the prelit
    // colours (16) and two texture-coordinate sets (64).
    const size_t head = 24, triangles = head + 16 + 16 + 64;
    // Offsets count from the start of the chunk. In the head, the triangle count is at +4, the
    // vertex count at +8 and the morph target count at +12. A triangle's first word has its first
    // vertex in the upper half, so 4u << 16 names vertex 4, the first one past the four that
    // exist.
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"vertex index at the count", triangles, 4u << 16 | 0},
        {"vertex index far past", triangles + 8, 0xFFFFu << 16 | 0},
        {"vertex count past the chunk", head + 8, 0x8000},
        {"triangle count past the chunk", head + 4, 0x7FFFFFFF},
        {"morph targets past the chunk", head + 12, 0x7FFFFFFF},
        // Records alone would fit; their position and normal arrays do not.
        {"morph target arrays past the chunk", head + 12, 10},
        {"triangles without vertices", head + 8, 0},
        {"many triangles without vertices", head + 4, 117000000},
        {"negative triangle count", head + 4, 0xFFFFFFFF},
        {"struct longer than its chunk", 16, 0x10000},
        {"normals the format lacks", 0, 0x00020000 | GEOMETRY_HAS_PRELIT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad(good);
        WriteU32LE(&bad[c.offset], c.value);
        // This case needs two words changed: the huge triangle count and a vertex count of zero.
        // It is picked by the start of its name, so renaming the case would lose the second
        // change.
        if (std::strncmp(c.name, "many", 4) == 0) WriteU32LE(&bad[head + 8], 0);
        EXPECT_EQ(Read(bad), nullptr);
        EXPECT_EQ(s_liveGeometries, 0);
        EXPECT_EQ(s_liveMaterials, 0);
        EXPECT_FALSE(NoError()); // the refusal says why
    }
    // The mesh sub-chunk naming a material the list does not have.
    size_t mesh = 0;
    // Looks for the mesh sub-chunk's type word in steps of four bytes and stops at the first
    // match; the 12 skips its header. A result of zero means it was not found.
    for (size_t i = 0; i + 4 <= good.size() && !mesh; i += 4)
        if (ReadU32LE(&good[i]) == PLUGIN_MESH_STREAM) mesh = i + 12;
    ASSERT_NE(mesh, 0u);
    std::vector<uint8_t> bad(good);
    // The list has two materials, so 0 and 1 are valid and 2 is the first index past it.
    WriteU32LE(&bad[mesh + 16], 2);
    EXPECT_EQ(Read(bad), nullptr);
    EXPECT_EQ(s_liveMaterials, 0);
    // The cuts fall inside the struct's head, which spans bytes 24 to 39, in the middle of the
    // data, and one byte before the end.
    for (size_t cut : {size_t(30), good.size() / 2, good.size() - 1}) {
        std::vector<uint8_t> shortBytes(good.begin(), good.begin() + static_cast<long>(cut));
        EXPECT_EQ(Read(shortBytes), nullptr) << cut;
        EXPECT_EQ(s_liveMaterials, 0);
    }
}

} // namespace
