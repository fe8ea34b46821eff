// The looks of the placeable pieces: each piece's body made of boxes, tubes
// and bars in its own colours (a plainer body for a distance), the shapes of
// its marker parts, the lift car, and the pictures they wear.
#pragma once

#include <string>
#include <vector>

#include "tools/mkdata/canvas.h"
#include "tools/mkdata/modelkit.h"

namespace mkdata {

// A piece's footprint in its model's space: x from x0 to x0 + w, z from z0
// down to z0 - d; its front faces +z.
struct PieceSpan {
    float x0, z0, w, d;
};

// The body of the piece model at `path` into `kit`, in the model's space;
// `near` false makes the plainer body seen from a distance (fewer faces).
// A path of no known kind gets a plain block.
void PieceBodyShapes(const std::string& path, const PieceSpan& span, bool near, ShapeKit& kit);

// Where the `index`-th marker of a piece stands (model space), its turn
// about the upright (degrees) and its shape about that place.
struct MarkerPlace {
    Vector3 at{};
    float turn = 0;
};
MarkerPlace MarkerShape(const std::string& path, const std::string& role, int index,
                        const PieceSpan& span, ShapeKit& kit);

// How finely shop fittings are shaped: as seen near, plainer from a
// distance (the same colours and outline, fewer faces), or plainest far off
// (only what shows a pixel or more there: rows of small things as one box,
// specks and posts left out).
enum class FittingDetail { kNear, kPlain, kFar };

// A shop's fittings of one contents level (1 to 3 stars) by its type's
// stem (burger, cafe, boutique, shoes), over a unit's span, at a detail.
// Its sign over the front wears the picture ShopSignName(stem).
void ShopFittings(const std::string& stem, int level, const PieceSpan& span, FittingDetail detail,
                  ShapeKit& kit);
void ShopSign(const std::string& stem, RGBA colour, const PieceSpan& span, ShapeKit& kit);
std::string ShopSignName(const std::string& stem);
// The sign's picture: the shop's name in white on its colour, a picture of
// its trade beside it; `size` wide, a quarter of that high.
Canvas ShopSignSurface(const std::string& stem, const std::string& title, Colour colour, int size);

// The lift car riding a shaft: a cabin open to the front.
Bytes LiftCarModel();

// The pictures the piece models of a folder wear beyond the shared ones,
// and each picture at a size (a power of two).
std::vector<std::string> PieceTextures(const std::string& folder);
Canvas PieceSurface(const std::string& name, int size);

} // namespace mkdata
