// The text file and the floor and wall texture tables, read back through the
// game's own readers: the text table and the texture lists.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "app/framework/gamebase.h"
#include "app/framework/strings.h"
#include "app/framework/texttable.h"
#include "engine/src/image.h"
#include "engine/src/raster.h"
#include "engine/src/textur.h"
#include "engine/world/material.h"
#include "game/mall/texturelists.h"
#include "tests/support/png_write.h"
#include "tests/tools/mkdata/generated_fixture.h"
#include "tools/mkdata/canvas.h"
#include "tools/mkdata/langtext.h"
#include "tools/mkdata/parts.h"

namespace {

namespace fs = std::filesystem;

using MkdataTexts = GeneratedData;

// UTF-8 never needs more UTF-16 units than it has bytes, so one unit per byte plus one always has
// room for the text. The converter's return value sets the length: "À pied" is 7 bytes, gets a
// buffer of 8 units and comes back as 6.
std::u16string Wide(const std::string& utf8) {
    std::vector<char16_t> out(utf8.size() + 1);
    return std::u16string(out.data(),
                          Utf8ToUtf16(utf8.c_str(), utf8.size(), out.data(), out.size()));
}

// The year's message is chosen by the mall's rating, not its money: each
// of the five says so, from the best to the worst.
TEST_F(MkdataTexts, YearlyMessagesNameTheRatingTheyAreChosenBy) {
    LocalizedTextTable table;
    table.LoadStatic((Folder() + "/lang.csv").c_str(), 0);
    // The ids are listed in order of rating, which is not numeric order: 151 is the middle message
    // and 150 the one below it.
    for (uint32_t id : {71u, 149u, 151u, 150u, 72u}) {
        const std::u16string text = table.Get(id);
        EXPECT_NE(text.find(u"shoppers rate the mall"), std::u16string::npos) << id;
    }
    // Only the two ends of the scale are held to a particular wording; the three between need just
    // the common phrase.
    EXPECT_NE(std::u16string(table.Get(71)).find(u"highly"), std::u16string::npos);
    EXPECT_NE(std::u16string(table.Get(72)).find(u"very poorly"), std::u16string::npos);
}

TEST_F(MkdataTexts, StaticTextsHoldEveryIdInThreeLanguages) {
    const std::string file = Folder() + "/lang.csv";
    // The index into text is the language number given to LoadStatic: 0 English, 1 French, 2
    // Spanish.
    struct Case {
        uint32_t id;
        const char* text[3];
    } cases[] = {
        {0, {"-", "-", "-"}},
        {16,
         {"Return to the main menu?", "Revenir au menu principal ?", "¿Volver al menú principal?"}},
        {29, {"Floor up", "Étage supérieur", "Planta superior"}},
        {47, {"Name the new folder", "Nom du nouveau dossier", "Nombre de la carpeta nueva"}},
        {63, {"had the best month", "a réalisé le meilleur mois", "tuvo el mejor mes"}},
        {141, {"Hard", "Difficile", "Difícil"}},
        {186, {"Find the celebrity", "Trouver la célébrité", "Buscar a la celebridad"}},
        {199, {"On foot", "À pied", "A pie"}},
        {216, {"Cash", "Argent", "Dinero"}},
        {218,
         {"There is no floor under it.", "Il n'y a pas de sol dessous.", "No hay suelo debajo."}},
    };
    // Each character of each text must be among the font's codes. A new text with a character
    // outside them fails below with its id and code.
    const std::set<uint32_t> glyphs(mkdata::FontCodes().begin(), mkdata::FontCodes().end());
    // Filled during the pass for language 0 and read by the later passes, so English has to come
    // first. Ids are pushed from 0 upwards, which makes the index equal to the id.
    std::vector<std::u16string> english;
    for (int32_t language = 0; language < 3; ++language) {
        LocalizedTextTable table;
        table.LoadStatic(file.c_str(), language);
        const auto count = static_cast<uint32_t>(mkdata::kLastStaticText + 1);
        ASSERT_EQ(table.Size(), count) << "language " << language;
        // Ids run from 0 without gaps, so the count is also the first id that must be absent.
        EXPECT_FALSE(table.Contains(count));
        int translated = 0;
        for (uint32_t id = 0; id < count; ++id) {
            const std::u16string text = table.Get(id);
            EXPECT_FALSE(text.empty()) << id;
            for (char16_t c : text) {
                EXPECT_TRUE(glyphs.count(c)) << "id " << id << " code " << int(c);
            }
            // A text that equals the English one is not counted as translated. Id 0, "-" in all
            // three columns, is such a case.
            if (language == 0) english.push_back(text);
            else if (text != english[id]) ++translated;
        }
        if (language > 0) {
            // A lower bound rather than the full count, because some texts are rightly the same in
            // two languages.
            EXPECT_GT(translated, 130) << "language " << language;
        }
        for (const Case& c : cases) {
            EXPECT_EQ(std::u16string(table.Get(c.id)), Wide(c.text[language]))
                << "id " << c.id << " language " << language;
        }
    }
}

TEST_F(MkdataTexts, TextFileIsLaidOutByIdWithThreeColumns) {
    const std::vector<uint8_t> bytes = Bytes("lang.csv");
    std::istringstream in(std::string(bytes.begin(), bytes.end()));
    std::vector<std::string> lines;
    // getline drops the line feed, and a final line feed adds no empty line. A carriage return
    // would stay on the line and fail the exact comparisons below.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    // [Static] 0..last, then [Dynamic] 10000..11999: a line for every id.
    const size_t statics = mkdata::kLastStaticText + 1;
    // The 2 stands for the two headings. Id 0 is therefore at index 1, "[Dynamic]" at statics + 1,
    // id 10000 at statics + 2 and id 11999 at statics + 2001, the last line.
    ASSERT_EQ(lines.size(), statics + 2 + 2000u);
    EXPECT_EQ(lines.front(), "[Static]");
    EXPECT_EQ(lines[statics + 1], "[Dynamic]");
    for (int id = 0; id <= mkdata::kLastStaticText; ++id) {
        const std::string& line = lines[static_cast<size_t>(id) + 1];
        // The key includes the equals sign, so a line for id 12 cannot pass as the line for id 1.
        const std::string key = std::to_string(id) + "=";
        EXPECT_EQ(line.compare(0, key.size(), key), 0) << line;
        // Exactly two commas make three columns, which also means that no static text may contain
        // a comma itself.
        EXPECT_EQ(std::count(line.begin(), line.end(), ','), 2) << line;
        EXPECT_NE(line.back(), ' ') << line;
    }
    for (int id = 10000; id <= 11999; ++id) {
        // The whole line is compared, so a dynamic line has its one placeholder and no further
        // columns.
        EXPECT_EQ(lines[static_cast<size_t>(id - 10000) + statics + 2], std::to_string(id) + "=-");
    }
}

// Names registered at run time take ids from 10000 on. Every id has a line
// whose English column is a placeholder no name equals, so every registration,
// a repeated name too, gets an id of its own. English shows the name as
// registered, the other languages the line of its id.
TEST_F(MkdataTexts, DynamicNamesTakeIdsAfterTheStaticTexts) {
    const std::string file = Folder() + "/lang.csv";
    for (int32_t language = 0; language < 3; ++language) {
        // Table and game are made anew for each language, so numbering starts at 10000 each time.
        // RegisterDynamicText is handed only the game and the name, so the table, language and
        // file are set on the game first.
        LocalizedTextTable table;
        GameBase game;
        game.texts = &table;
        game.language = language;
        game.textFile = file.c_str();
        table.LoadStatic(file.c_str(), language);
        const struct {
            const char* name;
            int32_t id;
        } steps[] = {{"Burger Bar", 10000},
                     {"Burger Bar", 10001},
                     {"Shoe Shop", 10002},
                     {"Burger Bar", 10003},
                     {"Café Crème", 10004}};
        for (const auto& s : steps) {
            RegisterDynamicText(&game, s.name);
            // Despite its name, dynamicTextCount holds the id given out last: 10000 after the
            // first name, not 1.
            EXPECT_EQ(game.dynamicTextCount, s.id) << s.name << " language " << language;
            EXPECT_EQ(std::u16string(table.Get(static_cast<uint32_t>(s.id))),
                      language == 0 ? Wide(s.name) : u"-");
        }
        // Clearing must leave exactly the static texts and restart the numbering: the next name
        // gets 10000 again, not 10005.
        table.ClearDynamic(game);
        EXPECT_EQ(table.Size(), static_cast<size_t>(mkdata::kLastStaticText + 1));
        RegisterDynamicText(&game, "Shoe Shop");
        EXPECT_EQ(game.dynamicTextCount, 10000);
    }
}

// The game's working folder: holds "data", the generated set.
class WorkingFolder {
public:
    // The link lets paths such as "./data/models" resolve without copying the set. A relative link
    // target is resolved from the link's own folder, so data should be an absolute path.
    explicit WorkingFolder(const std::string& data) {
        fs::create_directory_symlink(data, m_dir.Path() / "data");
        // The old folder has to be read before chdir. If that fails, the empty string tells the
        // destructor that there is nowhere to return to.
        if (getcwd(m_old, sizeof m_old) == nullptr) m_old[0] = 0;
        m_entered = chdir(m_dir.Path().c_str()) == 0;
    }
    // Members are destroyed after this body runs, so the process has left the temporary folder
    // before m_dir goes, and later tests find their relative paths as before.
    ~WorkingFolder() {
        if (m_entered && m_old[0]) {
            EXPECT_EQ(chdir(m_old), 0);
        }
    }
    bool Entered() const { return m_entered; }

private:
    TempDir m_dir;
    char m_old[PATH_MAX] = {};
    bool m_entered = false;
};

// Name, raster width and filter byte of each record, from the list's last
// record (the table's first line) backwards.
struct Row {
    std::string name;
    int width;
    uint32_t filter;
    bool operator==(const Row&) const = default;
};
// Lets a failed comparison of rows print their contents instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Row& r) {
    return o << r.name << " " << r.width << " filter " << r.filter;
}

