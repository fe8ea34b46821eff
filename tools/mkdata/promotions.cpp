/*
 * Turns a short list of promotions into game data: a box-built model, a PNG picture and a CSV row
 * for each. The same coloured boxes feed both the model and the picture, so a change to a set
 * shows up in both. WritePromotions walks the list, fetches the boxes by stem, adds the two files
 * to the output set and adds the finished table last.
 */
#include "tools/mkdata/promotions.h"

#include <algorithm>

#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/modelkit.h"

namespace mkdata {

namespace {

// A coloured box of a promotion's set piece, in metres; the atrium's centre
// is the origin and the floor y = 0.
struct Piece {
    // Opposite corners, with lo the smaller on each axis; SetPicture takes hi - lo as a width and
    // height.
    Vector3 lo, hi;
    Colour colour;
};

// Picks the boxes by stem. "fair" has no branch of its own: it takes the final return, as does any
// stem not tested here, so a new promotion needs a branch to get its own set.
std::vector<Piece> Set(const std::string& stem) {
    if (stem == "stage") {
        return {{{-4, 0, -2}, {4, 0.6f, 2}, {90, 60, 40, 255}},
                {{-4, 0.6f, -2.2f}, {4, 4.5f, -1.9f}, {150, 30, 50, 255}},
                {{-4.6f, 0, -1}, {-3.8f, 2.4f, 0}, {30, 30, 30, 255}},
                {{3.8f, 0, -1}, {4.6f, 2.4f, 0}, {30, 30, 30, 255}},
                {{-0.2f, 0.6f, 0}, {0.2f, 2.2f, 0.4f}, {220, 200, 80, 255}}};
    }
    if (stem == "parade") {
        return {{{-1, 0, -4}, {1, 0.4f, 4}, {240, 240, 240, 255}},
                {{-2.2f, 0, -4.3f}, {-1.6f, 3.6f, -3.7f}, {230, 80, 160, 255}},
                {{1.6f, 0, -4.3f}, {2.2f, 3.6f, -3.7f}, {230, 80, 160, 255}},
                {{-2.2f, 3.6f, -4.3f}, {2.2f, 4.2f, -3.7f}, {230, 80, 160, 255}},
                {{-0.3f, 0.4f, 1}, {0.3f, 2.1f, 1.4f}, {60, 60, 200, 255}}};
    }
    // The boxes stack by height: the platform ends at y = 0.3 where the dark bars start, and the
    // red box ends at 1.3 where the blue one starts. The bars are 0.1 m wider on each side than
    // the red box, so they stick out.
    if (stem == "motorshow") {
        return {{{-3, 0, -3}, {3, 0.3f, 3}, {160, 160, 170, 255}},
                {{-1.1f, 0.5f, -2.2f}, {1.1f, 1.3f, 2.2f}, {200, 30, 30, 255}},
                {{-0.9f, 1.3f, -1}, {0.9f, 1.9f, 1.2f}, {120, 170, 210, 255}},
                {{-1.2f, 0.3f, -1.8f}, {1.2f, 0.8f, -1.2f}, {20, 20, 20, 255}},
                {{-1.2f, 0.3f, 1.2f}, {1.2f, 0.8f, 1.8f}, {20, 20, 20, 255}}};
    }
    // A winter fair: stalls round a lit fir.
    return {{{-0.3f, 0, -0.3f}, {0.3f, 1, 0.3f}, {100, 60, 30, 255}},
            {{-1.6f, 1, -1.6f}, {1.6f, 2.4f, 1.6f}, {30, 110, 50, 255}},
            {{-1, 2.4f, -1}, {1, 3.6f, 1}, {30, 120, 55, 255}},
            {{-0.3f, 3.6f, -0.3f}, {0.3f, 4.2f, 0.3f}, {250, 220, 60, 255}},
            {{-4, 0, 2}, {-2, 2, 3.5f}, {200, 40, 40, 255}},
            {{2, 0, 2}, {4, 2, 3.5f}, {240, 240, 240, 255}}};
}

// Builds one mesh from all the boxes, with one untextured material per box.
Bytes SetModel(const std::vector<Piece>& pieces) {
    Clump* clump = ClumpCreate();
    Frame* root = ChildFrame(nullptr, {0, 0, 0});
    ClumpSetFrame(clump, root);
    std::vector<Material*> palette;
    QuadMesh mesh;
    for (const Piece& p : pieces) {
        // The palette's size before the push is the index this box's material is about to get, so
        // Box has to come before push_back.
        mesh.Box(p.lo, p.hi, static_cast<uint16_t>(palette.size()));
        palette.push_back(
            TexturedMaterial(nullptr, {p.colour.r, p.colour.g, p.colour.b, p.colour.a}));
    }
    AddAtomic(clump, root, mesh.Build(palette), ATOMIC_RENDER | ATOMIC_COLLISION_TEST);
    // The materials are released only once the mesh has been built from them.
    for (Material* m : palette) MaterialDestroy(m);
    return WriteClump(clump);
}

// The set seen from the front, far pieces first, over a lit backdrop, with its name.
Canvas SetPicture(const std::vector<Piece>& pieces, const std::string& name, const Typeface& face) {
    Canvas c(kPromotionPictureWidth, kPromotionPictureHeight);
    c.VerticalGradient({40, 30, 80, 255}, {220, 170, 110, 255});
    std::vector<Piece> order = pieces;
    // Sorting by the front face (hi.z) puts the viewer on the +z side. The sort is stable, so
    // boxes with equal fronts keep their listed order, and the picture comes out the same on each
    // run.
    std::stable_sort(order.begin(), order.end(),
                     [](const Piece& a, const Piece& b) { return a.hi.z < b.hi.z; });
    // Nine pixels to the metre, with the floor at y = 50. The stage's platform, x -4..4 and 0.6 m
    // high, becomes a box 72 pixels wide from x = 20, with its top at y = 44.6.
    const float scale = 9.0f, cx = kPromotionPictureWidth / 2.0f,
                floor = kPromotionPictureHeight - 22.0f;
    for (const Piece& p : order) {
        const float x = cx + p.lo.x * scale, y = floor - p.hi.y * scale;
        c.FillRoundRect(x, y, (p.hi.x - p.lo.x) * scale, (p.hi.y - p.lo.y) * scale, 1.5f, p.colour);
    }
    // Painted after the boxes, the floor strip covers the bottom 22 rows and gives the name a
    // plain ground.
    c.FillRect(0, static_cast<int>(floor), kPromotionPictureWidth,
               kPromotionPictureHeight - static_cast<int>(floor), {60, 50, 50, 255});
    face.DrawCentred(c, name, 12, kPromotionPictureWidth / 2, kPromotionPictureHeight - 7,
                     {250, 240, 220, 255});
    return c;
}

} // namespace

// The stem is both the key for Set and the file name of the model and picture.
const std::vector<PromotionSpec>& Promotions() {
    static const std::vector<PromotionSpec> list = {{"stage", 6000, "Stage show", 5000},
                                                    {"parade", 6001, "Fashion parade", 4000},
                                                    {"motorshow", 6002, "Motor show", 6000},
                                                    {"fair", 6003, "Winter fair", 3000}};
    return list;
}

void WritePromotions(OutputSet& out, const Typeface& face) {
    EngineSession engine;
    std::string table = "model,id,picture,name,cost\n";
    // The second line holds only the three campaign prices; the promotions' rows start on the
    // third.
    table += std::to_string(kCampaignPrices[0]) + "," + std::to_string(kCampaignPrices[1]) + "," +
             std::to_string(kCampaignPrices[2]) + "\n";
    for (const PromotionSpec& p : Promotions()) {
        const std::vector<Piece> set = Set(p.stem);
        const std::string model = "models/promo/" + p.stem + ".dff";
        const std::string picture = "images/promos/" + p.stem + ".png";
        out.Add(model, SetModel(set));
        out.Add(picture, EncodePng(SetPicture(set, p.name, face)));
        // Fields are written without quotes, so a name must not hold a comma. The paths get
        // "./data/" here, while the output set's own paths go without it.
        table += "./data/" + model + "," + std::to_string(p.id) + ",./data/" + picture + "," +
                 p.name + "," + std::to_string(p.cost) + "\n";
    }
    out.AddText("models/spec/atriums/promo.csv", table, {"spec", "atr"});
}

} // namespace mkdata
