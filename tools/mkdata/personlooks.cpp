/*
 * Turns the name of a person or dog model into its look: four colours, a scale and a list of
 * simple shapes, each hung on one bone. Small builders return the shapes of one garment, tool or
 * toy, and LookOf picks them by stem and joins them with Add. The dog and the visitors are settled
 * first, visitors keeping the colours the game swaps; then come the thief and the costumes. What
 * is left must be a staff type, coloured from the tables behind StaffKinds() and dressed by a long
 * chain at the end. A stem that finds no branch or no table row ends in DataError.
 */
#include "tools/mkdata/personlooks.h"

#include <cmath>

#include "tools/mkdata/engineenv.h"
#include "tools/mkdata/peopletables.h"

namespace mkdata {

namespace {

// Bones of the person skeleton: pelvis, torso, head, upper and lower arms
// (left +x first), upper and lower legs. The hands hang 0.3 below the
// elbows, the feet 0.45 below the knees; the figure faces +z.
enum : int {
    // The names count up from 0 to 10 and are stored as plain ints in BodyPart::bone, so their
    // order is part of the data: a name put in the middle would move the parts of all later names
    // to another bone.
    kPelvis,
    kTorso,
    kHead,
    kArmL,
    // The lower arm, named for the hand at its end. Its origin is the elbow, so a carried thing
    // starts near y = -0.3: the body of the extinguisher, for one, hangs from -0.3 down to -0.78.
    kHandL,
    kArmR,
    kHandR,
    kThighL,
    kShinL,
    kThighR,
    kShinR
};
// The dog's: body, head, legs.
enum : int { kDogBody, kDogHead };

// The keys the game swaps for each visitor's own colours.
constexpr RGBA kClothesKey{0, 0, 255, 255}, kTrousersKey{0, 130, 180, 255};
// The star wears these two keys as well, because LookOf returns for it before the skin changes to
// kSkin; its clothes and trousers have the keys on the next line.
constexpr RGBA kShopperSkinKey{245, 175, 140, 255}, kHairKey{100, 50, 0, 255};
constexpr RGBA kCelebClothesKey{130, 0, 255, 255}, kCelebTrousersKey{0, 255, 0, 255};
// The skin the game swaps for everyone else's.
constexpr RGBA kSkin{225, 169, 49, 255};

constexpr RGBA kBlack{25, 25, 28, 255}, kWhite{245, 245, 245, 255}, kRed{210, 35, 35, 255};
constexpr RGBA kYellow{250, 210, 30, 255}, kOrange{250, 130, 20, 255}, kNavy{25, 35, 90, 255};
constexpr RGBA kWood{150, 100, 55, 255}, kSilver{210, 215, 225, 255}, kGold{235, 185, 40, 255};
constexpr RGBA kBrown{110, 70, 40, 255}, kGreen{40, 150, 60, 255}, kPink{250, 150, 190, 255};

// Callers give the smaller value of each axis in `lo` and the larger in `hi`. `half` and `top`
// keep their defaults, which matter to bars and rounds.
BodyPart Box(int bone, Vector3 lo, Vector3 hi, RGBA c) { return {bone, BodyPart::kBox, lo, hi, c}; }
BodyPart Round(int bone, Vector3 lo, Vector3 hi, RGBA c) {
    return {bone, BodyPart::kRound, lo, hi, c};
}
// Here `a` and `b` are the ends of a line and need no order, unlike the corners of a box; the
// thickness comes from `half` alone.
BodyPart Bar(int bone, Vector3 a, Vector3 b, float half, RGBA c) {
    return {bone, BodyPart::kBar, a, b, c, half};
}

using Parts = std::vector<BodyPart>;
// Appends and never replaces, so what a look already wears stays on. `more` must not be the same
// vector as `to`, since insert may not read from the vector it is growing.
void Add(Parts& to, const Parts& more) { to.insert(to.end(), more.begin(), more.end()); }

// Hair, shoes, hats and the rest, each in its bone's space.
Parts ShortHair(RGBA c) { return {Box(kHead, {-0.12f, 0.15f, -0.125f}, {0.12f, 0.29f, 0.08f}, c)}; }
// The first box is the one of ShortHair; the second falls behind the head to y = -0.14 and stops
// at z = -0.03, which keeps the face in front of it clear.
Parts LongHair(RGBA c) {
    return {Box(kHead, {-0.12f, 0.15f, -0.125f}, {0.12f, 0.29f, 0.08f}, c),
            Box(kHead, {-0.125f, -0.14f, -0.135f}, {0.125f, 0.2f, -0.03f}, c)};
}
// `big` widens the shoe and lengthens the toe but leaves heel and height alone. At 1.6 the half
// width grows from 0.08 to 0.128 and the toe from 0.15 to 0.24. The sole at -0.47 lies just under
// the foot, which is 0.45 below the knee.
Parts Shoes(RGBA c, float big = 1.0f) {
    Parts p;
    for (int shin : {kShinL, kShinR})
        p.push_back(
            Box(shin, {-0.08f * big, -0.47f, -0.09f}, {0.08f * big, -0.37f, 0.15f * big}, c));
    return p;
}
Parts Cap(RGBA c) {
    return {Box(kHead, {-0.125f, 0.19f, -0.125f}, {0.125f, 0.31f, 0.125f}, c),
            Box(kHead, {-0.11f, 0.19f, 0.1f}, {0.11f, 0.22f, 0.26f}, c)};
}
Parts HardHat(RGBA c) {
    return {Round(kHead, {-0.15f, 0.2f, -0.15f}, {0.15f, 0.36f, 0.15f}, c),
            Box(kHead, {-0.17f, 0.19f, -0.17f}, {0.17f, 0.22f, 0.2f}, c)};
}
// The band is 0.005 wider than the crown all round; at equal width the two surfaces would coincide
// and the band could not show cleanly. Fedora does the same.
Parts TopHat(RGBA c, RGBA band) {
    return {Box(kHead, {-0.17f, 0.24f, -0.17f}, {0.17f, 0.27f, 0.17f}, c),
            Round(kHead, {-0.11f, 0.27f, -0.11f}, {0.11f, 0.58f, 0.11f}, c),
            Round(kHead, {-0.115f, 0.28f, -0.115f}, {0.115f, 0.34f, 0.115f}, band)};
}
Parts Fedora(RGBA c, RGBA band) {
    return {Box(kHead, {-0.18f, 0.22f, -0.18f}, {0.18f, 0.245f, 0.18f}, c),
            Round(kHead, {-0.12f, 0.245f, -0.12f}, {0.12f, 0.38f, 0.12f}, c),
            Round(kHead, {-0.125f, 0.25f, -0.125f}, {0.125f, 0.29f, 0.125f}, band)};
}
Parts Beanie(RGBA c) { return {Round(kHead, {-0.13f, 0.15f, -0.13f}, {0.13f, 0.34f, 0.13f}, c)}; }
Parts PeakedCap(RGBA c, RGBA band) {
    return {Round(kHead, {-0.15f, 0.24f, -0.15f}, {0.15f, 0.34f, 0.15f}, c),
            Box(kHead, {-0.125f, 0.19f, -0.125f}, {0.125f, 0.245f, 0.125f}, band),
            Box(kHead, {-0.11f, 0.19f, 0.11f}, {0.11f, 0.215f, 0.23f}, kBlack)};
}
// The part is spelled out in full because Round cannot set `top`; 0 there gives the point, and
// 0.03 is just the default of `half` repeated to reach it. The tip ends at 0.18 + height, so a
// height of 0.32 puts it at 0.5.
Parts Cone(RGBA c, float height) {
    return {BodyPart{kHead,
                     BodyPart::kRound,
                     {-0.13f, 0.18f, -0.13f},
                     {0.13f, 0.18f + height, 0.13f},
                     c,
                     0.03f,
                     0.0f}};
}
Parts Shades(RGBA c) { return {Box(kHead, {-0.12f, 0.12f, 0.09f}, {0.12f, 0.18f, 0.125f}, c)}; }
// Unlike Shades, which sit on the front from z = 0.09, this goes right round the head, so it can
// be told from behind as well.
Parts Mask(RGBA c) { return {Box(kHead, {-0.117f, 0.11f, -0.117f}, {0.117f, 0.18f, 0.125f}, c)}; }
Parts Beard(RGBA c) { return {Box(kHead, {-0.11f, -0.04f, 0.04f}, {0.11f, 0.12f, 0.16f}, c)}; }
Parts Nose(RGBA c) { return {Box(kHead, {-0.035f, 0.08f, 0.1f}, {0.035f, 0.15f, 0.17f}, c)}; }
// The stripe stands 0.005 proud of the cloth on each side, and goes round the back too.
Parts Vest(RGBA c, RGBA stripe) {
    return {Box(kTorso, {-0.215f, 0.08f, -0.125f}, {0.215f, 0.52f, 0.125f}, c),
            Box(kTorso, {-0.22f, 0.26f, -0.13f}, {0.22f, 0.32f, 0.13f}, stripe)};
}
// Over the torso's shoulder yoke.
BodyPart Yoke(RGBA c) { return Box(kTorso, {-0.35f, 0.35f, -0.125f}, {0.35f, 0.55f, 0.125f}, c); }
// Each piece hangs on the bone it covers, so the skirt follows the pelvis and the sleeves the
// upper arms. The lower arms get no piece and keep their own colour. Jacket is the same idea
// without the skirt.
Parts Coat(RGBA c) {
    return {Yoke(c), Box(kTorso, {-0.225f, -0.02f, -0.135f}, {0.225f, 0.57f, 0.135f}, c),
            Box(kPelvis, {-0.21f, -0.45f, -0.14f}, {0.21f, 0.1f, 0.14f}, c),
            Box(kArmL, {-0.07f, -0.3f, -0.07f}, {0.07f, 0.035f, 0.07f}, c),
            Box(kArmR, {-0.07f, -0.3f, -0.07f}, {0.07f, 0.035f, 0.07f}, c)};
}
Parts Jacket(RGBA c) {
    return {Yoke(c), Box(kTorso, {-0.22f, 0.0f, -0.13f}, {0.22f, 0.56f, 0.13f}, c),
            Box(kArmL, {-0.07f, -0.3f, -0.07f}, {0.07f, 0.035f, 0.07f}, c),
            Box(kArmR, {-0.07f, -0.3f, -0.07f}, {0.07f, 0.035f, 0.07f}, c)};
}
// Split between torso and pelvis so that each half moves with its own bone. The halves lie in
// front only, from about z = 0.1 to 0.135.
Parts Apron(RGBA c) {
    return {Box(kTorso, {-0.16f, 0.0f, 0.11f}, {0.16f, 0.42f, 0.135f}, c),
            Box(kPelvis, {-0.17f, -0.38f, 0.1f}, {0.17f, 0.1f, 0.135f}, c)};
}
// Four hoops, each 0.06 high and 0.14 above the last, so 0.08 of the clothes shows between them:
// the first covers 0.06 to 0.12 and the next starts at 0.2. The look's clothes colour is therefore
// the second stripe.
Parts Bands(RGBA c) {
    Parts p;
    for (float y : {0.06f, 0.2f, 0.34f, 0.48f})
        p.push_back(Box(kTorso, {-0.205f, y, -0.115f}, {0.205f, y + 0.06f, 0.115f}, c));
    return p;
}
Parts Belt(RGBA c) { return {Box(kPelvis, {-0.18f, 0.03f, -0.11f}, {0.18f, 0.11f, 0.11f}, c)}; }
Parts Backpack(RGBA c) { return {Box(kTorso, {-0.15f, 0.1f, -0.3f}, {0.15f, 0.5f, -0.1f}, c)}; }
Parts Sack(RGBA c) { return {Round(kTorso, {-0.2f, 0.2f, -0.46f}, {0.2f, 0.68f, -0.1f}, c)}; }
Parts Cape(RGBA c) { return {Box(kTorso, {-0.25f, -0.55f, -0.21f}, {0.25f, 0.58f, -0.12f}, c)}; }
Parts Skirt(RGBA c) { return {Round(kPelvis, {-0.34f, -0.16f, -0.32f}, {0.34f, 0.03f, 0.32f}, c)}; }
// Things held in a hand, below the elbow; the ground lies 1.3 below it.
Parts Broom(RGBA head) {
    // The handle ends at y = -1.15, where the head begins, and the head reaches down to -1.3,
    // which is the ground. A change to one of these heights has to be made to the other shape too.
    return {Bar(kHandR, {0, -1.15f, 0.2f}, {0, 0.35f, 0.0f}, 0.025f, kWood),
            Box(kHandR, {-0.28f, -1.3f, 0.1f}, {0.28f, -1.15f, 0.32f}, head)};
}
// Takes both hands, with the pail in the left, so it does not combine with the other carried
// things. Toolbox, Extinguisher, Bin and Handbag use the left hand; Broom, Clipboard, Baton, Net,
// Wand, Microphone and Stick use the right.
Parts Mop() {
    return {Bar(kHandR, {0, -1.15f, 0.2f}, {0, 0.35f, 0.0f}, 0.025f, kSilver),
            Round(kHandR, {-0.14f, -1.3f, 0.06f}, {0.14f, -1.12f, 0.34f}, {200, 200, 190, 255}),
            Round(kHandL, {-0.16f, -0.62f, -0.16f}, {0.16f, -0.3f, 0.16f}, {40, 120, 220, 255})};
}
Parts Toolbox(RGBA c) {
    return {Box(kHandL, {-0.07f, -0.55f, -0.22f}, {0.07f, -0.33f, 0.22f}, c),
            Bar(kHandL, {0, -0.33f, -0.1f}, {0, -0.3f, 0.1f}, 0.02f, kBlack)};
}
Parts Clipboard() {
    return {Box(kHandR, {-0.12f, -0.42f, 0.06f}, {0.12f, -0.08f, 0.09f}, kWood),
            Box(kHandR, {-0.1f, -0.4f, 0.09f}, {0.1f, -0.12f, 0.1f}, kWhite)};
}
Parts Baton() { return {Bar(kHandR, {0, -0.3f, -0.05f}, {0, -0.55f, 0.35f}, 0.03f, kBlack)}; }
Parts Extinguisher() {
    return {Round(kHandL, {-0.09f, -0.78f, -0.09f}, {0.09f, -0.3f, 0.09f}, kRed),
            Box(kHandL, {-0.04f, -0.3f, -0.04f}, {0.04f, -0.22f, 0.12f}, kBlack)};
}
Parts Bin() {
    return {Round(kHandL, {-0.17f, -0.75f, -0.17f}, {0.17f, -0.3f, 0.17f}, {120, 125, 130, 255}),
            Round(kHandL, {-0.19f, -0.3f, -0.19f}, {0.19f, -0.25f, 0.19f}, {70, 75, 80, 255})};
}
// Carried upright: the pole runs up past the elbow to y = 0.9, and the round starts at 0.85 so
// that the two overlap and leave no gap.
Parts Net() {
    return {Bar(kHandR, {0, -0.5f, -0.1f}, {0, 0.9f, 0.45f}, 0.025f, kWood),
            Round(kHandR, {-0.22f, 0.85f, 0.3f}, {0.22f, 1.25f, 0.7f}, {170, 200, 120, 255})};
}
// Hung on the torso and not on a hand, so it stays put while the arms swing. The body leans to the
// left side (+x) and the neck rises to the right shoulder.
Parts Guitar() {
    return {Round(kTorso, {-0.12f, 0.0f, 0.12f}, {0.22f, 0.3f, 0.22f}, {180, 90, 30, 255}),
            Bar(kTorso, {0.1f, 0.18f, 0.18f}, {-0.32f, 0.58f, 0.18f}, 0.03f, kBrown)};
}
// The white tip is a little thicker than the bar, 0.025 against 0.02, and reaches past its end at
// z = 0.38, so it encloses the end.
Parts Wand() {
    return {Bar(kHandR, {0, -0.3f, 0}, {0, -0.3f, 0.38f}, 0.02f, kBlack),
            Box(kHandR, {-0.025f, -0.33f, 0.33f}, {0.025f, -0.27f, 0.4f}, kWhite)};
}
Parts Microphone() {
    return {Bar(kHandR, {0, -0.3f, 0}, {0, -0.2f, 0.2f}, 0.02f, kBlack),
            Round(kHandR, {-0.05f, -0.22f, 0.17f}, {0.05f, -0.12f, 0.27f}, kSilver)};
}
// The balls belong to the torso, not the hands, and so hang in the air above the figure wherever
// the arms are.
Parts Balls() {
    return {Box(kTorso, {0.2f, 0.95f, 0.2f}, {0.32f, 1.07f, 0.32f}, kRed),
            Box(kTorso, {-0.06f, 1.15f, 0.22f}, {0.06f, 1.27f, 0.34f}, kYellow),
            Box(kTorso, {-0.32f, 0.95f, 0.2f}, {-0.2f, 1.07f, 0.32f}, {40, 120, 230, 255})};
}
Parts Stick() {
    return {Bar(kHandR, {0, -1.05f, 0.16f}, {0, -0.22f, 0.12f}, 0.025f, kBrown),
            Bar(kHandR, {0, -0.22f, 0.12f}, {0, -0.22f, -0.05f}, 0.025f, kBrown)};
}
Parts Handbag(RGBA c) { return {Box(kHandL, {-0.06f, -0.55f, -0.14f}, {0.06f, -0.32f, 0.14f}, c)}; }
Parts Chevrons(RGBA c) {
    return {Box(kArmL, {-0.065f, -0.16f, -0.065f}, {0.065f, -0.1f, 0.065f}, c),
            Box(kArmR, {-0.065f, -0.16f, -0.065f}, {0.065f, -0.1f, 0.065f}, c)};
}
// `x` is the middle of each ear. The pink lining starts at z = 0.03, exactly where the outer ear
// ends, so it lies on the front face and does not show from behind.
Parts Ears(RGBA outer, RGBA inner) {
    Parts p;
    for (float x : {-0.05f, 0.05f}) {
        p.push_back(Box(kHead, {x - 0.035f, 0.24f, -0.03f}, {x + 0.035f, 0.66f, 0.03f}, outer));
        p.push_back(Box(kHead, {x - 0.02f, 0.3f, 0.03f}, {x + 0.02f, 0.6f, 0.04f}, inner));
    }
    return p;
}

// `c` must point to at least three bytes; the tables hold no alpha, so the colour is made opaque
// here.
RGBA Rgb(const uint8_t* c) { return {c[0], c[1], c[2], 255}; }

// A staff type's colours from its table, else none.
bool StaffColours(const std::string& stem, RGBA* clothes, RGBA* trousers) {
    // The kinds are searched in table order and the first matching stem wins. Without a match
    // neither output is written, so the caller has to look at the result before it uses the
    // colours.
    for (const StaffKind& kind : StaffKinds())
        for (const StaffType& t : kind.types)
            if (t.stem == stem) {
                *clothes = Rgb(t.clothes);
                *trousers = Rgb(t.trousers);
                return true;
            }
    return false;
}

} // namespace

// Works as a ladder: each branch up to the staff types fills the look and returns. Order matters
// where stems repeat, as the young "shopper" is tested before the grown one. `young` is read for
// "shopper" and "shopper_girl" and ignored for other stems.
PersonLook LookOf(const std::string& stem, int variant, bool young) {
    PersonLook l{kClothesKey, kTrousersKey, kShopperSkinKey, kHairKey, {}};
    // A reference into `l`, so parts added through `p` are in the look that is returned.
    Parts& p = l.parts;
    const RGBA darkHair{60, 40, 20, 255};
    if (stem == "dog") {
        // Assigning the whole look empties the parts but leaves `p` bound to them, so this has to
        // come before the first push_back.
        l = {{150, 100, 50, 255}, {120, 80, 40, 255}, {150, 100, 50, 255}, kBlack, {}};
        p.push_back(
            Box(kDogHead, {-0.06f, 0.0f, 0.18f}, {0.06f, 0.1f, 0.32f}, {190, 150, 100, 255}));
        // The nose starts at z = 0.31, inside the muzzle that ends at 0.32, so the two join
        // without a gap.
        p.push_back(Box(kDogHead, {-0.03f, 0.07f, 0.31f}, {0.03f, 0.12f, 0.34f}, kBlack));
        for (float x : {-0.08f, 0.08f})
            p.push_back(Box(kDogHead, {x - 0.03f, 0.06f, 0.02f}, {x + 0.03f, 0.24f, 0.08f},
                            {90, 55, 30, 255}));
        p.push_back(
            Bar(kDogBody, {0, 0.05f, -0.33f}, {0, 0.3f, -0.55f}, 0.03f, {120, 80, 40, 255}));
        p.push_back(
            Box(kDogBody, {-0.125f, -0.02f, -0.1f}, {0.125f, 0.105f, 0.15f}, {90, 55, 30, 255}));
        // The red collar is on the head bone and turns with the head, not with the body.
        p.push_back(Box(kDogHead, {-0.1f, -0.02f, -0.02f}, {0.1f, 0.05f, 0.04f}, kRed));
        return l;
    }
    // The visitors: the men's and boys' stems all wear short hair, the
    // women's and girls' ("_girl", "_lady") long hair, so that a visitor's
    // group reads from its model whatever its variant.
    if (stem == "shopper" && young) {
        // The boys: smaller, in a hoodie and a cap, a school bag on the back.
        l.scale = 0.9f;
        Add(p, ShortHair(kHairKey));
        const RGBA hoodies[3] = {{40, 160, 170, 255}, {60, 150, 80, 255}, {90, 110, 200, 255}};
        // Adding 2 maps variants 1, 2, 3 to entries 0, 1, 2, and 4 to 0 again. It also keeps
        // variant 0 within the array, at entry 2, where variant - 1 would give a negative index.
        Add(p, Jacket(hoodies[(variant + 2) % 3]));
        // Cap and bag alternate by odd and even while the hoodie goes in threes, so six variants
        // pass before an outfit repeats. Variant 1 has the teal hoodie, white cap and purple bag;
        // variant 4 has the same hoodie with the blue cap.
        Add(p, Cap(variant % 2 ? kWhite : RGBA{40, 50, 120, 255}));
        Add(p, Backpack(variant % 2 ? RGBA{140, 70, 190, 255} : RGBA{30, 110, 120, 255}));
        Add(p, Shoes({240, 240, 240, 255}));
        return l;
    }
    if (stem == "shopper_girl" && young) {
        // The girls: smaller, long hair, a bright top and a school bag.
        l.scale = 0.9f;
        l.female = true;
        Add(p, LongHair(kHairKey));
        const RGBA tops[3] = {{230, 90, 150, 255}, {240, 170, 60, 255}, {170, 110, 220, 255}};
        Add(p, Jacket(tops[(variant + 2) % 3]));
        Add(p, Backpack(variant % 2 ? RGBA{240, 200, 60, 255} : RGBA{200, 60, 90, 255}));
        Add(p, Shoes({240, 240, 240, 255}));
        return l;
    }
    // Reached by grown visitors alone, since the young have returned above. Variant 2 gets a cap
    // and 3 dark glasses; any other number is bareheaded, so a fourth variant would look like the
    // first.
    if (stem == "shopper") {
        Add(p, ShortHair(kHairKey));
        if (variant == 3) Add(p, Shades(kBlack));
        if (variant == 2) Add(p, Cap({200, 60, 40, 255}));
        Add(p, Shoes({60, 45, 35, 255}));
        return l;
    }
    if (stem == "shopper_lady") {
        l.female = true;
        Add(p, LongHair(kHairKey));
        if (variant == 3) Add(p, Shades(kBlack));
        // Together with the line above this gives three looks: 1 carries nothing, 2 has the bag, 3
        // has the bag and the glasses.
        if (variant != 1) Add(p, Handbag({190, 60, 70, 255}));
        Add(p, Shoes({150, 40, 50, 255}));
        return l;
    }
    if (stem == "shopper_smart") {
        // The well-off men: a dark suit and tie, a hat on some.
        Add(p, ShortHair(kHairKey));
        Add(p, Jacket({45, 45, 55, 255}));
        // The tie starts at z = 0.13, the front of the jacket, and ends at 0.145. If the jacket is
        // made deeper the tie must move out with it.
        Add(p, {Box(kTorso, {-0.035f, 0.2f, 0.13f}, {0.035f, 0.52f, 0.145f}, kRed)});
        if (variant == 1) Add(p, Fedora({40, 40, 48, 255}, kRed));
        Add(p, Shoes(kBlack));
        return l;
    }
    if (stem == "shopper_smartlady") {
        // The well-off women: a dark jacket, long hair, a gold handbag.
        l.female = true;
        Add(p, LongHair(kHairKey));
        Add(p, Jacket({45, 45, 55, 255}));
        Add(p, Handbag(kGold));
        Add(p, Shoes(kBlack));
        return l;
    }
    if (stem == "shopper_old") {
        // The oldest men: grey hair (from the game's key), a flat cap, a
        // tweed coat and a walking stick.
        Add(p, ShortHair(kHairKey));
        Add(p, {Box(kHead, {-0.13f, 0.2f, -0.13f}, {0.13f, 0.29f, 0.17f}, {120, 100, 70, 255})});
        const RGBA tweeds[3] = {{125, 105, 75, 255}, {90, 100, 80, 255}, {110, 80, 70, 255}};
        Add(p, Coat(tweeds[(variant + 2) % 3]));
        Add(p, Stick());
        Add(p, Shoes({60, 45, 35, 255}));
        return l;
    }
    if (stem == "shopper_oldlady") {
        // The oldest women: grey hair, a lilac cardigan, a handbag, a stick.
        l.female = true;
        Add(p, LongHair(kHairKey));
        Add(p, Handbag({150, 60, 90, 255}));
        const RGBA lilac{175, 150, 200, 255};
        Add(p, {Box(kTorso, {-0.23f, 0.3f, -0.135f}, {0.23f, 0.57f, 0.135f}, lilac),
                Box(kArmL, {-0.07f, -0.12f, -0.07f}, {0.07f, 0.01f, 0.07f}, lilac),
                Box(kArmR, {-0.07f, -0.12f, -0.07f}, {0.07f, 0.01f, 0.07f}, lilac)});
        // The stick goes in the right hand because the handbag already hangs from the left.
        Add(p, Stick());
        Add(p, Shoes({60, 45, 35, 255}));
        return l;
    }
    if (stem == "celeb") {
        // A star: a long gold coat and dark glasses.
        l.clothes = kCelebClothesKey;
        l.trousers = kCelebTrousersKey;
        Add(p, variant == 2 ? LongHair(kHairKey) : ShortHair(kHairKey));
        Add(p, Coat(kGold));
        Add(p, Shades(kBlack));
        Add(p, Shoes(kWhite));
        return l;
    }
    // From here on the look is not a visitor's. The clothes and trousers are still the visitors'
    // keys at this point, so each branch below has to replace both, or the figure would keep a
    // colour the game swaps.
    l.skin = kSkin;
    // The hair shapes take their colour as an argument and do not read this field. A look with
    // other hair must set both, as "santa" does.
    l.hair = darkHair;
    if (stem == "thief") {
        l.clothes = {30, 30, 30, 255};
        l.trousers = {30, 30, 60, 255};
        Add(p, Bands(kWhite));
        Add(p, Beanie(kBlack));
        // The beanie comes down to 0.15 and the mask covers 0.11 to 0.18, so they overlap and no
        // strip of skin is left between them.
        Add(p, Mask(kBlack));
        Add(p, Sack({200, 180, 130, 255}));
        Add(p, Shoes(kBlack));
        return l;
    }
    // Costumes: the costume's own shapes over a plain figure.
    if (stem == "hotdog") {
        l.clothes = l.trousers = {200, 60, 40, 255};
        Add(p, {Round(kTorso, {-0.24f, -0.4f, -0.2f}, {0.24f, 1.05f, 0.2f}, {195, 80, 50, 255}),
                Box(kTorso, {-0.36f, -0.3f, -0.17f}, {-0.22f, 0.8f, 0.17f}, {225, 170, 90, 255}),
                Box(kTorso, {0.22f, -0.3f, -0.17f}, {0.36f, 0.8f, 0.17f}, {225, 170, 90, 255})});
        // A zigzag of mustard: even strokes run from -x to +x, odd ones back, each 0.12 high and
        // 0.25 below the last. The first falls from 0.9 to 0.78, the fourth from 0.15 to 0.03. At
        // z = 0.21 with half width 0.03 they stand out from the sausage, whose front is at 0.2.
        for (int i = 0; i < 4; ++i)
            p.push_back(Bar(kTorso, {i % 2 ? 0.12f : -0.12f, 0.9f - 0.25f * float(i), 0.21f},
                            {i % 2 ? -0.12f : 0.12f, 0.78f - 0.25f * float(i), 0.21f}, 0.03f,
                            kYellow));
        Add(p, Shoes(kRed));
        return l;
    }
    if (stem == "pumpkin") {
        l.clothes = {240, 130, 20, 255};
        l.trousers = {40, 110, 40, 255};
        // The round swallows the whole head. Eyes and mouth span z = 0.25 to 0.27 across its front
        // at 0.26, so they are rooted in it and still stick out by 0.01.
        Add(p, {Round(kHead, {-0.28f, -0.05f, -0.26f}, {0.28f, 0.45f, 0.26f}, {245, 120, 15, 255}),
                Box(kHead, {-0.03f, 0.45f, -0.03f}, {0.03f, 0.58f, 0.03f}, {40, 110, 40, 255}),
                Box(kHead, {-0.16f, 0.2f, 0.25f}, {-0.06f, 0.28f, 0.27f}, kBlack),
                Box(kHead, {0.06f, 0.2f, 0.25f}, {0.16f, 0.28f, 0.27f}, kBlack),
                Box(kHead, {-0.14f, 0.04f, 0.25f}, {0.14f, 0.1f, 0.27f}, kBlack)});
        Add(p, Shoes(kBlack));
        return l;
    }
    if (stem == "turkey") {
        l.clothes = l.trousers = {120, 70, 40, 255};
        l.skin = {200, 40, 40, 255};
        Add(p, {Round(kTorso, {-0.32f, -0.2f, -0.3f}, {0.32f, 0.6f, 0.3f}, {125, 75, 40, 255}),
                Box(kHead, {-0.04f, 0.1f, 0.1f}, {0.04f, 0.16f, 0.2f}, kYellow),
                Box(kHead, {-0.03f, -0.05f, 0.1f}, {0.03f, 0.1f, 0.15f}, kRed)});
        const RGBA fan[3] = {{200, 60, 30, 255}, {230, 150, 40, 255}, {110, 60, 30, 255}};
        for (int i = 0; i < 7; ++i) {
            // Seven feathers fan out from one point on the back, at angles from -1.2 to 1.2
            // radians off the vertical. The fourth has an angle of about 0 and points straight up
            // to y = 0.95; the first ends near x = -0.65, y = 0.5.
            const float a = -1.2f + 0.4f * float(i);
            p.push_back(Bar(kTorso, {0, 0.25f, -0.28f},
                            {0.7f * std::sin(a), 0.25f + 0.7f * std::cos(a), -0.36f}, 0.07f,
                            fan[i % 3]));
        }
        Add(p, Shoes(kYellow));
        return l;
    }
    // A person in a costume, so the parts use the person's bones. kDogHead has the same number as
    // kTorso and would put the muzzle on the chest.
    if (stem == "dogsuit") {
        l.clothes = l.trousers = {170, 120, 70, 255};
        l.skin = {170, 120, 70, 255};
        Add(p, {Box(kHead, {-0.15f, -0.03f, -0.14f}, {0.15f, 0.32f, 0.14f}, {170, 120, 70, 255}),
                Box(kHead, {-0.08f, 0.02f, 0.13f}, {0.08f, 0.15f, 0.3f}, {210, 175, 130, 255}),
                Box(kHead, {-0.04f, 0.11f, 0.29f}, {0.04f, 0.16f, 0.32f}, kBlack),
                Box(kHead, {-0.22f, 0.02f, -0.05f}, {-0.14f, 0.3f, 0.05f}, {90, 55, 30, 255}),
                Box(kHead, {0.14f, 0.02f, -0.05f}, {0.22f, 0.3f, 0.05f}, {90, 55, 30, 255}),
                Bar(kPelvis, {0, 0, -0.1f}, {0, 0.35f, -0.4f}, 0.04f, {170, 120, 70, 255})});
        Add(p, Shoes({90, 55, 30, 255}));
        return l;
    }
    if (stem == "bunny") {
        l.clothes = l.trousers = kWhite;
        l.skin = kWhite;
        Add(p, Ears(kWhite, kPink));
        Add(p, Nose(kPink));
        Add(p, {Round(kPelvis, {-0.08f, -0.06f, -0.22f}, {0.08f, 0.1f, -0.1f}, kWhite)});
        Add(p, Shoes(kPink));
        return l;
    }
    if (stem == "santa") {
        l.clothes = l.trousers = {200, 30, 30, 255};
        l.hair = kWhite;
        Add(p, ShortHair(kWhite));
        Add(p, Beard(kWhite));
        // The cone's tip is at 0.18 + 0.32 = 0.5. The bobble below spans 0.48 to 0.58 to sit over
        // it, and the fur rim, 0.16 to 0.22, hides the cone's lower edge at 0.18.
        Add(p, Cone({200, 30, 30, 255}, 0.32f));
        Add(p, {Round(kHead, {-0.14f, 0.16f, -0.14f}, {0.14f, 0.22f, 0.14f}, kWhite),
                Box(kHead, {-0.05f, 0.48f, -0.05f}, {0.05f, 0.58f, 0.05f}, kWhite)});
        Add(p, Belt(kBlack));
        Add(p, Shoes(kBlack));
        return l;
    }
    // Has its colours written here and returns before the table lookup, so this stem needs no row
    // in the staff tables.
    if (stem == "keep") {
        l.clothes = {250, 250, 250, 255};
        l.trousers = {40, 40, 50, 255};
        Add(p, ShortHair(darkHair));
        Add(p, Apron({60, 140, 70, 255}));
        Add(p, Shoes(kBlack));
        return l;
    }
    // Must come before the chain below, where "sergeant" replaces the table's clothes colour with
    // its own. A stem unknown to the tables stops here.
    if (!StaffColours(stem, &l.clothes, &l.trousers)) throw DataError("no look for " + stem);
    // Every staff type gets this hair and these shoes; the chain adds to them and takes nothing
    // away.
    Add(p, ShortHair(darkHair));
    // In the chain that follows, commas join the steps of a branch because it is one unbraced
    // statement: a semicolon after the first step would cut the next `else` off from its `if`. A
    // new staff type needs a branch there as well as its table row, since the last `else` throws.
    Add(p, Shoes(kBlack));
    // Maintenance.
    if (stem == "sweeper")
        Add(p, Vest(kOrange, kSilver)), Add(p, Cap(kOrange)), Add(p, Broom(kYellow));
    else if (stem == "cleaner") Add(p, Cap({90, 170, 210, 255})), Add(p, Mop());
    else if (stem == "handyman")
        Add(p, Cap({120, 90, 60, 255})), Add(p, Toolbox(kRed)), Add(p, Belt(kBlack));
    else if (stem == "electrician")
        Add(p, HardHat(kYellow)), Add(p, Belt({90, 60, 30, 255})),
            Add(p, Toolbox({40, 90, 200, 255}));
    else if (stem == "janitor") Add(p, Cap({70, 120, 70, 255})), Add(p, Bin());
    else if (stem == "engineer") Add(p, HardHat(kWhite)), Add(p, Clipboard());
    else if (stem == "firefighter")
        Add(p, {Round(kHead, {-0.16f, 0.16f, -0.16f}, {0.16f, 0.36f, 0.16f}, kRed),
                Box(kHead, {-0.18f, 0.14f, -0.24f}, {0.18f, 0.18f, 0.05f}, kRed),
                Box(kHead, {-0.04f, 0.22f, 0.15f}, {0.04f, 0.32f, 0.17f}, kYellow)}),
            Add(p, Vest({200, 40, 30, 255}, kYellow)), Add(p, Extinguisher());
    // Security.
    else if (stem == "guard")
        Add(p, PeakedCap(kNavy, kBlack)), Add(p, Baton()), Add(p, Belt(kBlack));
    else if (stem == "officer")
        Add(p, PeakedCap(kNavy, kWhite)), Add(p, Jacket({220, 240, 40, 255})),
            Add(p, Vest({220, 240, 40, 255}, kSilver));
    else if (stem == "warden")
        Add(p, PeakedCap({70, 70, 70, 255}, kRed)), Add(p, Clipboard()),
            Add(p, {Box(kArmL, {-0.07f, -0.14f, -0.07f}, {0.07f, -0.06f, 0.07f}, kRed)});
    else if (stem == "detective")
        Add(p, Coat({150, 120, 80, 255})), Add(p, Fedora({90, 70, 50, 255}, kBlack));
    else if (stem == "sergeant")
        l.clothes = {150, 180, 220, 255}, Add(p, PeakedCap(kWhite, kNavy)),
        Add(p, Chevrons(kYellow)), Add(p, Belt(kWhite)),
        Add(p, {Bar(kTorso, {0.2f, 0.55f, 0.125f}, {-0.2f, 0.02f, 0.125f}, 0.035f, kWhite),
                Box(kHandL, {-0.06f, -0.38f, -0.06f}, {0.06f, -0.26f, 0.06f}, kWhite),
                Box(kHandR, {-0.06f, -0.38f, -0.06f}, {0.06f, -0.26f, 0.06f}, kWhite)});
    else if (stem == "catcher") Add(p, Cap({90, 120, 40, 255})), Add(p, Net());
    // Entertainers.
    else if (stem == "mascot")
        Add(p, {Round(kHead, {-0.26f, -0.05f, -0.24f}, {0.26f, 0.45f, 0.24f}, kYellow),
                Box(kHead, {-0.26f, 0.35f, -0.05f}, {-0.14f, 0.55f, 0.05f}, kYellow),
                Box(kHead, {0.14f, 0.35f, -0.05f}, {0.26f, 0.55f, 0.05f}, kYellow),
                Box(kHead, {-0.14f, 0.18f, 0.23f}, {-0.05f, 0.3f, 0.25f}, kBlack),
                Box(kHead, {0.05f, 0.18f, 0.23f}, {0.14f, 0.3f, 0.25f}, kBlack),
                Box(kHead, {-0.1f, 0.04f, 0.23f}, {0.1f, 0.1f, 0.25f}, kRed)});
    else if (stem == "clown")
        Add(p, {Round(kHead, {-0.2f, 0.1f, -0.18f}, {0.2f, 0.34f, 0.1f}, kOrange)}),
            Add(p, Nose(kRed)), Add(p, Shoes(kRed, 1.6f)),
            Add(p, {Box(kTorso, {-0.08f, 0.3f, 0.11f}, {0.08f, 0.4f, 0.14f}, kYellow),
                    Box(kTorso, {-0.08f, 0.1f, 0.11f}, {0.08f, 0.2f, 0.14f}, {40, 120, 230, 255})});
    else if (stem == "juggler")
        Add(p, {BodyPart{kHead,
                         BodyPart::kRound,
                         {-0.2f, 0.18f, -0.06f},
                         {-0.02f, 0.5f, 0.06f},
                         kRed,
                         0.03f,
                         0.0f},
                BodyPart{kHead,
                         BodyPart::kRound,
                         {0.02f, 0.18f, -0.06f},
                         {0.2f, 0.5f, 0.06f},
                         kGreen,
                         0.03f,
                         0.0f},
                Box(kHead, {-0.13f, 0.17f, -0.13f}, {0.13f, 0.23f, 0.13f}, kYellow)}),
            Add(p, Balls());
    else if (stem == "mime")
        l.skin = kWhite, Add(p, Bands(kBlack)),
        Add(p, {Round(kHead, {-0.14f, 0.22f, -0.14f}, {0.14f, 0.3f, 0.14f}, kBlack)});
    else if (stem == "musician") Add(p, Beanie({200, 60, 40, 255})), Add(p, Guitar());
    else if (stem == "magician") Add(p, TopHat(kBlack, kRed)), Add(p, Cape(kRed)), Add(p, Wand());
    else if (stem == "dancer")
        Add(p, Skirt(kPink)),
            Add(p,
                {Round(kHead, {-0.07f, 0.26f, -0.12f}, {0.07f, 0.38f, 0.0f}, {60, 40, 20, 255})});
    else if (stem == "singer")
        Add(p, LongHair(kGold)), Add(p, Microphone()), Add(p, Shades(kBlack)),
            Add(p, Skirt({200, 170, 60, 255}));
    else if (stem == "seasonal")
        Add(p, Cone(kGreen, 0.45f)),
            Add(p, {Box(kHead, {-0.05f, 0.6f, -0.05f}, {0.05f, 0.7f, 0.05f}, kRed)}),
            Add(p, Belt(kBlack)),
            Add(p, {Box(kTorso, {-0.21f, 0.5f, -0.12f}, {0.21f, 0.57f, 0.12f}, kWhite)});
    else throw DataError("no look for " + stem);
    // Staff types alone get this far, with the default scale of 1 and `female` false.
    return l;
}

} // namespace mkdata
