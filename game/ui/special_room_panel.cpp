/*
 * Shows a mall room by cloning its clump into the panel's own preview scene, laying floor pieces
 * under it and turning both together. Open first drops what an earlier Open left, then clones the
 * room, measures it, places the camera and lays the floor. The centre found there is also the
 * pivot that Update turns everything about. ClearPreview frees the clone and the pieces, and Open,
 * the close button and the destructor all go through it. The room itself belongs to the mall and
 * is just pointed to, while DrawInfo reads its figures afresh at each draw.
 */
#include "game/ui/special_room_panel.h"

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/framework/button.h"
#include "app/framework/font.h"
#include "app/framework/picture.h"
#include "app/framework/scene.h"
#include "app/framework/translucency.h"
#include "engine/src/camera.h"
#include "engine/src/frame.h"
#include "engine/src/raster.h"
#include "engine/world/baclump.h"
#include "engine/world/geometry.h"
#include "engine/world/material.h"
#include "engine/world/worldobj.h"
#include "game/mall/mallobject.h"
#include "game/mall/vorngame.h"
#include "game/ui/member_panels.h"
#include "game/ui/shop_panel.h"

namespace {

constexpr const char* kPicture = "./data/images/panels/special/spec.png";
constexpr const char* kFloorPiece = "./data/models/objects/floor_p.dff";
// Starting value for the search for the largest radius: any distance measured is above it, and a
// result that is still negative tells Open that nothing was measured.
constexpr float kLowest = -3.4028235e38f;
// The tangent of 30 degrees. Dividing the radius by it gives the camera's distance: a radius of 3
// puts it about 5.2 back.
constexpr float kTan30 = 0.57735026919f;
constexpr float kPieceSpacing = 4.0f;

const ButtonSpec kButtons[] = {{SpecialRoomPanel::CloseButton, 97, 0}};

// The panel keeps to the lower right corner: a 1024 by 768 screen gives x 556 and y 498, and
// without a game 800 by 600 gives 332 and 330.
float PanelX(const VornGame* game) {
    return static_cast<float>(game ? game->screenWidth : 800) - 468;
}
float PanelY(const VornGame* game) {
    return static_cast<float>(game ? game->screenHeight : 600) - 270;
}

Atomic* RestoreRenderCallback(Atomic* atomic, void*) {
    AtomicSetRenderCallback(atomic, nullptr);
    return atomic;
}

// Carries the sum through the walk over the atomics. A count of zero means the clump had no usable
// "room" part, so the average must not be taken.
struct CentreSum {
    Vector3 sum{0, 0, 0};
    int32_t count = 0;
};

// Adds the world-space centre of each rendered "room" part.
Atomic* SumRoomCentres(Atomic* atomic, void* data) {
    auto* sum = static_cast<CentreSum*>(data);
    const char* role = FrameUserDataName(atomic);
    if (!role || std::strcmp(role, "room") != 0) return atomic;
    // The geometry is tested for null before its morph targets are read, and a part without any
    // has no vertices to take a centre from.
    if (!(atomic->object.object.flags & ATOMIC_RENDER) || !AtomicGetGeometry(atomic) ||
        AtomicGetGeometry(atomic)->morphTargetCount <= 0)
        return atomic;
    AccumulateAtomicCentre(atomic, &sum->sum);
    ++sum->count;
    return atomic;
}

} // namespace

SpecialRoomPanel::SpecialRoomPanel(VornGame* owner_)
    : PreviewPanel(owner_, kPicture, PanelX(owner_), PanelY(owner_), kButtons, 1, 1, 0),
      game(owner_) {
    // The base constructor has already set x, so the view follows the panel sideways: x 556 gives
    // a left edge of 591. Its top stays at 50 whatever the screen height.
    const Rect viewport{static_cast<int32_t>(x) + 35, 50, 175, 175};
    CreateView(&viewport);
}

// The preview goes first, because the clone and the floor pieces still stand in the world of the
// view's scene.
SpecialRoomPanel::~SpecialRoomPanel() {
    ClearPreview();
    DestroyView();
}

bool SpecialRoomPanel::Loaded() const { return PictureLoaded(background) && width > 0; }

bool SpecialRoomPanel::Hovered() const { return visible && background && background->hovered; }

