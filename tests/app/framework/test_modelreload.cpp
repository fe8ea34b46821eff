// A model's textures read again from its "textures" or "low" folder, on the
// offscreen device (rasters need a real driver).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "app/framework/clumputil.h"
#include "app/framework/gamebase.h"
#include "app/framework/labelledpicture.h"
#include "app/framework/modelobject.h"
#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/image.h"
#include "engine/tool/bmp/bmp.h"
#include "tests/app/framework/model_settings.h"
#include "tests/engine/world/pipe/p2/d3d8/pipe_fixture.h"

namespace {

// Supplies no scene, as these models are never added to a world, and hands out whichever registry
// of animated textures the test has set.
class Game final : public GameBase {
public:
    float ModelTimeScale() const override { return 1.0f; }
    int32_t CalendarMonths() const override { return 0; }
    Scene* ModelScene() const override { return nullptr; }
    ObjectList* AnimatedTextureRegistry() const override { return registry; }
    ObjectList* registry = nullptr;
};

// A 4x4 32-bit BMP of one grey level.
void WriteBmp(const std::filesystem::path& path, uint8_t level) {
    Image* image = ImageCreate(4, 4, 32);
    ASSERT_NE(ImageAllocatePixels(image), nullptr);
    // Sets every byte of the four rows, so all channels, alpha included, hold the same level.
    std::memset(image->pixels, level, static_cast<size_t>(image->stride) * 4);
    ASSERT_NE(BmpWriteImage(image, path.c_str()), nullptr);
    ImageDestroy(image);
}

// Adds model files to the pipe fixture, on whose device real rasters can be created.
class Reload : public PipeTest {
protected:
    // User data and clump owner support are the two plugins these models need beyond the fixture's
    // own.
    bool AttachPlugins() override { return UserDataPluginAttach() && RegisterClumpOwnerPlugin(); }

    // A model file of `atomics` quads, each with its own material, textured
    // with `texture` when given.
    void WriteModel(const std::string& file, int atomics, const char* texture) {
        Clump* clump = ClumpCreate();
        ClumpSetFrame(clump, FrameCreate());
        for (int i = 0; i < atomics; ++i) {
            Material* m = Colour(255, 255, 255);
            if (texture) {
                // The raster only makes the texture complete while the model is written; what
                // counts for the loaded model is the texture's name.
                Texture* t =
                    TextureCreate(RasterCreate(2, 2, 32, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888));
                TextureSetName(t, texture);
                MaterialSetTexture(m, t);
                // The material now holds the texture, so the reference from TextureCreate is
                // dropped. The material and the geometry are released in the same way below.
                TextureDestroy(t);
            }
            Geometry* g = Quad(5, 1, GEOMETRY_HAS_POSITIONS | GEOMETRY_ONE_TEXCOORD_SET, m);
            MaterialDestroy(m);
            Atomic* a = AtomicCreate();
            // All atomics share the clump's single frame, since these tests never look at
            // positions.
            AtomicSetFrame(a, ClumpGetFrame(clump));
            AtomicSetGeometry(a, g, 0);
            GeometryDestroy(g);
            ClumpAddAtomic(clump, a);
        }
        Stream* out = StreamOpen(STREAM_TYPE_FILENAME, STREAM_ACCESS_WRITE, file.c_str());
        ASSERT_NE(out, nullptr);
        ASSERT_NE(ClumpStreamWrite(clump, out), nullptr);
        StreamClose(out, nullptr);
        ClumpDestroy(clump);
    }

    // A texture `name` with a 2x2 raster on the single material of `atomic`.
    static Texture* Dress(Atomic* atomic, const char* name) {
        Texture* t =
            TextureCreate(RasterCreate(2, 2, 32, RASTER_TYPE_TEXTURE | RASTER_FORMAT_8888));
        TextureSetName(t, name);
        // The returned texture stays valid for as long as the material keeps it, so callers must
        // not use it after the model is gone.
        MaterialSetTexture(AtomicGetGeometry(atomic)->materials.materials[0], t);
        TextureDestroy(t); // the material holds it
        return t;
    }
};

TEST_F(Reload, TexturesComeFromTheChosenFolderOrStay) {
    // The writer is needed as well as the reader, because the test makes its own pictures before
    // the model loads them.
    ASSERT_TRUE(ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage));
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("reload_" + std::to_string(getpid()));
    // Only "textures" is created. The absence of a "low" folder is what the first reload below
    // relies on.
    std::filesystem::create_directories(dir / "models/textures");
    const std::string file = (dir / "models/shop.dff").string();

    // Two atomics, each with its own material.
    WriteModel(file, 2, nullptr);

