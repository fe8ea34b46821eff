// The generator's footprint check: every piece model passes the game's walk
// at its table's size, and a model that disagrees with its table or with the
// walk fails the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/mallobjects.h"

namespace {

using PieceFootprints = GeneratedData;

const mkdata::PieceModelSpec* Find(const std::vector<mkdata::PieceModelSpec>& specs,
                                   const std::string& stem) {
    for (const mkdata::PieceModelSpec& s : specs)
        if (s.path.find(stem) != std::string::npos) return &s;
    return nullptr;
}

TEST_F(PieceFootprints, EveryTabledPieceWalksAndAMismatchFails) {
    const std::vector<mkdata::PieceModelSpec> specs = mkdata::PieceModels();
    int checked = 0;
    for (const mkdata::PieceModelSpec& spec : specs) {
        int width = 0, depth = 0;
        if (!mkdata::TableFootprint(spec.path, width, depth)) continue;
        SCOPED_TRACE(spec.path);
        EXPECT_NO_THROW(mkdata::CheckPieceFootprint(spec, mkdata::PieceModel(spec), width, depth));
        ++checked;
    }
    EXPECT_GE(checked, 15);

    const mkdata::PieceModelSpec* stairs = Find(specs, "stairs/stairs.dff");
    const mkdata::PieceModelSpec* entrance = Find(specs, "entranceN");
    ASSERT_TRUE(stairs && entrance);
    struct Case {
        const char* what;
        const mkdata::PieceModelSpec* base;
        std::function<void(mkdata::PieceModelSpec&, int&, int&)> change;
    } cases[] = {
        {"the table's size differs", stairs, [](auto&, int& w, int&) { w = 3; }},
        {"cell 0 off its block", entrance, [](auto& s, int&, int&) { s.cell0x += 2.0f; }},
        {"a cell missing", stairs, [](auto& s, int&, int&) { s.cells.pop_back(); }},
        {"door bits unlike the spec's", entrance,
         [](auto& s, int&, int&) { s.cells[0].value = 2; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        mkdata::PieceModelSpec built = *c.base;
        int width = c.base->width, depth = c.base->depth;
        mkdata::PieceModelSpec expected = built;
        c.change(built, width, depth);
        // The model of the changed spec, checked against the original one
        // at the (possibly changed) table size.
        EXPECT_THROW(mkdata::CheckPieceFootprint(expected, mkdata::PieceModel(built), width, depth),
                     mkdata::DataError);
    }
}

} // namespace