void SpecialRoomPanel::ClearPreview() {
    visible = 0;
    room = nullptr;
    if (roomPreview) {
        // The clone leaves its world and the translucency sorter before it is destroyed, so that
        // neither is left holding a freed clump.
        if (World* world = ClumpGetWorld(roomPreview)) WorldRemoveClump(world, roomPreview);
        TranslucencySorter::ReleaseClump(roomPreview);
        ClumpDestroy(roomPreview);
        roomPreview = nullptr;
    }
    for (uint32_t i = 0; i < floorPieces.count; ++i) delete floorPieces.blocks[i];
    delete[] floorPieces.blocks;
    // Emptying the array brings the count to zero, so Update's loop does nothing, and the null
    // pointer tells Open that there is nothing to drop.
    floorPieces = BlockArray{};
}

void SpecialRoomPanel::CloseButton(Button* button) {
    if (auto* panel = button ? dynamic_cast<SpecialRoomPanel*>(button->parent) : nullptr)
        panel->ClearPreview();
}

void SpecialRoomPanel::Open(MallObject* shown) {
    if (roomPreview || floorPieces.blocks) ClearPreview();
    // Set after ClearPreview, which hides the panel. If the room has no clump or the scene no
    // world, the panel still opens with its texts but without a model.
    visible = 1;
    room = shown;
    World* world = previewScene ? previewScene->world : nullptr;
    if (!room || !room->clump || !world) return;
    // A clone is used because its frame is moved and turned below, which must not happen to the
    // room standing in the mall.
    roomPreview = ClumpClone(room->clump);
    if (!roomPreview) return;
    ClumpForAllAtomics(roomPreview, RestoreRenderCallback, nullptr);
    if (World* in = ClumpGetWorld(roomPreview)) WorldRemoveClump(in, roomPreview);
    WorldAddClump(world, roomPreview);
    if (Frame* frame = ClumpGetFrame(roomPreview)) {
        Matrix* m = FrameGetMatrix(frame);
        // Just the position is reset; the room keeps the way it faces. The matrix is written
        // directly, so its flags and the frame's dirty mark have to be brought up to date by hand.
        m->position = {0, 0, 0};
        MatrixUpdateFlags(m, nullptr);
        FrameMarkDirty(frame);
    }

    CentreSum sum;
    ClumpForAllAtomics(roomPreview, SumRoomCentres, &sum);
    // A plain average of the part centres, each counting the same: two parts centred at x 2 and x
    // 6 give 4. Without parts the origin serves.
    centre = sum.count > 0 ? Vector3{sum.sum.x / static_cast<float>(sum.count),
                                     sum.sum.y / static_cast<float>(sum.count),
                                     sum.sum.z / static_cast<float>(sum.count)}
                           : Vector3{0, 0, 0};
    Sphere reach{centre, kLowest};
    ClumpForAllAtomics(roomPreview, AtomicBoundingRadiusCallback, &reach);
    // Nothing rendered: a radius of one.
    radius = reach.radius > 0 ? reach.radius : 1.0f;

    // The camera is turned about y, raised 0.9 of the radius over the centre, moved back along its
    // own view direction and then tilted at the centre. The direction is read after the turn,
    // since the move depends on it. For a radius of 3 it stands 2.7 up and 5.2 back, looking down
    // at about 27 degrees.
    if (Frame* frame = previewCamera ? CameraGetFrame(previewCamera) : nullptr) {
        const Vector3 yAxis{0, 1, 0}, above{centre.x, radius * 0.9f + centre.y, centre.z};
        FrameSetIdentity(frame);
        FrameRotate(frame, &yAxis, 180, COMBINE_REPLACE);
        FrameTranslate(frame, &above, COMBINE_POSTCONCAT);
        const Vector3 at = FrameGetWorldMatrix(frame)->at;
        const float back = -(radius / kTan30);
        const Vector3 move{at.x * back, at.y * back, at.z * back};
        FrameTranslate(frame, &move, COMBINE_POSTCONCAT);
        LookAt(&centre);
    }
    LayFloorPieces();
}

