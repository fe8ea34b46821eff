// The generator's footprint check: every piece model passes the game's walk
// at its table's size, and a model that disagrees with its table or with the
// walk fails the run.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "engine/plugin/userdata/usrdatplugin.h"
#include "engine/src/frame.h"
#include "engine/world/baclump.h"
#include "engine/world/worldobj.h"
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
        {"door bits unlike the described ones", entrance,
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

// The special-room panel turns a room's preview about the centre of its
// rendered "room" parts: every generated room has exactly one, its body,
// hanging from the root and not among the footprint's cells.
TEST_F(PieceFootprints, EverySpecialRoomHasOneRenderedRoomPart) {
    int rooms = 0;
    for (const mkdata::PieceModelSpec& spec : mkdata::PieceModels()) {
        const bool room = spec.path.rfind("models/spec/rooms/", 0) == 0 ||
                          spec.path.rfind("models/spec/atriums/", 0) == 0;
        SCOPED_TRACE(spec.path);
        Clump* c =
            ReadChunkOf(spec.path, CHUNK_CLUMP, [](Stream* s) { return ClumpStreamRead(s); });
        ASSERT_NE(c, nullptr);
        int named = 0;
        for (Atomic* a : AtomicsOf(c)) {
            const Frame* frame = AtomicGetFrame(a);
            if (UserDataFrameCountArrays(frame) < 1) continue;
            const UserDataArray* names = UserDataFrameGetArray(frame, 0);
            const char* role =
                UserDataArrayGetFormat(names) == USERDATA_STRING
                    ? reinterpret_cast<const char*>(UserDataArrayGetElement(names, 0))
                    : nullptr;
            if (!role || std::string(role) != "room") continue;
            ++named;
            EXPECT_TRUE(a->object.object.flags & ATOMIC_RENDER);
            EXPECT_EQ(FrameGetParent(AtomicGetFrame(a)), ClumpGetFrame(c));
        }
        EXPECT_EQ(named, room ? 1 : 0);
        rooms += room ? 1 : 0;
        ClumpDestroy(c);
    }
    EXPECT_GE(rooms, 4);
}

} // namespace
