// What sets each kind of person apart at a glance: its colours and the
// shapes it wears or carries on its bones (hair, hats, vests, tools,
// costumes), so that kinds read apart when a person is a dozen pixels tall.
#pragma once

#include <string>
#include <vector>

#include "engine/src/plcore/vector.h"
#include "engine/world/material.h"

namespace mkdata {

// A shape on a bone, in the bone's own space: a box, an upright round
// (8 sides near, a box far) or a bar from `a` to `b`.
struct BodyPart {
    enum Shape { kBox, kRound, kBar };
    int bone;
    Shape shape;
    Vector3 a, b; // box corners, or the bar's ends
    RGBA colour;
    float half = 0.03f; // a bar's half width
    float top = 1.0f;   // a round's top width against its bottom's (0: a cone)
};

struct PersonLook {
    // Clothes, trousers, skin and hair; the bones' own parts wear the first
    // three.
    RGBA clothes, trousers, skin, hair;
    std::vector<BodyPart> parts;
    float scale = 1.0f;  // of the whole skeleton (the young are smaller)
    bool female = false; // a visitor look of the women's and girls' groups
};

// The look of a person model by its kind: the file's stem without digits
// ("shopper", "shopper_lady", "shopper_old", "celeb", "thief", "dog", a staff type's stem, a
// costume's name, "keep"); `variant` is the model's number; `young` for the
// young visitors' folder. Throws DataError for a kind without a look.
PersonLook LookOf(const std::string& stem, int variant, bool young);

} // namespace mkdata