// Needs a room, which Open has checked. A footprint of width 3 and depth 2 makes six pieces; a
// zero side makes none.
void SpecialRoomPanel::LayFloorPieces() {
    World* world = previewScene ? previewScene->world : nullptr;
    const uint32_t count = static_cast<uint32_t>(room->width) * room->depth;
    if (!world || count == 0) return;
    floorPieces.blocks = new MallBlock*[count]();
    floorPieces.count = count;
    Texture* floor = room->floorMaterial ? room->floorMaterial->texture : nullptr;
    uint32_t k = 0;
    // Footprint rows run along x, their cells along -z, from the first floor cell.
    for (int32_t r = 0; r < room->width; ++r) {
        for (int32_t c = 0; c < room->depth; ++c) {
            // The room's origin offset is taken off because the clone stands at the scene's
            // origin. Row 1, cell 2 lies at x 4 and z -8 before that offset.
            Vector3 at{kPieceSpacing * static_cast<float>(r) - room->originOffset[0], 0,
                       -kPieceSpacing * static_cast<float>(c) - room->originOffset[2]};
            auto* piece = new MallBlock(game, kFloorPiece, nullptr, world, &at);
            piece->AddToWorld();
            floorPieces.blocks[k++] = piece;
            Atomic* first = piece->GetFirstAtomic();
            Geometry* g = first ? AtomicGetGeometry(first) : nullptr;
            // A room without a floor texture leaves the piece with the material it was loaded
            // with.
            if (floor && g && g->materials.count > 0 && g->materials.materials[0])
                MaterialSetTexture(g->materials.materials[0], floor);
        }
    }
}

void SpecialRoomPanel::Update() {
    if (visible && game) {
        const float degrees = game->frameTime * 10.0f;
        const Vector3 yAxis{0, 1, 0}, away{-centre.x, -centre.y, -centre.z};
        // Moving the centre to the origin, turning and moving back makes the room spin in place; a
        // turn alone would swing it round the origin. At ten degrees per unit of frame time a full
        // turn takes 36 units.
        if (Frame* frame = roomPreview ? ClumpGetFrame(roomPreview) : nullptr) {
            FrameTranslate(frame, &away, COMBINE_POSTCONCAT);
            FrameRotate(frame, &yAxis, degrees, COMBINE_POSTCONCAT);
            FrameTranslate(frame, &centre, COMBINE_POSTCONCAT);
        }
        // The pieces get the same three steps with the same angle, or the floor would drift away
        // from the room.
        for (uint32_t i = 0; i < floorPieces.count; ++i) {
            MallBlock* piece = floorPieces.blocks[i];
            if (!piece) continue;
            piece->Translate(&away, COMBINE_POSTCONCAT);
            piece->Rotate(&yAxis, degrees, COMBINE_POSTCONCAT);
            piece->Translate(&centre, COMBINE_POSTCONCAT);
        }
    }
    PreviewPanel::Update();
}

void SpecialRoomPanel::DrawInfo() {
    if (!room) return;
    Font* font = MainPanelFont(game);
    if (font) {
        const uint16_t visits[3] = {room->visitsMonth, room->visitsYear, room->visitsTotal};
        // Month, year and total stand 54 apart, at 319, 373 and 427 from the panel's left edge.
        for (int k = 0; k < 3; ++k)
            DrawNarrowText(font, std::to_string(visits[k]).c_str(),
                           x + 319 + 54.0f * static_cast<float>(k), y + 155, 1);
        if (room->displayName)
            font->DrawText(room->displayName, x + 42, y + 245, 0, 0, 0, 0, nullptr);
    }
    DrawIcon();
    if (font) {
        // The room's creation year is counted from the game's base year, so the two are added for
        // display.
        const std::string date =
            MonthYearText(room->creationMonth, room->creationYear + (game ? game->baseYear : 0));
        DrawNarrowText(font, date.c_str(), x + 380, y + 235, 1);
    }
}

void SpecialRoomPanel::DrawIcon() {
    if (!room || !room->name || !game) return;
    auto* type = dynamic_cast<MallBlock*>(game->FindSpecialType(room->name));
    Picture* icon = type ? type->icon : nullptr;
    if (!icon) return;
    // The icon belongs to the room's type, not to this panel, so its position is borrowed for one
    // draw and then put back.
    const float oldX = icon->x, oldY = icon->y;
    icon->x = x + 208;
    icon->y = y + 185;
    icon->Draw(owner ? owner->ScreenCamera() : nullptr, 0, 0);
    icon->x = oldX;
    icon->y = oldY;
}