// Every entry of the list must be a TextureRecord, as the cast does not check. A missing material,
// texture or raster gives "(none)" or zeros, so a failed load shows up as a differing row, not a
// crash.
std::vector<Row> Records(const ObjectList* list) {
    std::vector<Row> rows;
    for (ListedObject* n = list->tail; n; n = n->prev) {
        const Material* m = static_cast<TextureRecord*>(n)->material;
        const Texture* t = m ? m->texture : nullptr;
        rows.push_back({t ? t->name : "(none)", t && t->raster ? t->raster->width : 0,
                        t ? (t->filterAddressing & 0xFF) : 0});
    }
    return rows;
}

// The filter byte is 6 at both levels of detail; only the width changes between them.
std::vector<Row> Expected(const std::vector<std::string>& names, int width) {
    std::vector<Row> rows;
    for (const std::string& n : names) rows.push_back({n, width, 6});
    return rows;
}

TEST_F(MkdataTexts, SurfaceTablesLoadAndReloadThroughTheTextureLists) {
    WorkingFolder work(Folder());
    ASSERT_TRUE(work.Entered());
    const struct {
        const char* table;
        std::vector<std::string> names;
    } tables[] = {{"./data/models/shops/floors.csv", {"fl_unit", "fl_tile", "fl_wood"}},
                  {"./data/models/shops/walls.csv", {"wl_plain", "wl_brick", "wl_glass"}}};
    for (const auto& t : tables) {
        const std::vector<std::string> lines = ReadTextureTable(t.table);
        ASSERT_EQ(lines.size(), t.names.size()) << t.table;
        for (size_t i = 0; i < lines.size(); ++i) {
            EXPECT_EQ(lines[i], "./data/models/shops/textures/" + t.names[i] + ".bmp");
        }
        // Detailed, then the details switch turned off and on again.
        ObjectList* list = new ObjectList;
        LoadTextureList(t.table, list, true);
        EXPECT_EQ(Records(list), Expected(t.names, 64)) << t.table;
        // The same list is reloaded in place. Comparing whole rows shows that names, order and
        // number of records survive and only the width goes from 64 to 32; appended records would
        // fail too.
        ReloadTextureList(t.table, list, false);
        EXPECT_EQ(Records(list), Expected(t.names, 32)) << t.table;
        ReloadTextureList(t.table, list, true);
        EXPECT_EQ(Records(list), Expected(t.names, 64)) << t.table;
        DestroyTextureList(list);
        // Started with details off.
        list = new ObjectList;
        LoadTextureList(t.table, list, false);
        EXPECT_EQ(Records(list), Expected(t.names, 32)) << t.table;
        DestroyTextureList(list);
    }
}