    ModelSettings settings;
    Game game;
    game.settings = &settings;
    {
        // The inner block destroys the model before its folder is removed.
        ModelObject model(&game, file.c_str());
        ASSERT_NE(model.clump, nullptr);
        Texture* sign = Dress(model.GetFirstAtomic(), "sign");
        Texture* door = Dress(model.GetLastAtomic(), "door");
        ASSERT_NE(sign->raster, nullptr);
        // Kept for comparing addresses only; once the sign has been reloaded the old raster must
        // not be used.
        Raster* signBefore = sign->raster;
        Raster* doorBefore = door->raster;

        // A palettised 4x3 picture for "sign" alone, in the high folder.
        Image* image = ImageCreate(4, 3, 8);
        ASSERT_NE(image, nullptr);
        ASSERT_NE(ImageAllocatePixels(image), nullptr);
        // The palette has 256 entries of 4 bytes, all set to white, and every pixel uses entry 0.
        std::memset(image->palette, 255, 4 * 256);
        std::memset(image->pixels, 0, static_cast<size_t>(image->stride) * 3);
        ASSERT_NE(BmpWriteImage(image, (dir / "models/textures/sign.bmp").c_str()), nullptr);
        ImageDestroy(image);

        // The argument picks the folder: 0 reads from "low" and 1 from "textures".
        model.ReloadTextures(0); // no "low" folder: nothing changes
        EXPECT_EQ(sign->raster, signBefore);
        EXPECT_EQ(door->raster, doorBefore);

        model.ReloadTextures(1);
        // The texture object stays and only its raster is exchanged, so materials that point to
        // the texture need no change.
        ASSERT_NE(sign->raster, signBefore);
        // The 2 x 2 raster takes on the size of the 4 x 3 picture, and the 8-bit palettised pixels
        // arrive as 32-bit ones.
        EXPECT_EQ(sign->raster->width, 4);
        EXPECT_EQ(sign->raster->height, 3);
        EXPECT_EQ(sign->raster->depth, 32);
        EXPECT_EQ(door->raster, doorBefore); // its picture is missing
    }
    std::filesystem::remove_all(dir);
}

// Follows one animation through loading, sharing, running and the deletion of its owner before the
// model that shares it.
TEST_F(Reload, AnimTexturesAreSharedRegisteredAndRestored) {
    ASSERT_TRUE(ImageRegisterFileFormat("bmp", BmpReadImage, BmpWriteImage));
    const std::filesystem::path dir =
        std::filesystem::path(::testing::TempDir()) / ("anim_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir / "models/shop/textures");
    std::filesystem::create_directories(dir / "models/shop/ani");
    // A still picture with the texture's own name. It gives the later ReloadTextures something it
    // could load by mistake over the running animation.
    WriteBmp(dir / "models/shop/textures/shopANIM01.bmp", 10);
    for (int i = 0; i < 2; ++i)
        WriteBmp(dir / ("models/shop/ani/shopANIM0" + std::to_string(i) + ".bmp"),
                 static_cast<uint8_t>(100 + i));
    // The settings file carries the texture's name without its number: shopANIM for shopANIM01.
    // The frames are numbered from 00.
    FILE* ini = std::fopen((dir / "models/shop/ani/shopANIM.ini").c_str(), "w");
    ASSERT_NE(ini, nullptr);
    std::fputs("[ANI]\nframes=2\ndelay=50\n", ini);
    std::fclose(ini);

    const std::string file = (dir / "models/shop/shop.dff").string();
    WriteModel(file, 1, "shopANIM01");

    ModelSettings settings;
    Game game;
    game.settings = &settings;
    // Declared outside the models, because an animation leaves the registry when its owner is
    // deleted.
    ObjectList registry;
    // Set before the first model is built, since animations register while the model loads.
    game.registry = &registry;
    auto* first = new ModelObject(&game, file.c_str());
    ASSERT_NE(first->clump, nullptr);
    ASSERT_EQ(first->animatedTextures->count, 1);
    auto* source = static_cast<AnimatedTexture*>(first->animatedTextures->head);
    // The first model to load the animation owns its frames, and only that one is registered.
    EXPECT_EQ(source->shared, 0);
    EXPECT_EQ(source->frameCount, 2);
    EXPECT_EQ(registry.count, 1);

    // A second model with the same texture shares the frames, unregistered.
    auto* second = new ModelObject(&game, file.c_str());
    ASSERT_EQ(second->animatedTextures->count, 1);
    auto* copy = static_cast<AnimatedTexture*>(second->animatedTextures->head);
    EXPECT_EQ(copy->shared, 1);
    // Same address, so the frames are not loaded a second time.
    EXPECT_EQ(copy->frames, source->frames);
    EXPECT_EQ(registry.count, 1);

    // Running, then reloading textures leaves the animation's raster alone.
    Texture* texture = source->texture;
    // An extra reference keeps the texture alive after its model is deleted, so that its raster
    // can still be checked. TextureDestroy at the end gives it back.
    ++texture->refCount;
    Raster* before = source->initialRaster;
    // No game loop runs here, so the elapsed time is set by hand. With delay=50 in the settings
    // file, 0.06 is enough for the texture to leave its initial raster.
    game.frameTime = 0.06f;
    source->Update(nullptr);
    Raster* shown = texture->raster;
    ASSERT_NE(shown, before);
    first->ReloadTextures(1);
    // The folder does hold a picture for this texture, so an unchanged raster means that animated
    // textures were passed over on purpose.
    EXPECT_EQ(texture->raster, shown);

    // Destroying the owner gives the texture its raster back and unregisters it.
    delete first;
    // The raster it had before the animation ran is back, so the texture no longer shows one of
    // the owner's frames.
    EXPECT_EQ(texture->raster, before);
    EXPECT_EQ(registry.count, 0);
    // Deleted after the owner on purpose: the sharing model must go without touching the frames it
    // did not own.
    delete second;
    TextureDestroy(texture);
    std::filesystem::remove_all(dir);
}

} // namespace
