/*
 * Tests materials, material lists and their chunks, with the reference counts that tie materials,
 * textures and lists together. The fixture's helpers write an object to bytes, check the announced
 * size and read bytes back; tests then compare a round trip or patch words at known offsets to see
 * damaged input refused. Live-object counters show whether a failed read released what it had
 * already built. The last part adds a plugin that stores an owner record in the material's
 * extension and follows it to the owning plugin's rights callback.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/src/bintex.h"
#include "tests/engine/world/world_fixture.h"

namespace {

class Materials : public WorldObjects {
protected:
    // Checks on every write that MaterialStreamGetSize leaves out the material's own 12-byte chunk
    // header.
    static std::vector<uint8_t> Write(const Material* m) {
        auto bytes = WriteWith([&](Stream* s) { return MaterialStreamWrite(m, s) != nullptr; });
        EXPECT_EQ(bytes.size(), 12u + static_cast<uint32_t>(MaterialStreamGetSize(m)));
        return bytes;
    }
    static Material* Read(std::vector<uint8_t>& bytes) {
        return ReadWith(bytes, CHUNK_MATERIAL, [](Stream* s) { return MaterialStreamRead(s); });
    }
    static std::vector<uint8_t> WriteList(const MaterialList* l) {
        auto bytes = WriteWith([&](Stream* s) { return MaterialListStreamWrite(l, s) != nullptr; });
        EXPECT_EQ(bytes.size(), 12u + static_cast<uint32_t>(MaterialListStreamGetSize(l)));
        return bytes;
    }
    // The caller supplies the list. Success returns that same pointer and failure returns null.
    static MaterialList* ReadList(std::vector<uint8_t>& bytes, MaterialList* l) {
        return ReadWith(bytes, CHUNK_MATERIAL_LIST,
                        [&](Stream* s) { return MaterialListStreamRead(s, l); });
    }
};

TEST_F(Materials, NewMaterialsAndReferences) {
    Material* m = MaterialCreate();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->color.red, 255);
    EXPECT_EQ(m->color.alpha, 255);
    EXPECT_FLOAT_EQ(m->surfaceProps.ambient, 1.0f);
    EXPECT_FLOAT_EQ(m->surfaceProps.diffuse, 1.0f);
    EXPECT_EQ(m->refCount, 1);
    EXPECT_EQ(m->texture, nullptr);
    EXPECT_EQ(m->pipeline, nullptr);

    // The fields run ambient, specular, diffuse, so 0.2 is the specular value. Defaults are taken
    // when a material is created, so m keeps its own values, and passing null brings back 1.0 for
    // later materials.
    const SurfaceProperties dull{0.1f, 0.2f, 0.3f};
    MaterialSetDefaultSurfaceProperties(&dull);
    Material* n = MaterialCreate();
    EXPECT_FLOAT_EQ(n->surfaceProps.specular, 0.2f);
    MaterialSetDefaultSurfaceProperties(nullptr);
    Material* k = MaterialCreate();
    EXPECT_FLOAT_EQ(k->surfaceProps.specular, 1.0f);

    // With two references held, the first MaterialDestroy just drops one and m stays usable; the
    // live count of 3 is m, n and k.
    MaterialAddRef(m);
    EXPECT_EQ(MaterialDestroy(m), 1);
    EXPECT_EQ(m->refCount, 1);
    EXPECT_EQ(s_liveMaterials, 3);
    MaterialDestroy(m);
    MaterialDestroy(n);
    MaterialDestroy(k);
    EXPECT_EQ(s_liveMaterials, 0);
}

TEST_F(Materials, TexturesAreReferenced) {
    Texture* t = ListedTexture("brick");
    Material* m = MaterialCreate();
    // The count goes from the creator's 1 to 2 because the material takes its own reference.
    MaterialSetTexture(m, t);
    EXPECT_EQ(t->refCount, 2);
    MaterialSetTexture(m, t); // its own texture: no change
    EXPECT_EQ(t->refCount, 2);
    m->color = RGBA{9, 8, 7, 6};
    m->surfaceProps.diffuse = 0.5f;
    // A clone shares the texture and takes one more reference to it, but starts with a reference
    // count of its own.
    Material* c = MaterialClone(m);
    EXPECT_EQ(t->refCount, 3);
    EXPECT_EQ(c->texture, t);
    EXPECT_EQ(c->color.blue, 7);
    EXPECT_FLOAT_EQ(c->surfaceProps.diffuse, 0.5f);
    EXPECT_EQ(c->refCount, 1);
    MaterialSetTexture(c, nullptr);
    EXPECT_EQ(t->refCount, 2);
    MaterialDestroy(c);
    MaterialDestroy(m);
    EXPECT_EQ(t->refCount, 1);
}

// Marked watched, a material's and a geometry's changes raise the engine's
// count of watched changes; unmarked, or set to what they have, they do not.
TEST_F(Materials, WatchedMaterialsAndGeometriesCountTheirChanges) {
    Texture* t = ListedTexture("brick");
    Material* m = MaterialCreate();
    Material* other = MaterialCreate();
    Geometry* g = GeometryCreate(3, 1, GEOMETRY_HAS_POSITIONS);
    ASSERT_NE(g, nullptr);
    GeometryUnlock(g);
    // Cases run in this order on the same objects, and some rely on an earlier one: "same texture"
    // sets again what "texture" has just set.
    const struct {
        const char* name;
        bool counts; // when watched
        void (*change)(Material*, Material*, Geometry*, Texture*);
    } cases[] = {
        {"texture", true,
         [](Material* m, Material*, Geometry*, Texture* t) { MaterialSetTexture(m, t); }},
        {"same texture", false,
         [](Material* m, Material*, Geometry*, Texture*) { MaterialSetTexture(m, m->texture); }},
        {"colour", true,
         [](Material* m, Material*, Geometry*, Texture*) {
             // Adding 1 to green makes a real change in both passes: 255 wraps to 0 in the first,
             // and 0 becomes 1 in the second.
             MaterialSetColor(m, {m->color.red, uint8_t(m->color.green + 1), 2, 255});
         }},
        {"same colour", false,
         [](Material* m, Material*, Geometry*, Texture*) { MaterialSetColor(m, m->color); }},
        {"surface", true,
         [](Material* m, Material*, Geometry*, Texture*) {
             MaterialSetSurfaceProperties(m, {0.5f, m->surfaceProps.specular + 0.25f, 0.5f});
         }},
        {"written", true,
         [](Material*, Material*, Geometry* g, Texture*) {
             GeometryLock(g, GEOMETRY_LOCK_POSITIONS);
             GeometryUnlock(g);
         }},
        {"unlocked unlocked", false,
         [](Material*, Material*, Geometry* g, Texture*) { GeometryUnlock(g); }},
        {"triangle material", true,
         [](Material*, Material* other, Geometry* g, Texture*) {
             // In the watched pass the triangle already has this material from the unwatched pass,
             // and the call must still count.
             GeometrySetTriangleMaterial(g, &g->triangles[0], other);
         }},
        {"morph targets", true,
         [](Material*, Material*, Geometry* g, Texture*) { GeometryAddMorphTargets(g, 1); }},
    };
    // The unwatched pass comes first and must leave the counter alone in every case; the watched
    // pass must move it just where counts is true.
    for (const bool watched : {false, true}) {
        m->watched = g->watched = watched ? 1 : 0;
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + (watched ? " watched" : ""));
            const uint32_t before = EngineWatchedChanges();
            c.change(m, other, g, t);
            EXPECT_EQ(EngineWatchedChanges() != before, watched && c.counts);
        }
        // Clears the texture so that the "texture" case is a real change again in the next pass.
        MaterialSetTexture(m, nullptr);
    }
    GeometryDestroy(g);
    MaterialDestroy(other);
    MaterialDestroy(m);
    TextureDestroy(t);
}

TEST_F(Materials, ListsShareEntriesAndGrowByTwenty) {
    MaterialList l;
    MaterialListInitialize(&l);
    Material* m = MaterialCreate();
    // The first 20 entries fill one block and the 21st adds another, giving a capacity of 40. Each
    // entry holds its own reference, so m ends at 1 + 21 = 22.
    for (int32_t i = 0; i < 21; ++i) EXPECT_EQ(MaterialListAppendMaterial(&l, m), i);
    EXPECT_EQ(l.capacity, 40);
    EXPECT_EQ(m->refCount, 22);
    // With 21 equal entries the answer is the last one, index 20, not the first.
    EXPECT_EQ(MaterialListFindMaterialIndex(&l, m), 20);
    Material* other = MaterialCreate();
    EXPECT_EQ(MaterialListFindMaterialIndex(&l, other), -1);
    MaterialListDeinitialize(&l);
    EXPECT_EQ(l.materials, nullptr);
    EXPECT_EQ(l.count, 0);
    EXPECT_EQ(m->refCount, 1);
    MaterialDestroy(m);
    MaterialDestroy(other);
}

TEST_F(Materials, SharedEntriesAreWrittenOnce) {
    Material* m1 = MaterialCreate();
    Material* m2 = MaterialCreate();
    m2->color.green = 0;
    MaterialList l;
    MaterialListInitialize(&l);
    // Entries 0, 2 and 3 are the same material.
    for (Material* m : {m1, m2, m1, m1}) MaterialListAppendMaterial(&l, m);
    std::vector<uint8_t> bytes = WriteList(&l);
    // Struct: count, then the index words.
    ASSERT_EQ(ReadU32LE(&bytes[16]), 20u);
    // A word of -1 means the entry has a material chunk of its own; otherwise the word is the
    // index of an earlier entry to share. Entry 2 points to 0, and entry 3 points to 2, the
    // nearest earlier match, not to 0. The length of 20 is the count plus four words.
    const int32_t words[] = {4, -1, -1, 0, 2};
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(static_cast<int32_t>(ReadU32LE(&bytes[24 + 4 * i])), words[i]);
    int chunks = 0;
    // Starts after the struct, at 24 + 20 = 44, and steps by words. The length test keeps a data
    // word that happens to equal CHUNK_MATERIAL from being counted, as a material chunk holds at
    // least 12 + 28 + 12 = 52 bytes.
    for (size_t i = 44; i + 4 <= bytes.size(); i += 4)
        if (ReadU32LE(&bytes[i]) == CHUNK_MATERIAL && ReadU32LE(&bytes[i + 4]) > 28) ++chunks;
    EXPECT_EQ(chunks, 2);

    // Passed in without MaterialListInitialize, so the read has to set the list up itself.
    MaterialList back;
    ASSERT_EQ(ReadList(bytes, &back), &back);
    ASSERT_EQ(back.count, 4);
    // A list that was read is allocated to its exact count, so the next append must grow it by 20,
    // from 4 to 24.
    EXPECT_EQ(back.capacity, 4);
    EXPECT_EQ(back.materials[0], back.materials[2]);
    EXPECT_EQ(back.materials[0], back.materials[3]);
    EXPECT_NE(back.materials[0], back.materials[1]);
    EXPECT_EQ(back.materials[0]->refCount, 3);
    EXPECT_EQ(back.materials[1]->refCount, 1);
    EXPECT_EQ(back.materials[1]->color.green, 0);
    EXPECT_EQ(WriteList(&back), bytes);
    EXPECT_EQ(MaterialListAppendMaterial(&back, m2), 4);
    EXPECT_EQ(back.capacity, 24);
    MaterialListDeinitialize(&back);
    MaterialListDeinitialize(&l);
    MaterialDestroy(m1);
    MaterialDestroy(m2);
}

TEST_F(Materials, ChunkRoundTripWithTexture) {
    Texture* t = ListedTexture("rock");
    Material* m = MaterialCreate();
    MaterialSetTexture(m, t);
    m->color = RGBA{10, 20, 30, 40};
    m->surfaceProps = SurfaceProperties{0.25f, 0.5f, 0.75f};
    std::vector<uint8_t> bytes = Write(m);
    // The content is a struct header and 28 bytes, then the texture chunk with its header, then
    // the 12-byte header of an empty extension.
    EXPECT_EQ(ReadU32LE(&bytes[4]), 12u + 28 + 12 + TextureStreamGetSize(t) + 12);
    EXPECT_EQ(ReadU32LE(&bytes[36]), 1u); // textured
    Material* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    // The texture is found again by name rather than created anew, so its three references are the
    // creator's, m's and back's.
    EXPECT_EQ(back->texture, t);
    EXPECT_EQ(t->refCount, 3);
    EXPECT_EQ(back->color.alpha, 40);
    EXPECT_FLOAT_EQ(back->surfaceProps.specular, 0.5f);
    EXPECT_EQ(Write(back), bytes);
    MaterialDestroy(back);
    MaterialDestroy(m);
    EXPECT_EQ(t->refCount, 1);
}

TEST_F(Materials, MissingTextureLeavesTheMaterialUntextured) {
    Texture* t = ListedTexture("nowhere");
    Material* a = MaterialCreate();
    Material* b = MaterialCreate();
    MaterialSetTexture(a, t);
    b->color.red = 5;
    MaterialList l;
    MaterialListInitialize(&l);
    MaterialListAppendMaterial(&l, a);
    MaterialListAppendMaterial(&l, b);
    std::vector<uint8_t> bytes = WriteList(&l);
    // The list and both materials have to let go first; otherwise TextureDestroy would not drop
    // the last reference and the texture could still be found by name.
    MaterialListDeinitialize(&l);
    MaterialDestroy(a);
    MaterialDestroy(b);
    TextureDestroy(t); // gone from the dictionary, and there is no picture file
    EXPECT_EQ(s_liveTextures, 0);

    MaterialList back;
    ASSERT_EQ(ReadList(bytes, &back), &back);
    // The missing texture is reported as an error, yet the list read itself succeeds.
    EXPECT_EQ(TakeError(), CoreError(ERR_TEXTURE_NOT_FOUND));
    ASSERT_EQ(back.count, 2);
    EXPECT_EQ(back.materials[0]->texture, nullptr);
    EXPECT_EQ(back.materials[1]->color.red, 5); // reading went on past the texture
    MaterialListDeinitialize(&back);
}

TEST_F(Materials, ShortStructsLeaveTheRestZero) {
    Material* m = MaterialCreate();
    std::vector<uint8_t> bytes = Write(m);
    MaterialDestroy(m);
    // Cut the struct to 16 bytes.
    std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + 40);
    cut.insert(cut.end(), bytes.begin() + 52, bytes.end());
    // Both lengths must shrink with the data, or the reader would look for the extension in the
    // wrong place.
    WriteU32LE(&cut[4], ReadU32LE(&cut[4]) - 12);
    WriteU32LE(&cut[16], 16);
    Material* back = Read(cut);
    ASSERT_NE(back, nullptr);
    // Fields absent from a short struct read as 0, not as the creation default of 1.0.
    EXPECT_FLOAT_EQ(back->surfaceProps.ambient, 0.0f);
    EXPECT_FLOAT_EQ(back->surfaceProps.diffuse, 0.0f);
    EXPECT_EQ(back->color.green, 255);
    MaterialDestroy(back);
}

TEST_F(Materials, MalformedListsAreRefusedWithoutLeaks) {
    Material* m1 = MaterialCreate();
    Material* m2 = MaterialCreate();
    MaterialList l;
    MaterialListInitialize(&l);
    for (Material* m : {m1, m2, m1}) MaterialListAppendMaterial(&l, m);
    // The struct data starts at 24 with the count 3, followed by the index words -1, -1 and 0 at
    // offsets 28, 32 and 36.
    const std::vector<uint8_t> good = WriteList(&l);
    MaterialListDeinitialize(&l);
    MaterialDestroy(m1);
    MaterialDestroy(m2);
    // An index word may name only an earlier entry, so entry 2 naming 2 or 5 is refused. The count
    // 0x40000000 is chosen so that four bytes per entry comes to 2^32, which wraps to 0 in 32 bits
    // and would slip past a size check done in that width.
    struct Case {
        const char* name;
        size_t offset;
        uint32_t value;
    } cases[] = {
        {"index word naming itself", 24 + 12, 2},
        {"index word naming a later entry", 24 + 12, 5},
        {"negative count", 24, 0xFFFFFFFF},
        {"count past the struct", 24, 0x40000000},
        {"third material chunk missing", 24 + 8, 0xFFFFFFFF},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<uint8_t> bad(good);
        WriteU32LE(&bad[c.offset], c.value);
        // With entry 2 also set to -1, the list claims three material chunks while the data holds
        // two.
        if (c.offset == 32) WriteU32LE(&bad[36], 0xFFFFFFFF); // third entry its own too
        MaterialList back{};
        EXPECT_EQ(ReadList(bad, &back), nullptr);
        EXPECT_EQ(back.materials, nullptr);
        // The materials read before the failure must be released too.
        EXPECT_EQ(s_liveMaterials, 0);
    }
    // The first cut falls inside the index words. The second loses the last extension header and
    // the final 8 bytes of the second material's struct, after the first material has already been
    // read.
    for (size_t cut : {size_t(30), good.size() - 20}) {
        std::vector<uint8_t> shortBytes(good.begin(), good.begin() + static_cast<long>(cut));
        MaterialList back{};
        EXPECT_EQ(ReadList(shortBytes, &back), nullptr);
        EXPECT_EQ(s_liveMaterials, 0);
    }
}

// The pipeline-owner record read from an extension hands the material to
// the owning plugin's rights callback.
constexpr uint32_t kOwnerPlugin = 0x7720;
uint32_t s_rightsExtra = 0;
// Leaves the plugin id and extra word in the pending record; the material read then looks up that
// plugin's rights callback and passes it the extra word.
Stream* ReadOwner(Stream* s, int32_t, void*, int32_t, int32_t) {
    uint32_t words[2];
    if (!StreamReadInt32s(s, words, 8)) return nullptr;
    *MaterialGetPendingPipelineOwner() = MaterialPipelineOwner{words[0], words[1]};
    return s;
}
// Writes the same owner for any material, whatever its state. The 8 bytes must agree with
// OwnerSize, because the sizes go into the chunk headers ahead of the data.
Stream* WriteOwner(Stream* s, int32_t, const void*, int32_t, int32_t) {
    const uint32_t words[2] = {kOwnerPlugin, 77};
    return StreamWriteInt32s(s, words, 8);
}
int32_t OwnerSize(const void*, int32_t, int32_t) { return 8; }
// Turning red to 1 leaves a mark on the material, which proves that the callback was given the
// object being read.
bool Rights(void* object, int32_t, int32_t, uint32_t extra) {
    static_cast<Material*>(object)->color.red = 1;
    s_rightsExtra = extra;
    return true;
}

// Replaces the base SetUp rather than calling it, because its plugins and callbacks must be
// registered before EngineOpen.
class MaterialOwners : public Materials {
protected:
    void SetUp() override {
        FakeDriver::Install();
        ASSERT_TRUE(EngineInit(nullptr, 0, 0));
        ASSERT_GE(EngineRegisterPlugin(sizeof(FreeList*), ENGINE_MODULE_MATERIAL,
                                       MaterialModuleOpen, MaterialModuleClose),
                  0);
        ASSERT_GE(MaterialRegisterPlugin(0, PLUGIN_PIPELINE_OWNER, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(
            MaterialSetStreamCallbacks(PLUGIN_PIPELINE_OWNER, ReadOwner, WriteOwner, OwnerSize), 0);
        ASSERT_GE(MaterialRegisterPlugin(0, kOwnerPlugin, nullptr, nullptr, nullptr), 0);
        ASSERT_GE(MaterialSetStreamRightsCallback(kOwnerPlugin, Rights), 0);
        EngineOpenParams params{nullptr};
        ASSERT_TRUE(EngineOpen(&params));
        ASSERT_TRUE(EngineStart());
    }
};

TEST_F(MaterialOwners, RightsCallbackGetsTheExtraWord) {
    Material* m = MaterialCreate();
    std::vector<uint8_t> bytes = Write(m);
    MaterialDestroy(m);
    s_rightsExtra = 0;
    Material* back = Read(bytes);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(s_rightsExtra, 77u);
    EXPECT_EQ(back->color.red, 1);
    // The pending record is cleared after use, so an owner cannot carry over to the next material
    // read.
    EXPECT_EQ(MaterialGetPendingPipelineOwner()->pluginId, 0u);
    MaterialDestroy(back);
}

} // namespace