// Both pictures of each texture show the same surface; all six are kept as
// frames/surfaces.png, detailed above reduced.
TEST_F(MkdataTexts, ReducedPicturesMatchTheDetailedOnes) {
    std::vector<std::string> names = {"fl_unit",  "fl_tile",  "fl_wood",
                                      "wl_plain", "wl_brick", "wl_glass"};
    // A cell is a 64 pixel picture and a gap of 8, giving a sheet of 432 by 104. The reduced row
    // starts at 64 + 8 = 72, the top passed to copy below.
    const int cell = 72, width = cell * 6, height = 64 + 8 + 32;
    std::vector<uint32_t> sheet(static_cast<size_t>(width) * height, 0xFF202020u);
    for (size_t k = 0; k < names.size(); ++k) {
        Image* big = ImageRead((Folder() + "/models/shops/textures/" + names[k] + ".bmp").c_str());
        Image* small = ImageRead((Folder() + "/models/shops/low/" + names[k] + ".bmp").c_str());
        ASSERT_NE(big, nullptr) << names[k];
        ASSERT_NE(small, nullptr) << names[k];
        // copy steps four bytes per pixel, so any other depth must stop the test before the pixels
        // are read.
        ASSERT_EQ(big->depth, 32);
        ASSERT_EQ(small->depth, 32);
        EXPECT_EQ(big->width, 64);
        EXPECT_EQ(big->height, 64);
        EXPECT_EQ(small->width, 32);
        EXPECT_EQ(small->height, 32);
        double meanBig[3] = {}, meanSmall[3] = {};
        // Does two jobs in one pass: sums the three colour channels for the mean and places the
        // picture in column k of the sheet.
        auto copy = [&](const Image* image, int top, double* mean) {
            for (int y = 0; y < image->height; ++y) {
                for (int x = 0; x < image->width; ++x) {
                    // Rows are stepped by stride, not by width times four, since an image row may
                    // be padded.
                    const uint8_t* p = image->pixels + y * image->stride + x * 4;
                    for (int c = 0; c < 3; ++c) mean[c] += p[c];
                    // The first byte goes to the highest colour position and alpha is forced
                    // opaque: bytes 0x12, 0x34, 0x56 become 0xFF123456.
                    sheet[static_cast<size_t>(top + y) * width + k * cell + x] =
                        0xFF000000u | uint32_t(p[0]) << 16 | uint32_t(p[1]) << 8 | p[2];
                }
            }
            // Dividing by the pixel count, 4096 or 1024, makes the sums of the two sizes
            // comparable.
            for (int c = 0; c < 3; ++c) mean[c] /= image->width * image->height;
        };
        copy(big, 0, meanBig);
        copy(small, 72, meanSmall);
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(meanBig[c], meanSmall[c], 2.0) << names[k];
        // The sheet holds its own copy of the pixels, so both images can go before it is written.
        ImageDestroy(big);
        ImageDestroy(small);
    }
    EXPECT_TRUE(WriteTestPng((OutputDir() + "/surfaces.png").c_str(), sheet, width, height));
}

} // namespace
